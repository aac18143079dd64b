#pragma once

// The document half of document/view: a title, a path, a modified flag and the views
// attached to it. Plain C++, so that documents can live without a window system.

#include <cstdint>
#include <string>
#include <vector>

class CDocumentBase;

// Anything that shows a document and wants to hear about its changes.
class CViewBase {
public:
    virtual ~CViewBase() = default;
    // hint says what happened (0: anything); object is what it happened to, or null.
    virtual void OnUpdate(CViewBase* sender, int hint, const void* object) = 0;
};

class CDocumentBase {
public:
    CDocumentBase() = default;
    virtual ~CDocumentBase() = default;
    CDocumentBase(const CDocumentBase&) = delete;
    CDocumentBase& operator=(const CDocumentBase&) = delete;

    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(std::string title) { m_strTitle = std::move(title); }
    const std::string& GetPathName() const { return m_strPathName; }
    // Sets the path and takes its file name as the title.
    void SetPathName(const std::string& path);

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true);

    void AddView(CViewBase* view);
    void RemoveView(CViewBase* view);
    const std::vector<CViewBase*>& Views() const { return m_views; }
    // Tells every view but the sender.
    void UpdateAllViews(CViewBase* sender, int hint = 0, const void* object = nullptr);

    // Called whenever the modified flag changes value.
    virtual void OnModifiedChanged() {}

private:
    std::string m_strTitle;
    std::string m_strPathName;
    bool m_bModified = false;
    std::vector<CViewBase*> m_views;
};
