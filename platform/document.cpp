/*
 * Keeps a document's title, path, modified flag and attached views, and passes change notices on
 * to those views. Views are plain pointers that the document does not own, and adding one twice
 * keeps a single entry.
 */
#include "platform/document.h"

#include <algorithm>
#include <filesystem>

void CDocumentBase::SetPathName(const std::string& path)
{
    m_strPathName = path;
    m_strTitle = std::filesystem::path(path).filename().string();
}

void CDocumentBase::SetModifiedFlag(bool modified)
{
    if (m_bModified == modified)
        return;
    // Stored before the call, so that an override of OnModifiedChanged sees the new value.
    m_bModified = modified;
    OnModifiedChanged();
}

void CDocumentBase::AddView(CViewBase* view)
{
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CDocumentBase::RemoveView(CViewBase* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CDocumentBase::UpdateAllViews(CViewBase* sender, int hint, const void* object)
{
    // A view may detach itself while it is told; walk a copy.
    std::vector<CViewBase*> views = m_views;
    for (CViewBase* view : views)
        if (view != sender)
            view->OnUpdate(sender, hint, object);
}
