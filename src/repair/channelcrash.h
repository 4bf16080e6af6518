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

// True when quartz.dll is present in the native system folder, or was copied there and registered.
// An existing quartz.dll is never touched.
bool restoreChannel();

} // namespace kivo::repair
