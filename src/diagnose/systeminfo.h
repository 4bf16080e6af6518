#pragma once
// The system information report: six lines describing the machine (operating system, Internet
// Explorer, default browser, processor, display adapter, memory), and the five-line variant
// written to "config.txt" in the output folder.
#include <QString>

#include <functional>
#include <string>

namespace kivo::diag {

// The facts that come from the hardware rather than from the machine's files and registry. Tests
// replace them (setHardwareProbe) so the report's layout can be checked exactly.
struct HardwareProbe
{
    std::function<std::string()> cpuBrand;       // raw brand string, padding and all
    std::function<double()> memoryGb;            // rounded to one decimal
    std::function<std::string()> displayAdapter; // UTF-8 text, may be empty
};

// The machine's own probes.
HardwareProbe machineHardwareProbe();
// Replaces the probes process-wide (any thread may build a report meanwhile); resetHardwareProbe
// goes back to the machine's.
void setHardwareProbe(const HardwareProbe& probe);
void resetHardwareProbe();

struct SystemInfo
{
    QString osName; // "Microsoft Windows 7 64 bit"
    QString ieVersion;
    QString defaultBrowser; // file name of the http handler's program
    QString cpu;            // trimmed
    QString displayAdapter;
    double memoryGb = 0;
};

// Reads every fact; the display adapter only when asked for (the file variant has none).
SystemInfo collectSystemInfo(bool withDisplayAdapter);

// The six-line report, each line ended by CR LF, labels translated in the context Object.
QString formatSystemReport(const SystemInfo& info);
// The five lines of "config.txt": the report without the display adapter.
QString formatConfigFile(const SystemInfo& info);

// Where "config.txt" goes: the output folder (temporary folder + "velmor/kivo/").
QString configFilePath();

enum class WriteResult { Written, AlreadyThere, Failed };
// Writes text (8-bit, the locale's encoding, no byte-order mark) to path unless a file is already
// there; the folder is made when missing.
WriteResult writeNewFile(const QString& path, const QString& text);
// The same, replacing what is there (whole or not at all).
WriteResult replaceFile(const QString& path, const QString& text);

} // namespace kivo::diag
