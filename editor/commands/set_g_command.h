#pragma once

#include "editor/commands/set_value_command.h"
#include "model/elements.h"

class CSetGCommand final : public CSetValueCommand<CNetTransition, double, kSetGCommand> {
public:
    // session: the Properties box's editing session, 0 for a step of its own.
    CSetGCommand(COrvellaDoc& doc, CNetTransition* element, double value, int session = 0);

private:
    void Apply(double value) override;
};
