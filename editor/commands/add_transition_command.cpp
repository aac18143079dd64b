#include "editor/commands/add_transition_command.h"

CAddTransitionCommand::CAddTransitionCommand(COrvellaDoc& doc, int32_t x, int32_t y)
    : CAddNodeCommand(doc, QStringLiteral("Add Transition"), x, y)
{
}

CNetNode* CAddTransitionCommand::Create(int32_t x, int32_t y)
{
    return Document().AddTransition(x, y);
}
