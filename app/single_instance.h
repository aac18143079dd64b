#pragma once

// One application per user: a later start hands its file names to the running one
// through a local socket that only this user can reach. The socket carries nothing
// but absolute file paths, one per line.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

class CInstanceServer : public QObject {
    Q_OBJECT
public:
    // The per-user socket name.
    static QString DefaultName();
    explicit CInstanceServer(QString name = DefaultName(), QObject* parent = nullptr);
    ~CInstanceServer() override;

    // Starts listening; a stale socket of a dead instance is cleared first.
    bool Listen();
    // Hands the paths to a running instance; false when none answers.
    static bool SendToRunning(const QStringList& paths, const QString& name = DefaultName(), int timeoutMs = 1000);
    // The paths that a request holds: each line that is an absolute path of
    // printable characters; anything else is dropped.
    static QStringList ParseRequest(const QByteArray& request);

    static constexpr qsizetype kMaxRequest = 64 * 1024;

signals:
    void openRequested(const QString& path);

private:
    void OnNewConnection();

    QString m_name;
    QLocalServer* m_pServer;
};
