#include "editor/commands/net_command.h"

#include <QUndoStack>

#include "model/net_doc.h"

void CNetCommand::Changed()
{
    m_doc.UpdateAllViews(nullptr);
}

void FollowCleanState(QUndoStack& stack, COrvellaDoc& doc)
{
    QObject::connect(&stack, &QUndoStack::cleanChanged, &stack,
                     [&doc](bool clean) { doc.SetModifiedFlag(!clean); });
    // The stack emits only on a change, so a step that leaves the clean state as it
    // was (one that stays dirty) keeps the flag the operations set.
    QObject::connect(&stack, &QUndoStack::indexChanged, &stack,
                     [&stack, &doc](int) { doc.SetModifiedFlag(!stack.isClean()); });
}
