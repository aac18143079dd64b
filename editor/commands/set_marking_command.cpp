#include "editor/commands/set_marking_command.h"

#include "model/net_doc.h"

CSetMarkingCommand::CSetMarkingCommand(COrvellaDoc& doc, const std::vector<int32_t>& marking)
    : CNetCommand(doc, QStringLiteral("Set Marking"))
{
    for (const auto& e : doc.Elements())
        if (CNetPosition* p = AsPosition(e.get()))
            if (p->m_nNumber >= 0 && static_cast<size_t>(p->m_nNumber) < marking.size() &&
                marking[static_cast<size_t>(p->m_nNumber)] != p->m_nMarking)
                m_changes.push_back({p, p->m_nMarking, marking[static_cast<size_t>(p->m_nNumber)]});
}

void CSetMarkingCommand::redo()
{
    for (const Change& c : m_changes)
        Document().SetMarking(c.position, c.after);
    Changed();
}

void CSetMarkingCommand::undo()
{
    for (const Change& c : m_changes)
        Document().SetMarking(c.position, c.before);
    Changed();
}
