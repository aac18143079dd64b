#include "app/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedPointer>
#include <unistd.h>

QString CInstanceServer::DefaultName()
{
    // The user's own runtime folder where there is one; else a name in the temporary
    // folder that carries the user id.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QFileInfo dir(QString::fromLocal8Bit(runtime));
        if (dir.isDir() && dir.isWritable() && dir.ownerId() == ::getuid())
            return dir.absoluteFilePath() + QStringLiteral("/orvella.socket");
    }
    return QStringLiteral("orvella-%1").arg(static_cast<qulonglong>(::getuid()));
}

CInstanceServer::CInstanceServer(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_pServer(new QLocalServer(this))
{
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_pServer, &QLocalServer::newConnection, this, &CInstanceServer::OnNewConnection);
}

CInstanceServer::~CInstanceServer() = default;

bool CInstanceServer::Listen()
{
    if (m_pServer->listen(m_name))
        return true;
    // Nobody answers on the name: a crashed instance left its socket behind.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(200))
        return false;
    QLocalServer::removeServer(m_name);
    return m_pServer->listen(m_name);
}

bool CInstanceServer::SendToRunning(const QStringList& paths, const QString& name, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray request;
    for (const QString& path : paths)
        request += QDir::cleanPath(QDir::current().absoluteFilePath(path)).toUtf8() + '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

QStringList CInstanceServer::ParseRequest(const QByteArray& request)
{
    QStringList paths;
    for (const QByteArray& line : request.split('\n')) {
        const QString path = QString::fromUtf8(line);
        if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.size() > 4096)
            continue;
        bool printable = true;
        for (QChar c : path)
            printable = printable && c.isPrint();
        if (printable)
            paths.push_back(path);
    }
    return paths;
}

void CInstanceServer::OnNewConnection()
{
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        auto buffer = QSharedPointer<QByteArray>::create();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > kMaxRequest) {
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            socket->deleteLater();
            if (buffer->size() > kMaxRequest)
                return;
            for (const QString& path : ParseRequest(*buffer))
                emit openRequested(path);
        });
    }
}
