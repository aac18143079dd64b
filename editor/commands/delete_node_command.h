#pragma once

// Deleting a node with every connection that touches it; undo puts all of it back
// with its number and list positions.

#include "editor/commands/net_command.h"
#include "model/net_doc.h"

class CDeleteNodeCommand final : public CNetCommand {
public:
    CDeleteNodeCommand(COrvellaDoc& doc, CNetNode* node);
    void undo() override;
    void redo() override;

private:
    CNetNode* m_pNode;
    CRemovedNode m_removed;
};
