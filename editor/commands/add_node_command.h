#pragma once

// Creating a node: the first redo makes it, undo takes it out again (views drop it
// as their selection or connection start), later redos put the very same node back.

#include "editor/commands/net_command.h"
#include "model/net_doc.h"

class CAddNodeCommand : public CNetCommand {
public:
    void undo() override;
    void redo() override;
    CNetNode* Node() const { return m_pNode; }

protected:
    CAddNodeCommand(COrvellaDoc& doc, const QString& text, int32_t x, int32_t y)
        : CNetCommand(doc, text), m_x(x), m_y(y)
    {
    }
    virtual CNetNode* Create(int32_t x, int32_t y) = 0;

private:
    int32_t m_x, m_y;
    CNetNode* m_pNode = nullptr;
    CRemovedNode m_removed;
};
