#pragma once

// Moving a node. The moves of one drag (same node, same drag number) merge into one
// step that undoes to where the drag began.

#include "editor/commands/net_command.h"
#include "model/elements.h"

class CMoveNodeCommand final : public CNetCommand {
public:
    CMoveNodeCommand(COrvellaDoc& doc, CNetNode* node, int32_t x, int32_t y, int drag);
    void undo() override;
    void redo() override;
    int id() const override { return kMoveNodeCommand; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    CNetNode* m_pNode;
    int m_nDrag;
    CPoint m_old, m_new;
};
