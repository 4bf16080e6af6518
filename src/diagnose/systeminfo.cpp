/*
 * Builds the machine description text. collectSystemInfo gathers the OS, browser and hardware
 * facts; the hardware facts come from a process-wide probe set that setHardwareProbe can replace
 * and resetHardwareProbe restores. formatLines renders the facts as CR LF lines, with or without
 * the display adapter line. configFilePath, writeNewFile and replaceFile then place the text in
 * the output folder, both writers going through writeDurably, which maps the durable file layer's
 * result onto WriteResult.
 */
#include "diagnose/systeminfo.h"

#include "collect/outputnames.h"
#include "diagnose/browserhosts.h"
#include "diagnose/displayadapter.h"
#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "platform/os/durablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>

namespace kivo::diag {

namespace {

// Guards g_probe. An empty optional stands for the machine's own probes.
std::mutex g_probeMutex;
std::optional<HardwareProbe> g_probe;

HardwareProbe currentProbe()
{
    std::lock_guard lock(g_probeMutex);
    // Returns a copy taken under the lock, so a report built while setHardwareProbe runs uses one
    // whole probe set, never a mix of old and new.
    return g_probe ? *g_probe : machineHardwareProbe();
}

QString label(const char* text)
{
    // Every label is translated in the context "Object", so its translations must be filed under
    // that context.
    return QCoreApplication::translate("Object", text);
}

const QString kCrLf = QStringLiteral("\r\n");

QString formatLines(const SystemInfo& info, bool withDisplayAdapter)
{
    QString text = label("Os info:") + info.osName + kCrLf + label("Ie Version info:") + info.ieVersion +
                   kCrLf + label("Default browser:") + info.defaultBrowser + kCrLf + label("CPU info:") +
                   info.cpu + kCrLf;
    if (withDisplayAdapter)
        text += label("Display Card Info:") + info.displayAdapter + kCrLf;
    // Memory is printed with one decimal and a "G" suffix; for example, 7.96 gives "8.0G" and 0
    // gives "0.0G".
    return text + label("RAM info:") + QString::number(info.memoryGb, 'f', 1) + QStringLiteral("G") + kCrLf;
}

} // namespace

HardwareProbe machineHardwareProbe()
{
    return HardwareProbe{[] { return cpuBrandString(); }, [] { return totalPhysicalMemoryGb(); },
                         [] { return displayAdapterText(); }};
}

void setHardwareProbe(const HardwareProbe& probe)
{
    std::lock_guard lock(g_probeMutex);
    g_probe = probe;
}

void resetHardwareProbe()
{
    std::lock_guard lock(g_probeMutex);
    g_probe.reset();
}

SystemInfo collectSystemInfo(bool withDisplayAdapter)
{
    const HardwareProbe probe = currentProbe();
    SystemInfo info;
    info.osName = QString::fromUtf8(getOsName()) + QLatin1Char(' ') + QString::number(getOsBits()) +
                  QStringLiteral(" bit");
    info.ieVersion = QString::fromUtf8(ieVersion());
    info.defaultBrowser = QString::fromStdString(defaultBrowserFileName());
    // An empty probe function yields an empty string or 0.0 instead of a call through an empty
    // std::function, which would throw.
    info.cpu = QString::fromLocal8Bit(probe.cpuBrand ? probe.cpuBrand() : std::string()).trimmed();
    if (withDisplayAdapter && probe.displayAdapter)
        info.displayAdapter = QString::fromUtf8(probe.displayAdapter());
    info.memoryGb = probe.memoryGb ? probe.memoryGb() : 0.0;
    return info;
}

QString formatSystemReport(const SystemInfo& info)
{
    return formatLines(info, true);
}

QString formatConfigFile(const SystemInfo& info)
{
    return formatLines(info, false);
}

QString configFilePath()
{
    const QString tempDir = QString::fromStdString(Machine::instance().tempDir());
    // With no temporary folder the path is empty, and writeDurably then returns Failed without
    // touching the disk.
    if (tempDir.isEmpty())
        return {};
    return collect::outputFolder(tempDir) + QStringLiteral("config.txt");
}

namespace {

WriteResult writeDurably(const QString& path, const QString& text, os::PlaceMode mode)
{
    if (path.isEmpty())
        return WriteResult::Failed;
    // The mkpath result is not checked; if the folder cannot be made, the failure shows up as
    // Failed from the write below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The file appears only when whole: written beside it, synced and moved into place (a new
    // file never over one another run made meanwhile). A run killed while writing leaves its
    // temporary beside the file; the next run clears it first, also when it keeps the file.
    const QByteArray bytes = text.toLocal8Bit();
    // The file layer's three outcomes map one to one; Failed breaks out of the switch to the
    // shared Failed return.
    switch (os::writeFileDurably(QFile::encodeName(path).toStdString(), bytes.toStdString(), mode)) {
    case os::PlaceResult::Written:
        return WriteResult::Written;
    case os::PlaceResult::AlreadyThere:
        return WriteResult::AlreadyThere;
    case os::PlaceResult::Failed:
        break;
    }
    return WriteResult::Failed;
}

} // namespace

WriteResult writeNewFile(const QString& path, const QString& text)
{
    return writeDurably(path, text, os::PlaceMode::NewOnly);
}

WriteResult replaceFile(const QString& path, const QString& text)
{
    return writeDurably(path, text, os::PlaceMode::Replace);
}

} // namespace kivo::diag
