#pragma once

// One undo stack per net document, shared by all its windows and panels. A stack
// lives as long as its document; its modified flag follows the stack's clean state.

#include <memory>

class COrvellaDoc;
class QUndoStack;

// The document's stack, made on first use.
QUndoStack& UndoStackOf(const std::shared_ptr<COrvellaDoc>& doc);
// The stack of a document that has one, else null (for holders of a plain pointer).
QUndoStack* FindUndoStack(const COrvellaDoc* doc);
