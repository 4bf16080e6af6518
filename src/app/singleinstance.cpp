/*
 * Lets only one instance run per user and key: claim locks a file and then listens on a local
 * socket, and a later start uses activateFirst to write one command line to that socket. The first
 * instance answers by raising its window and emitting activationRequested. The lock path and the
 * socket address both come from the same nameFor result. The socket is reached through the folder
 * alias, and an empty alias path means there is no socket at all. The lock descriptor stays open
 * for the object's lifetime, and the destructor closes it.
 */
#include "app/singleinstance.h"

#include "platform/log/qclog.h"
#include "platform/os/environment.h"
#include "platform/os/privatefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocalSocket>

#include <cerrno>

namespace kivo {

namespace {
// This is the whole command with its newline, so the server's readLine returns exactly these
// bytes.
const QByteArray kActivate = "activate\n";
} // namespace

// m_base and m_name are built from the same nameFor call, so the lock and socket names cannot
// drift apart; m_alias receives the folder in its local 8-bit encoding.
SingleInstance::SingleInstance(const QString& key, const QString& folder, QObject* parent)
    : QObject(parent), m_base(folder + nameFor(key, os::effectiveUserId())),
      m_name(nameFor(key, os::effectiveUserId())), m_alias(QFile::encodeName(folder).toStdString())
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lockFd >= 0)
        os::closeFile(m_lockFd);
}

// The key is hashed with SHA-256, hex-encoded and cut to 12 characters; for user 1000 this gives
// "instance-1000-" followed by those 12 hex digits.
QString SingleInstance::nameFor(const QString& key, unsigned userId)
{
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return QStringLiteral("instance-%1-").arg(userId) + QString::fromLatin1(hash);
}

bool SingleInstance::claim()
{
    m_lockFd = os::tryLockFile(QFile::encodeName(lockPath()).toStdString());
    if (m_lockFd < 0) {
        // EWOULDBLOCK means another process already holds the lock, which is the ordinary
        // second-start case, so only other errors are logged.
        if (errno != EWOULDBLOCK)
            QC_LOG("cannot use the lock file %s (error %d)", QFile::encodeName(lockPath()).constData(),
                   errno);
        return false;
    }
    // The lock is ours, so a socket left behind is a dead instance's.
    const QString address = socketAddress();
    // removeServer deletes the leftover socket file so that listen does not fail on it; it is
    // skipped when no address can be formed.
    if (!address.isEmpty())
        QLocalServer::removeServer(address);
    // UserAccessOption restricts connections to the user who runs the server.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Without a socket a second start is still refused, but cannot raise this window.
    if (address.isEmpty() || !m_server.listen(address))
        QC_LOG("cannot listen on %s: %s", QFile::encodeName(socketPath()).constData(),
               address.isEmpty() ? "the folder cannot be opened"
                                 : m_server.errorString().toUtf8().constData());
    // Holding the lock alone decides the result, so a failed listen still returns true.
    return true;
}

bool SingleInstance::activateFirst(int timeoutMs)
{
    const QString address = socketAddress();
    if (address.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(address);
    // An instance that cannot be reached within timeoutMs gives false, and the caller decides what
    // to do next.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    bool ok = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return ok;
}

QString SingleInstance::socketAddress() const
{
    if (m_alias.path().empty())
        return {};
    return QFile::decodeName(QByteArray::fromStdString(m_alias.path())) + m_name + QStringLiteral(".sock");
}

void SingleInstance::onNewConnection()
{
    // Drains every pending connection in one call, because several may queue up before the signal
    // is handled.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short command is understood; anything else is dropped.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            // A partial line waits for the next readyRead; a complete line other than the command
            // is read and ignored.
            if (socket->canReadLine() && socket->readLine() == kActivate) {
                raiseWindow();
                emit activationRequested();
            }
        });
    }
}

void SingleInstance::raiseWindow()
{
    // When no window was set, or the window was destroyed and the QPointer turned null, there is
    // nothing to raise; the caller still emits the signal.
    if (!m_window)
        return;
    // A minimized window needs showNormal to be restored, because show alone would leave it
    // minimized.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    QC_LOG("window raised for a second instance");
}

} // namespace kivo
