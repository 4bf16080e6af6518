#pragma once
// One window per executable and user: the first instance holds a lock file and listens on a local
// socket, both in the user's private folder and named after the effective user and the
// executable's path; a later instance asks it to restore and raise its window and then gives up.
// The lock is the kernel's (it ends with its process), so a crashed instance never leaves it
// stale, and the user id in the names keeps a root run and a user's run apart.
#include "platform/os/privatefiles.h"

#include <QLocalServer>
#include <QPointer>
#include <QWidget>

namespace kivo {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // key: usually the executable's path; folder: where the lock and socket live ("/"-ended).
    SingleInstance(const QString& key, const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance; it then listens for later ones.
    bool claim();
    // Asks the first instance to show its window; false when it could not be reached.
    bool activateFirst(int timeoutMs = 2000);
    // The window to restore and raise when a later instance starts.
    void setWindow(QWidget* window) { m_window = window; }

    // "instance-<effective uid>-<digest of key>" (12 hex digits: socket paths are short), the lock's
    // and socket's name without suffix.
    static QString nameFor(const QString& key, unsigned userId);
    QString lockPath() const { return m_base + QStringLiteral(".lock"); }
    QString socketPath() const { return m_base + QStringLiteral(".sock"); }

signals:
    void activationRequested();

private:
    void onNewConnection();
    void raiseWindow();

    // Where the socket is listened on and reached: socketPath(), or the same file through a short
    // alias of the folder when a long TMPDIR makes the path too long for a socket address.
    QString socketAddress() const;

    QString m_base; // folder + name
    QString m_name;
    os::FolderAlias m_alias;
    int m_lockFd = -1;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};

} // namespace kivo
