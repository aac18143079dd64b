#include "editor/commands/add_node_command.h"

void CAddNodeCommand::redo()
{
    if (!m_pNode)
        m_pNode = Create(m_x, m_y);
    else
        Document().RestoreNode(std::move(m_removed));
    Changed();
}

void CAddNodeCommand::undo()
{
    m_removed = Document().RemoveNode(m_pNode);
    Changed();
}
