#include "editor/commands/change_marking_command.h"

#include "model/net_doc.h"

CChangeMarkingCommand::CChangeMarkingCommand(COrvellaDoc& doc, CNetPosition* position, int32_t marking)
    : CNetCommand(doc, QStringLiteral("Change Marking")), m_pPosition(position), m_nOld(position->m_nMarking),
      m_nNew(marking)
{
}

void CChangeMarkingCommand::redo()
{
    Document().SetMarking(m_pPosition, m_nNew);
    Changed();
}

void CChangeMarkingCommand::undo()
{
    Document().SetMarking(m_pPosition, m_nOld);
    Changed();
}
