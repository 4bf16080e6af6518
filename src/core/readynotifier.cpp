#include "core/readynotifier.h"

#include <QSocketNotifier>

namespace kivo {

ReadyNotifier::ReadyNotifier(os::NativeHandle handle, QObject* parent) : QObject(parent)
{
    if (!handle.valid())
        return;
    // The backends' ready handles are what Qt's socket notifier watches on their system (on
    // Linux a descriptor that turns readable).
    m_notifier = new QSocketNotifier(static_cast<qintptr>(handle.native()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ReadyNotifier::ready);
}

ReadyNotifier::~ReadyNotifier()
{
    // The notifier stops watching before its owner lets the handle go.
    delete m_notifier;
}

void ReadyNotifier::setEnabled(bool enabled)
{
    if (m_notifier)
        m_notifier->setEnabled(enabled);
}

} // namespace kivo
