#pragma once

// Setting one value of one element from a Properties box. The keystrokes of one
// editing session of a box (same element, same nonzero session number) merge into
// one step; the panel starts a new session when focus leaves the box or another
// command was pushed in between (the stack only merges with its top command).

#include "editor/commands/net_command.h"

template <typename Element, typename Value, int Id>
class CSetValueCommand : public CNetCommand {
public:
    void undo() override
    {
        Apply(m_old);
        Changed();
    }
    void redo() override
    {
        Apply(m_new);
        Changed();
    }
    int id() const override { return Id; }
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* set = static_cast<const CSetValueCommand*>(other);
        if (m_nSession == 0 || set->m_nSession != m_nSession || set->m_pElement != m_pElement ||
            &set->Document() != &Document())
            return false;
        m_new = set->m_new;
        return true;
    }

protected:
    CSetValueCommand(COrvellaDoc& doc, const QString& text, Element* element, Value old, Value value, int session)
        : CNetCommand(doc, text), m_pElement(element), m_old(old), m_new(value), m_nSession(session)
    {
    }
    virtual void Apply(Value value) = 0;
    Element* ElementSet() const { return m_pElement; }

private:
    Element* m_pElement;
    Value m_old, m_new;
    int m_nSession;
};
