#pragma once

#include "editor/commands/set_value_command.h"
#include "model/elements.h"

class CSetProbabilityCommand final : public CSetValueCommand<CNetConnection, int32_t, kSetProbabilityCommand> {
public:
    // session: the Properties box's editing session, 0 for a step of its own.
    CSetProbabilityCommand(COrvellaDoc& doc, CNetConnection* element, int32_t value, int session = 0);

private:
    void Apply(int32_t value) override;
};
