#pragma once
// A window-station window owned by a QObject: its messages arrive on the object's thread through a
// ReadyNotifier, so while that thread's event loop is blocked the window does not answer (a
// sender's SendMessageTimeout then times out, as with a hung window).
#include "platform/os/windowstation.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace kivo {

class ReadyNotifier;

class WindowEndpoint : public QObject
{
    Q_OBJECT
public:
    // Answer sent back to a waiting sender; the default answers 1 (TRUE) for WM_COPYDATA, else 0.
    using ReplyFunction = std::function<qint64(const ws::Message&)>;

    explicit WindowEndpoint(const QString& className, QObject* parent = nullptr);
    ~WindowEndpoint() override;

    bool isValid() const { return m_endpoint != nullptr; }
    // This window's handle (the value to hand to other processes as a WPARAM); 0 when invalid.
    quint32 handle() const;
    void setReplyFunction(ReplyFunction f) { m_reply = std::move(f); }

    // Convenience senders from this window.
    bool post(quint32 target, quint32 msg, quint64 wParam, qint64 lParam) const;
    bool sendCopyData(quint32 target, qint64 dwData, const QByteArray& payload, unsigned timeoutMs) const;

signals:
    // Every message, WM_COPYDATA included.
    void messageReceived(quint32 msg, quint64 wParam, qint64 lParam);
    // WM_COPYDATA: the sender window (its wParam), dwData, the bytes and the sending process.
    void copyDataReceived(quint32 senderWindow, qint64 dwData, const QByteArray& payload, int senderPid);

private:
    void onActivated();

    std::unique_ptr<ws::Endpoint> m_endpoint;
    ReadyNotifier* m_notifier = nullptr;
    ReplyFunction m_reply;
};

} // namespace kivo
