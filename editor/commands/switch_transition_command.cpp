#include "editor/commands/switch_transition_command.h"

#include "model/net_doc.h"

CSwitchTransitionCommand::CSwitchTransitionCommand(COrvellaDoc& doc, CNetTransition* transition, bool moment)
    : CNetCommand(doc, QStringLiteral("Switch Transition")), m_pTransition(transition),
      m_bOld(transition->m_bMoment != 0), m_bNew(moment)
{
}

void CSwitchTransitionCommand::redo()
{
    Document().SetMoment(m_pTransition, m_bNew);
    Changed();
}

void CSwitchTransitionCommand::undo()
{
    Document().SetMoment(m_pTransition, m_bOld);
    Changed();
}
