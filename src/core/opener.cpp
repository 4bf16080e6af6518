/*
 * Opens files, folders and pages for the user and turns every result into an Outcome. showInFolder
 * first tries ShowItems over the session bus, only when no KIVO_OPENER program is given and a
 * session bus is already configured. When the bus attempt is skipped or fails, it opens the
 * containing folder. Each platform result goes through outcomeOf, which logs a failure and returns
 * the translated line for the output pane.
 */
#include "core/opener.h"

#include "platform/log/qclog.h"
#include "platform/os/fileops.h"
#include "platform/os/trustedenv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <string>
#include <vector>

namespace kivo::opener {

namespace {

// The same name serves as the bus service and as the interface of the call.
const char kService[] = "org.freedesktop.FileManager1";
const char kPath[] = "/org/freedesktop/FileManager1";
// A file manager started on demand may take a moment; the caller (often the window) waits.
constexpr int kShowItemsTimeoutMs = 5000;

// encodeName gives the bytes the file system uses for the path.
std::string toHost(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString failureText(const OpenResult& result, const QString& target)
{
    // Each status has its own wording; Failed and any unlisted value fall through to the generic
    // text with the exit code.
    switch (result.status) {
    case OpenResult::Status::Opened:
        return {};
    case OpenResult::Status::NoTarget:
        return QObject::tr("Could not open %1: it does not exist").arg(target);
    case OpenResult::Status::NoProgram:
        return QObject::tr("Could not open %1: the program %2 is not installed")
            .arg(target, QString::fromStdString(result.program));
    case OpenResult::Status::NoHandler:
        return QObject::tr("Could not open %1: no file manager or application is set up for it").arg(target);
    case OpenResult::Status::Failed:
        break;
    }
    return QObject::tr("Could not open %1: %2 ended with code %3")
        .arg(target, QString::fromStdString(result.program))
        .arg(result.exitCode);
}

Outcome outcomeOf(const OpenResult& result, const QString& target)
{
    if (result.ok())
        return {true, {}};
    const QString text = failureText(result, target);
    // The log keeps the English text, whatever the window's language.
    QC_LOG("open %s failed: status %d, program %s, code %d", toHost(target).c_str(),
           static_cast<int>(result.status), result.program.c_str(), result.exitCode);
    return {false, text};
}

// Only a bus the session already has: without one, libdbus would try to launch a daemon.
bool sessionBusConfigured()
{
    // A bus address in the environment means the session already has a bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Otherwise, a socket named "bus" in the runtime folder marks a per-user bus; both missing
    // means no call is made.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

bool showItemsOverBus(const QDBusConnection& bus, const QString& path, QString* error)
{
    // A bus that never connected has no reply to wait for, so its last error is reported at once.
    if (!bus.isConnected()) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("ShowItems"));
    const QString uri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    // ShowItems takes a list of URIs and a startup id, which is left empty.
    call << QStringList{uri} << QString();
    // Blocks the calling thread for up to kShowItemsTimeoutMs waiting for the reply.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return false;
}

Outcome showInFolder(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links, so the isSymLink test keeps a link whose target is gone.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return outcomeOf({}, path);
    if (kivo::os::trustedEnv("KIVO_OPENER").empty() && sessionBusConfigured()) {
        QString error;
        if (showItemsOverBus(QDBusConnection::sessionBus(), info.absoluteFilePath(), &error))
            return {true, {}};
        QC_LOG("no file manager answered ShowItems (%s); opening the folder", error.toUtf8().constData());
    }
    // The fallback names the folder, not the file, when it fails.
    return outcomeOf(openContainingFolder(toHost(path)), info.absolutePath());
}

Outcome open(const QString& target, const QStringList& parameters)
{
    std::vector<std::string> params;
    for (const QString& p : parameters)
        params.push_back(p.toStdString());
    // With parameters (a browser and its page) the user knows the page.
    return outcomeOf(openTarget(toHost(target), params), parameters.isEmpty() ? target : parameters.back());
}

} // namespace kivo::opener
