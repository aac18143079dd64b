#include "editor/commands/set_probability_command.h"

#include "model/net_doc.h"

CSetProbabilityCommand::CSetProbabilityCommand(COrvellaDoc& doc, CNetConnection* element, int32_t value, int session)
    : CSetValueCommand(doc, QStringLiteral("Set Probability"), element, element->m_nProbability, value, session)
{
}

void CSetProbabilityCommand::Apply(int32_t value)
{
    Document().SetProbability(ElementSet(), value);
}
