#include "editor/commands/undo_stacks.h"

#include <QUndoStack>
#include <map>

#include "editor/commands/net_command.h"
#include "model/net_doc.h"

namespace {

struct Entry {
    std::weak_ptr<COrvellaDoc> doc;
    std::unique_ptr<QUndoStack> stack;
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // A stack tells about its clearing as it goes; its document may be gone by then.
    ~Entry()
    {
        if (stack)
            stack->disconnect();
    }
};

// Keyed by address; an entry whose document has gone is dropped on the next lookup,
// so a new document at a reused address never inherits an old history.
std::map<const COrvellaDoc*, Entry>& Stacks()
{
    static std::map<const COrvellaDoc*, Entry> stacks;
    return stacks;
}

void DropExpired()
{
    auto& stacks = Stacks();
    for (auto it = stacks.begin(); it != stacks.end();)
        it = it->second.doc.expired() ? stacks.erase(it) : std::next(it);
}

}  // namespace

QUndoStack& UndoStackOf(const std::shared_ptr<COrvellaDoc>& doc)
{
    DropExpired();
    Entry& entry = Stacks()[doc.get()];
    if (!entry.stack) {
        entry.doc = doc;
        entry.stack = std::make_unique<QUndoStack>();
        FollowCleanState(*entry.stack, *doc);
    }
    return *entry.stack;
}

QUndoStack* FindUndoStack(const COrvellaDoc* doc)
{
    DropExpired();
    auto it = Stacks().find(doc);
    return it == Stacks().end() ? nullptr : it->second.stack.get();
}
