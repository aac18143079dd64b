#include "editor/commands/set_g_command.h"

#include "model/net_doc.h"

CSetGCommand::CSetGCommand(COrvellaDoc& doc, CNetTransition* element, double value, int session)
    : CSetValueCommand(doc, QStringLiteral("Set g"), element, element->m_dG, value, session)
{
}

void CSetGCommand::Apply(double value)
{
    Document().SetG(ElementSet(), value);
}
