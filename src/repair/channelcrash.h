#pragma once
// The channel-crash repair: puts back the system's DirectShow runtime, quartz.dll, from the copy
// the program carries for the Windows build, and registers it.
#include <QString>

namespace kivo::repair {

// The resource holding quartz.dll for a Windows build ("7601" -> ":/theme/files/quartz.dll/quartz_7601.dll").
QString quartzResourcePath(const QString& build);
// The build number of a version text: the part between the second and third "." ("6.1.7601.17514"
// -> "7601"); empty when there are fewer than three dots or nothing follows the second.
QString buildFromVersion(const QString& version);

// Why a repair failed, for the line that follows the failure.
struct ChannelFailure
{
    enum class Kind { None, NoSystemFolder, NoVersion, NoCopyForBuild, CopyFailed, RegistrationFailed };
    Kind kind = Kind::None;
    QString detail; // the build without a copy, or the registration's exit code
};

// True when quartz.dll is present in the native system folder, or was copied there and registered.
// An existing quartz.dll is never touched. A copy whose registration failed is removed again, so
// the next run does not take it for a working one.
bool restoreChannel(ChannelFailure* why = nullptr);

} // namespace kivo::repair
