#include "editor/commands/add_position_command.h"

CAddPositionCommand::CAddPositionCommand(COrvellaDoc& doc, int32_t x, int32_t y)
    : CAddNodeCommand(doc, QStringLiteral("Add Position"), x, y)
{
}

CNetNode* CAddPositionCommand::Create(int32_t x, int32_t y)
{
    return Document().AddPosition(x, y);
}
