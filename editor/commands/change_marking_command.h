#pragma once

#include "editor/commands/net_command.h"
#include "model/elements.h"

class CChangeMarkingCommand final : public CNetCommand {
public:
    CChangeMarkingCommand(COrvellaDoc& doc, CNetPosition* position, int32_t marking);
    void undo() override;
    void redo() override;

private:
    CNetPosition* m_pPosition;
    int32_t m_nOld, m_nNew;
};
