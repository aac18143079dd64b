#pragma once

// Setting the whole marking of a net at once (a played marking made the initial one):
// one step that undoes to every position's count before it.

#include <vector>

#include "editor/commands/net_command.h"

class CNetPosition;

class CSetMarkingCommand final : public CNetCommand {
public:
    // marking: the new count of every position, by position number.
    CSetMarkingCommand(COrvellaDoc& doc, const std::vector<int32_t>& marking);
    void undo() override;
    void redo() override;

private:
    struct Change {
        CNetPosition* position;
        int32_t before, after;
    };
    std::vector<Change> m_changes;
};
