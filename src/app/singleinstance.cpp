#include "app/singleinstance.h"

#include "platform/log/qclog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace kivo {

namespace {
const QByteArray kActivate = "activate\n";

// A starting instance writes its owner into the lock right after creating it; a lock without an
// owner that is older than this was left by an instance killed in between.
constexpr qint64 kOwnerlessLockSeconds = 10;

bool ownerlessAndOld(const QLockFile& lock, const QString& path)
{
    qint64 pid = 0;
    QString host, app;
    if (lock.getLockInfo(&pid, &host, &app))
        return false;
    const QFileInfo info(path);
    return info.exists() && info.lastModified().secsTo(QDateTime::currentDateTime()) > kOwnerlessLockSeconds;
}
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), m_name(nameFor(key))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::nameFor(const QString& key)
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("kivodiagnose-") + QString::fromLatin1(hash);
}

bool SingleInstance::claim()
{
    const QString path = QDir::temp().filePath(m_name + QStringLiteral(".lock"));
    m_lock = std::make_unique<QLockFile>(path);
    // A lock whose owner process is gone counts as stale at once.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // A lock naming no owner is never stale to QLockFile and would refuse every start. It is
        // removed only when no process holds it (removeStaleLockFile() takes the file's own lock).
        if (m_lock->error() != QLockFile::LockFailedError || !ownerlessAndOld(*m_lock, path) ||
            !m_lock->removeStaleLockFile() || !m_lock->tryLock(0))
            return false;
        QC_LOG("took over a lock file that named no owner");
    }
    // The lock is ours, so a socket left behind is a dead instance's.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_name);
    return true;
}

bool SingleInstance::activateFirst(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    bool ok = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return ok;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short command is understood; anything else is dropped.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            if (socket->canReadLine() && socket->readLine() == kActivate) {
                raiseWindow();
                emit activationRequested();
            }
        });
    }
}

void SingleInstance::raiseWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    QC_LOG("window raised for a second instance");
}

} // namespace kivo
