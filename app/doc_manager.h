#pragma once

// The open nets and their files: New, Open, Save, Save As, the question about
// unsaved changes, and the recent-file list. The manager owns the nets (each a
// COpenNet with its document and history) for as long as a window shows them; the
// main frame asks it and keeps only menus, actions and windows.

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CDocumentBase;
class COpenNet;
class QWidget;

class CDocManager : public QObject {
    Q_OBJECT
public:
    // Messages and file dialogs open over dialogParent.
    explicit CDocManager(QWidget* dialogParent);
    ~CDocManager() override;

    static constexpr int kMaxRecentFiles = 16;

    // A new, untitled net.
    std::shared_ptr<COpenNet> NewNet();
    // Reads a net file (.pnml as PNML, anything else as .net). On success show gets
    // the net before anything is said about parts the file held that a net cannot
    // (they are listed once the net is on the screen); on failure the reason is
    // shown and null returned. path is a normal path (NormalPath). With failures,
    // nothing is shown: a line naming the file and the reason is added to it.
    std::shared_ptr<COpenNet> Open(const QString& path, const std::function<void(const std::shared_ptr<COpenNet>&)>& show,
                                   QStringList* failures = nullptr);
    // Saves the net, asking for a name when it has none, when saveAs is set, or when
    // its file held parts it left out.
    bool Save(COpenNet& net, bool saveAs);
    // Asks whether to save a modified net: true when it may be closed.
    bool SaveModified(COpenNet& net);
    // Asks about every modified net in turn: true when all may be closed.
    bool SaveAllModified();

    // The open net of a document, or null.
    std::shared_ptr<COpenNet> Find(const CDocumentBase* document) const;
    const std::vector<std::shared_ptr<COpenNet>>& Nets() const { return m_nets; }
    // Lets go of every net that keep does not name (no window shows it any more).
    void Retain(const std::vector<const COpenNet*>& keep);

    QStringList RecentFiles() const { return m_recentFiles; }
    void AddToRecentFileList(const QString& path);
    void RemoveFromRecentFileList(const QString& path);
    void SaveRecentFileList() const;

    // The canonical form of a path (absolute when the file does not exist).
    static QString NormalPath(const QString& path);

signals:
    void recentFilesChanged();
    // A net got a new name or lost its modified mark by a save.
    void netSaved();

private:
    void LoadRecentFileList();

    QWidget* m_pDialogParent;
    std::vector<std::shared_ptr<COpenNet>> m_nets;
    QStringList m_recentFiles;
};
