#pragma once

#include "editor/commands/add_node_command.h"

class CAddPositionCommand final : public CAddNodeCommand {
public:
    CAddPositionCommand(COrvellaDoc& doc, int32_t x, int32_t y);
    CNetPosition* Position() const { return AsPosition(Node()); }

private:
    CNetNode* Create(int32_t x, int32_t y) override;
};
