#include "app/singleinstance.h"

#include "platform/log/qclog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace kivo {

namespace {
const QByteArray kActivate = "activate\n";
}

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
    m_lock = std::make_unique<QLockFile>(QDir::temp().filePath(m_name + QStringLiteral(".lock")));
    // A lock whose owner process is gone counts as stale at once.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        return false;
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
