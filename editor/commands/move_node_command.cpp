#include "editor/commands/move_node_command.h"

#include "model/net_doc.h"

CMoveNodeCommand::CMoveNodeCommand(COrvellaDoc& doc, CNetNode* node, int32_t x, int32_t y, int drag)
    : CNetCommand(doc, QStringLiteral("Move Node")), m_pNode(node), m_nDrag(drag), m_old{node->m_x, node->m_y},
      m_new{x, y}
{
}

void CMoveNodeCommand::redo()
{
    Document().MoveNode(m_pNode, m_new.x, m_new.y);
    Changed();
}

void CMoveNodeCommand::undo()
{
    Document().MoveNode(m_pNode, m_old.x, m_old.y);
    Changed();
}

bool CMoveNodeCommand::mergeWith(const QUndoCommand* other)
{
    const auto* move = static_cast<const CMoveNodeCommand*>(other);
    if (move->m_pNode != m_pNode || move->m_nDrag != m_nDrag || &move->Document() != &Document())
        return false;
    m_new = move->m_new;
    return true;
}
