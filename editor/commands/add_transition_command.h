#pragma once

#include "editor/commands/add_node_command.h"

class CAddTransitionCommand final : public CAddNodeCommand {
public:
    CAddTransitionCommand(COrvellaDoc& doc, int32_t x, int32_t y);
    CNetTransition* Transition() const { return AsTransition(Node()); }

private:
    CNetNode* Create(int32_t x, int32_t y) override;
};
