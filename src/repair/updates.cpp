#include "repair/updates.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/machine/osinfo.h"
#include "platform/net/http.h"
#include "platform/os/clock.h"
#include "platform/os/errortext.h"
#include "platform/os/fileaccess.h"
#include "platform/os/foldertree.h"
#include "platform/os/privatefiles.h"
#include "platform/os/safewrite.h"
#include "platform/os/windowstation.h"
#include "repair/installerdigest.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace kivo::repair {

namespace {

constexpr const char* kFlashPath = "/bin/live/install_flashplayer11x32_mssd_aaa_aih.exe";
constexpr int kWaitSliceMs = 200;

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool stopped(const StopFn& stop)
{
    return stop && stop();
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Waits in slices so a stop request is seen; false when the wait failed or was given up.
bool waitForExit(const proc::ProcessHandle& handle, const StopFn& stop)
{
    for (;;) {
        const proc::WaitResult r = handle.wait(kWaitSliceMs);
        if (r == proc::WaitResult::Exited)
            return true;
        if (r == proc::WaitResult::Failed || stopped(stop))
            return false;
    }
}

// Started from its private folder, which is also its working folder.
std::optional<proc::ProcessHandle> startInstaller(const InstallerDownload& download)
{
    return proc::startProcess(download.path, {download.path}, download.folder);
}

// Writes the body straight to the file as it arrives, hashes it, and remembers what the server
// promised.
class FileSink final : public IHttpReqSink
{
public:
    FileSink(std::FILE* file, const StopFn& stop) : m_file(file), m_stop(stop) {}

    bool onResponseStart(int contentLength, int status) override
    {
        m_contentLength = contentLength;
        m_status = status;
        return true;
    }
    bool onData(const unsigned char* data, int count) override
    {
        if (stopped(m_stop) ||
            std::fwrite(data, 1, static_cast<std::size_t>(count), m_file) != std::size_t(count))
            return false;
        m_hash.add(data, static_cast<std::size_t>(count));
        m_received += static_cast<long long>(count);
        return true;
    }
    void onComplete(bool success) override { m_success = success; }
    void onError(int stage, int code) override
    {
        m_success = false;
        m_errorStage = stage;
        m_errorCode = code;
    }

    bool whole() const { return m_success && m_contentLength > 0 && m_received == m_contentLength; }
    long long received() const { return m_received; }
    int contentLength() const { return m_contentLength; }
    int errorStage() const { return m_errorStage; }
    int errorCode() const { return m_errorCode; }
    std::string digest() { return m_hash.hex(); }

private:
    std::FILE* m_file;
    Sha256 m_hash;
    const StopFn& m_stop;
    int m_contentLength = 0;
    int m_status = 0;
    long long m_received = 0;
    bool m_success = false;
    int m_errorStage = -1;
    int m_errorCode = 0;
};

} // namespace

std::string ieInstallerPath(const std::string& osName, int bits, unsigned ieMajor)
{
    if (contains(osName, "XP"))
        return contains(osName, "3") ? "1/6/1/16174D37-73C1-4F76-A305-902E9D32BAC9/IE8-WindowsXP-x86-CHS.exe"
                                     : "4/1/8/418981a4-6ef9-4de6-befc-1a53e886cb62/IE7-WindowsXP-x86-chs.exe";
    if (contains(osName, "Windows 7")) {
        if (bits == 32)
            return ieMajor == 11 ? "F/2/8/F2871AC4-E82B-4636-BB37-A5F2B14C8616/IE11-Windows6.1-x86-zh-cn.exe"
                                 : "4/1/4/4149BFB1-AC27-401D-943F-DA1BBD0537C5/IE10-Windows6.1-x86-zh-cn.exe";
        if (bits == 64)
            return ieMajor == 11 ? "5/6/F/56FD6253-CB53-4E38-94C6-74367DA2AB34/IE11-Windows6.1-x64-zh-cn.exe"
                                 : "3/7/D/37DC542A-AE01-4E4B-99A0-FCFD5F7F19E7/IE10-Windows6.1-x64-zh-cn.exe";
        return {};
    }
    if (contains(osName, "Vista")) {
        if (bits == 32)
            return "E/5/E/E5E6EC34-C908-43F9-B352-1427D5F8C004/IE9-WindowsVista-x86-chs.exe";
        if (bits == 64)
            return "D/C/7/DC735EA7-EB18-4E9B-8B70-CBA8AAD45C87/IE9-WindowsVista-x64-chs.exe";
    }
    return {};
}

std::string ieWizardTitle(const std::string& osName)
{
    return contains(osName, "3") ? "安装 Windows Internet Explorer 8" : "安装 Windows Internet Explorer";
}

bool waitForProcessAndNamesake(const std::string& name, const proc::ProcessHandle& started,
                               const StopFn& stop)
{
    if (!started.isValid() || !waitForExit(started, stop))
        return false;
    auto other = proc::ProcessHandle::open(proc::findProcessIdByName(name));
    if (!other)
        return false;
    return waitForExit(*other, stop);
}

InstallerDownload downloadInstaller(const std::string& url, const std::string& sha256,
                                    const std::string& parent, const StopFn& stop)
{
    InstallerDownload result;
    const std::string name = text::fileNameFromUrl(url);
    if (parent.empty() || name.empty() || name == "." || name == "..")
        return result;
    if (sha256.empty()) {
        QC_LOG("No SHA-256 is known for %s; not downloaded, not started", url.c_str());
        result.refusal = InstallerRefusal::UnknownDigest;
        return result;
    }
    fsutil::makeDirs(parent);
    result.folder = os::makeUniqueFolder(parent, "installer-");
    if (result.folder.empty()) {
        QC_LOG("No private folder for the installer below %s: %s", parent.c_str(),
               os::lastErrorText().c_str());
        return result;
    }
    result.path = result.folder + name;
    std::FILE* file = os::openStream(result.path, os::StreamMode::CreateNew);
    if (!file) {
        QC_LOG("Open %s for the download failed: %s", result.path.c_str(), os::lastErrorText().c_str());
        removeInstaller(result);
        return result;
    }
    FileSink sink(file, stop);
    CHttpReqEngine engine(&sink);
    if (stop)
        engine.setStop(stop);
    bool ok = engine.open() && engine.request(url.c_str(), nullptr, nullptr, 0);
    ok = std::fflush(file) == 0 && ok;
    const bool whole = ok && sink.whole();
    const std::string digest = whole ? sink.digest() : std::string();
    const bool matches = whole && digest == sha256;
    // The right to run is given on the descriptor of the very bytes that were checked.
    const bool runnable = matches && os::makeOwnerExecutable(file);
    ok = std::fclose(file) == 0;
    result.complete = ok && runnable;
    if (!whole) {
        QC_LOG("Download of %s incomplete: %lld of %d bytes (stage %d, code %d); not started", url.c_str(),
               sink.received(), sink.contentLength(), sink.errorStage(), sink.errorCode());
    } else if (!matches) {
        QC_LOG("Installer %s has SHA-256 %s, not the known %s; removed, not started", url.c_str(),
               digest.c_str(), sha256.c_str());
        result.refusal = InstallerRefusal::DigestMismatch;
    } else if (!result.complete) {
        QC_LOG("Installer %s could not be made executable: %s", result.path.c_str(),
               os::lastErrorText().c_str());
    }
    if (!result.complete)
        removeInstaller(result);
    return result;
}

void removeInstaller(InstallerDownload& download)
{
    if (download.folder.empty())
        return;
    if (!os::removeTree(download.folder))
        QC_LOG("The installer folder %s could not be removed", download.folder.c_str());
    download.folder.clear();
}

Updater::Updater(std::string outputFolder, std::string tempFolder)
    : m_outputFolder(fsutil::withSlash(std::move(outputFolder))), m_tempFolder(std::move(tempFolder))
{
    if (!m_tempFolder.empty())
        m_tempFolder = fsutil::withSlash(m_tempFolder);
}

bool Updater::updateKivo(const StopFn& stop)
{
    // Without an installation there is no version DLL to hide and no launcher to run.
    const std::string dir = client::installDirPath();
    if (dir.empty()) {
        QC_LOG("Update Kivo: no installation folder");
        m_kivoFinished = false;
        return false;
    }
    const std::string installDir = fsutil::withSlash(dir);
    const std::string v = installDir + "kivoversion.dll";
    const std::string vx = installDir + "kivoversionX.dll";
    std::error_code ec;
    if (exists(vx))
        fs::remove(vx, ec);
    // Hiding the version DLL makes the launcher treat the installation as outdated.
    fs::rename(v, vx, ec);

    // The launcher stands one folder above the versioned installation folder.
    const std::string parent = fsutil::withSlash(fs::path(dir).parent_path().string());
    const std::string launcher = parent + client::kLauncherProcess;
    auto handle = proc::startProcess(launcher, {launcher, client::kLauncherUpdateSwitch});
    if (!handle)
        QC_LOG("Start %s failed", launcher.c_str());
    m_kivoFinished = handle && waitForProcessAndNamesake(client::kLauncherProcess, *handle, stop);

    // The old DLL goes back only when the launcher brought no new one.
    if (exists(v))
        fs::remove(vx, ec);
    fs::rename(vx, v, ec);
    return m_kivoFinished;
}

InstallerDownload Updater::fetchInstaller(Server server, const std::string& serverPath, const StopFn& stop)
{
    InstallerDownload download =
        downloadInstaller(serverUrl(server, serverPath), installerDigest(serverPath), m_outputFolder, stop);
    m_downloadOk = download.complete;
    if (download.refusal != InstallerRefusal::None) {
        m_refusal = download.refusal;
        m_refusedInstaller = text::fileNameFromUrl(serverPath);
    }
    return download;
}

void Updater::updateIE(const StopFn& stop)
{
    // Each run reports its own result, never an earlier run's.
    m_ieUpdateOk = false;
    m_refusal = InstallerRefusal::None;
    m_refusedInstaller.clear();
    const std::string osName = getOsName();
    std::uint32_t versionMs = 0;
    ieVersion(&versionMs);
    const std::string path = ieInstallerPath(osName, getOsBits(), versionMs >> 16);
    if (path.empty())
        return;

    InstallerDownload download = fetchInstaller(Server::IeDownload, "/download/" + path, stop);
    if (!m_downloadOk)
        return;
    m_downloadOk = false;
    auto installer = startInstaller(download);
    if (!installer) {
        QC_LOG("Start %s failed", download.path.c_str());
        removeInstaller(download);
        return;
    }
    if (contains(osName, "XP")) {
        const WizardResult r = runIeWizard(ieWizardTitle(osName), m_wizard, stop);
        if (r == WizardResult::Done)
            m_ieUpdateOk = true;
        else
            QC_LOG("IE setup wizard not completed (%d)", static_cast<int>(r));
        removeInstaller(download);
        return;
    }
    // Vista and 7: setup's exit code says whether it installed.
    if (waitForExit(*installer, stop)) {
        const int code = installer->exitCode();
        m_ieUpdateOk = code == 0;
        if (!m_ieUpdateOk)
            QC_LOG("IE setup ended with code %d", code);
    }
    removeInstaller(download);
}

void Updater::updateFlash(const StopFn& stop)
{
    m_flashFinished = false; // each run reports its own result
    m_refusal = InstallerRefusal::None;
    m_refusedInstaller.clear();
    InstallerDownload download = fetchInstaller(Server::FlashDownload, kFlashPath, stop);
    if (!m_downloadOk)
        return;
    m_downloadOk = false;
    const std::string name = text::fileNameFromUrl(kFlashPath);
    // A leftover installer directly in the temporary folder is removed first.
    if (!m_tempFolder.empty() && exists(m_tempFolder + name)) {
        std::error_code ec;
        fs::remove_all(m_tempFolder + name, ec);
    }
    auto installer = startInstaller(download);
    if (!installer) {
        QC_LOG("Start %s failed", download.path.c_str());
        removeInstaller(download);
        return;
    }
    m_flashFinished = waitForProcessAndNamesake(name, *installer, stop);
    removeInstaller(download);
}

WizardResult runIeWizard(const std::string& title, const WizardBounds& bounds, const StopFn& stop)
{
    ws::WindowHandle wizard = 0;
    for (int i = 0; i < bounds.searchTries && !wizard; ++i) {
        wizard = ws::findWindow(title);
        if (!wizard && !clock().sleepFor(static_cast<std::uint32_t>(bounds.searchPauseMs), stop))
            return WizardResult::Stopped;
    }
    if (!wizard) {
        QC_LOG("IE setup wizard window not found");
        return WizardResult::NoWindow;
    }

    // Each visible control of the current step is acted on once; a round that finds nothing to do
    // waits for the wizard to show its next page.
    int step = 0;
    int idle = 0;
    while (step < 5) {
        const int before = step;
        for (const ws::WindowInfo& c : ws::enumChildWindows(wizard)) {
            if (!c.visible || step >= 5)
                continue;
            if ((c.id == kWizardNoUpdatesBox && step == 0) || (c.id == kWizardRestartBox && step == 3)) {
                ws::sendMessageTimeout(c.handle, BM_SETCHECK, 0, 0, 5000);
                ++step;
            } else if ((c.id == kWizardNextButton && (step == 1 || step == 4)) ||
                       (c.id == kWizardAgreeButton && step == 2)) {
                ws::sendMessageTimeout(c.parent, WM_COMMAND, static_cast<std::uint64_t>(c.id),
                                       static_cast<std::int64_t>(c.handle), 5000);
                ++step;
            }
        }
        if (step != before) {
            idle = 0;
            continue;
        }
        if (++idle > bounds.stepTries) {
            QC_LOG("IE setup wizard stuck at step %d", step);
            return WizardResult::StepsStuck;
        }
        if (!clock().sleepFor(static_cast<std::uint32_t>(bounds.stepPauseMs), stop))
            return WizardResult::Stopped;
    }

    if (!clock().sleepFor(static_cast<std::uint32_t>(bounds.settleMs), stop))
        return WizardResult::Stopped;
    for (int i = 0; i < bounds.finishTries; ++i) {
        int finished = 0;
        for (const ws::WindowInfo& c : ws::enumChildWindows(wizard))
            if (c.visible && c.id == kWizardFinishText)
                ++finished;
        if (finished > 0) {
            ws::postThreadMessage(wizard, ws::WM_QUIT, 0, 0);
            return WizardResult::Done;
        }
        if (!clock().sleepFor(static_cast<std::uint32_t>(bounds.finishPauseMs), stop))
            return WizardResult::Stopped;
    }
    QC_LOG("IE setup wizard did not finish");
    return WizardResult::NoFinish;
}

} // namespace kivo::repair
