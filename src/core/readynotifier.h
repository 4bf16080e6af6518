#pragma once
// The event loop's side of a backend's ready handle (os/handle.h): ready() is emitted on the
// owner's thread whenever the handle has work, while enabled. The one place above the platform
// that hands a backend handle to Qt, so the layers above never see a descriptor.
#include "platform/os/handle.h"

#include <QObject>

class QSocketNotifier;

namespace kivo {

class ReadyNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ReadyNotifier(os::NativeHandle handle, QObject* parent = nullptr);
    ~ReadyNotifier() override;

    bool isValid() const { return m_notifier != nullptr; }
    void setEnabled(bool enabled);

signals:
    void ready();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kivo
