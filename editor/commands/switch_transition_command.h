#pragma once

// Switching a transition between moment and timed.

#include "editor/commands/net_command.h"
#include "model/elements.h"

class CSwitchTransitionCommand final : public CNetCommand {
public:
    CSwitchTransitionCommand(COrvellaDoc& doc, CNetTransition* transition, bool moment);
    void undo() override;
    void redo() override;

private:
    CNetTransition* m_pTransition;
    bool m_bOld, m_bNew;
};
