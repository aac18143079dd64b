#include "editor/commands/set_intensity_command.h"

#include "model/net_doc.h"

CSetIntensityCommand::CSetIntensityCommand(COrvellaDoc& doc, CNetTransition* element, double value, int session)
    : CSetValueCommand(doc, QStringLiteral("Set Intensity"), element, element->m_dIntensity, value, session)
{
}

void CSetIntensityCommand::Apply(double value)
{
    Document().SetIntensity(ElementSet(), value);
}
