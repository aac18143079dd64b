#pragma once

// Completing a connection: it goes to the front of the list, and undo takes it out.

#include <memory>

#include "editor/commands/net_command.h"
#include "model/elements.h"

class CAddConnectionCommand final : public CNetCommand {
public:
    // connection: both ends set, one a position and one a transition of the document.
    CAddConnectionCommand(COrvellaDoc& doc, std::unique_ptr<CNetConnection> connection);
    void undo() override;
    void redo() override;
    CNetConnection* Connection() const { return m_pConnection; }

private:
    CNetConnection* m_pConnection;
    std::unique_ptr<CNetConnection> m_pOwned;  // while it is not in the document
};
