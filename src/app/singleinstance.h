#pragma once
// One window per executable: the first instance holds a lock file and listens on a local socket,
// both named after the executable's path; a later instance asks it to restore and raise its
// window and then gives up. A lock left by a crashed instance is detected as stale and taken over.
#include <QLocalServer>
#include <QLockFile>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace kivo {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // key: usually the executable's path.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance; it then listens for later ones.
    bool claim();
    // Asks the first instance to show its window; false when it could not be reached.
    bool activateFirst(int timeoutMs = 2000);
    // The window to restore and raise when a later instance starts.
    void setWindow(QWidget* window) { m_window = window; }

    static QString nameFor(const QString& key);

signals:
    void activationRequested();

private:
    void onNewConnection();
    void raiseWindow();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};

} // namespace kivo
