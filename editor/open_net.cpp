#include "editor/open_net.h"

#include "editor/commands/net_command.h"
#include "model/net_doc.h"

COpenNet::COpenNet() : COpenNet(std::make_shared<COrvellaDoc>()) {}

COpenNet::COpenNet(std::shared_ptr<COrvellaDoc> document) : m_pDocument(std::move(document))
{
    FollowCleanState(m_stack, *m_pDocument);
}

COpenNet::~COpenNet()
{
    // The stack tells about its clearing as it goes; the flag it would set is the
    // document's, which may outlive the holder but is no longer edited through it.
    m_stack.disconnect();
}
