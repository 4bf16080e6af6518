/*
 * Puts quartz.dll back into the native system folder when it is not there. It reads kernel32.dll's
 * product version, takes the build number from it, and opens the resource carried for that build.
 * It copies the resource in under a temporary name, renames it into place, and registers it with
 * regsvr32. Each step that fails records its reason in ChannelFailure and returns false.
 */
#include "repair/channelcrash.h"

#include "platform/formats/fileinfo.h"
#include "platform/log/qclog.h"
#include "platform/machine/osinfo.h"
#include "platform/os/run.h"
#include "platform/os/trustedenv.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace kivo::repair {

namespace {

// A registration that runs longer is killed. Any run not reported as both started and exited
// counts as -1, so the copy is removed again.
constexpr int kRegsvrWaitMs = 60000;

} // namespace

QString quartzResourcePath(const QString& build)
{
    return QStringLiteral(":/theme/files/quartz.dll/quartz_%1.dll").arg(build);
}

QString buildFromVersion(const QString& version)
{
    // Trace for "6.1.7601.17514": first=1, second=3, third=8, so mid(4, 4) gives "7601". For
    // "6.1.7601" third is -1 and the result is empty. For "6.1..x" the result is mid(4, 0), also
    // empty.
    const int first = version.indexOf(QLatin1Char('.'));
    const int second = first < 0 ? -1 : version.indexOf(QLatin1Char('.'), first + 1);
    const int third = second < 0 ? -1 : version.indexOf(QLatin1Char('.'), second + 1);
    if (third < 0)
        return {};
    return version.mid(second + 1, third - second - 1);
}

bool restoreChannel(ChannelFailure* why)
{
    ChannelFailure ignored;
    // A null pointer is allowed: the failure is then written to a local that nobody reads.
    ChannelFailure& failure = why ? *why : ignored;
    // Reset first, so a success or an early "already present" leaves Kind::None.
    failure = {};
    using Kind = ChannelFailure::Kind;
    // The file names are appended to this text with no separator added.
    const std::string sysDir = nativeSystemDirectory();
    if (sysDir.empty()) {
        failure.kind = Kind::NoSystemFolder;
        QC_LOG("Repair Channel Crash: no system folder");
        return false;
    }
    const QString dest = QFile::decodeName(QByteArray::fromStdString(sysDir + "quartz.dll"));
    // QFileInfo::exists follows links, so a dangling link reports false. The isSymLink test makes
    // any link at the destination count as present and leaves it alone.
    if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink())
        return true;
    QC_LOG("Repair Channel Crash: dest file %s doesn't exist", QFile::encodeName(dest).constData());

    std::string version;
    // The Windows build is taken from kernel32.dll's product version.
    if (!CFileInfo(sysDir + "kernel32.dll").productVersion(version)) {
        failure.kind = Kind::NoVersion;
        return false;
    }
    const QString versionText = QString::fromStdString(version);
    QC_LOG("System version: %s", versionText.toUtf8().constData());

    const QString build = buildFromVersion(versionText);
    if (build.isEmpty()) {
        failure.kind = Kind::NoVersion;
        return false;
    }

    const QString source = quartzResourcePath(build);
    QFile resource(source);
    if (!resource.open(QIODevice::ReadOnly)) {
        QC_LOG("Soruce %s open failed, maybe not support OS.", source.toUtf8().constData());
        failure = {Kind::NoCopyForBuild, build};
        return false;
    }
    // Copied under a name of its own and then renamed, so a copy cut short is never taken for the
    // system's DLL; the rename does not overwrite a quartz.dll that appeared meanwhile.
    const QString partial = dest + QStringLiteral(".partial");
    // QFile::copy does not overwrite, so a leftover partial from an interrupted run would make the
    // copy fail.
    QFile::remove(partial);
    bool copied = resource.copy(partial);
    resource.close();
    // Saved for the log line below.
    const int copyError = errno;
    if (copied && !QFile::rename(partial, dest)) {
        QFile::remove(partial);
        copied = false;
    }
    if (!copied) {
        QC_LOG("Copy to %s Failed, error = %u", QFile::encodeName(dest).constData(),
               static_cast<unsigned>(copyError));
        failure = {Kind::CopyFailed, dest};
        return false;
    }

    // The registering program can be replaced through the environment. Otherwise "regsvr32" is
    // used as a bare name.
    std::string regsvr = os::trustedEnv("KIVO_REGSVR32");
    if (regsvr.empty())
        regsvr = "regsvr32";
    // "/s" keeps regsvr32 from showing its message boxes.
    const spawn::RunResult run = spawn::runProgram(regsvr, {"/s", QFile::encodeName(dest).toStdString()},
                                                   kRegsvrWaitMs, spawn::OnTimeout::Kill);
    const int ret = run.started && run.exited ? run.exitCode : -1;
    if (ret != 0) {
        QC_LOG("Channel Crash Repair Failed: ret = %d, error = %u", ret, static_cast<unsigned>(errno));
        // An unregistered copy would make the next run report the repair as done.
        QFile::remove(dest);
        // For example "-1" when the program did not run to its end.
        failure = {Kind::RegistrationFailed, QString::number(ret)};
        return false;
    }
    QC_LOG("Channel Crash Repair Ok.");
    return true;
}

} // namespace kivo::repair
