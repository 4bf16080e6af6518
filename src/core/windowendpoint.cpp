/*
 * Wraps a ws::Endpoint window so its messages reach Qt signals on the owning object's thread. The
 * constructor makes a ReadyNotifier on the window's ready handle only when the window was created.
 * Each ready signal runs onActivated, which dispatches the pending messages, lets the reply
 * function set each answer and emits the signals. When creation failed, handle gives 0,
 * sendCopyData gives false and no message ever arrives.
 */
#include "core/windowendpoint.h"

#include "core/readynotifier.h"

namespace kivo {

WindowEndpoint::WindowEndpoint(const QString& className, QObject* parent)
    : QObject(parent), m_endpoint(ws::Endpoint::create(className.toStdString()))
{
    if (!m_endpoint)
        return;
    m_notifier = new ReadyNotifier(m_endpoint->readyHandle(), this);
    connect(m_notifier, &ReadyNotifier::ready, this, &WindowEndpoint::onActivated);
}

// Members are destroyed after this body and children only later in ~QObject, so without this
// delete the notifier would outlive m_endpoint.
WindowEndpoint::~WindowEndpoint()
{
    // The notifier must stop watching before the window closes.
    delete m_notifier;
    m_notifier = nullptr;
}

quint32 WindowEndpoint::handle() const
{
    return m_endpoint ? m_endpoint->handle() : 0;
}

bool WindowEndpoint::post(quint32 target, quint32 msg, quint64 wParam, qint64 lParam) const
{
    // Needs no valid window of its own: the message goes straight to ws::postMessage.
    return ws::postMessage(target, msg, wParam, lParam);
}

bool WindowEndpoint::sendCopyData(quint32 target, qint64 dwData, const QByteArray& payload,
                                  unsigned timeoutMs) const
{
    if (!m_endpoint)
        return false;
    return ws::sendCopyData(target, m_endpoint->handle(), dwData,
                            std::string(payload.constData(), static_cast<std::size_t>(payload.size())),
                            timeoutMs) != 0;
}

void WindowEndpoint::onActivated()
{
    if (!m_endpoint)
        return;
    // A slot may open a nested event loop (a dialog): no second dispatch runs inside this one.
    m_notifier->setEnabled(false);
    // The lambda's return value is the answer dispatch gives back for that message; a reply
    // function replaces the default answer, but both signals are emitted either way.
    m_endpoint->dispatch([this](const ws::Message& m) -> std::int64_t {
        std::int64_t result = m.msg == ws::WM_COPYDATA ? 1 : 0;
        if (m_reply)
            result = m_reply(m);
        if (m.msg == ws::WM_COPYDATA) {
            emit copyDataReceived(static_cast<quint32>(m.wParam), m.lParam,
                                  QByteArray(m.payload.data(), static_cast<qsizetype>(m.payload.size())),
                                  m.senderPid);
        }
        emit messageReceived(m.msg, m.wParam, m.lParam);
        return result;
    });
    m_notifier->setEnabled(true);
}

} // namespace kivo
