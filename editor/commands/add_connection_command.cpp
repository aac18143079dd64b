#include "editor/commands/add_connection_command.h"

#include "model/net_doc.h"

CAddConnectionCommand::CAddConnectionCommand(COrvellaDoc& doc, std::unique_ptr<CNetConnection> connection)
    : CNetCommand(doc, QStringLiteral("Add Connection")), m_pConnection(connection.get()),
      m_pOwned(std::move(connection))
{
}

void CAddConnectionCommand::redo()
{
    Document().AddConnection(std::move(m_pOwned));
    Changed();
}

void CAddConnectionCommand::undo()
{
    m_pOwned = Document().TakeConnection(m_pConnection);
    Changed();
}
