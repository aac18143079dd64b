#include "editor/commands/delete_node_command.h"

CDeleteNodeCommand::CDeleteNodeCommand(COrvellaDoc& doc, CNetNode* node)
    : CNetCommand(doc, QStringLiteral("Delete Node")), m_pNode(node)
{
}

void CDeleteNodeCommand::redo()
{
    m_removed = Document().RemoveNode(m_pNode);
    Changed();
}

void CDeleteNodeCommand::undo()
{
    Document().RestoreNode(std::move(m_removed));
    Changed();
}
