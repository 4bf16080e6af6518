#pragma once
// Program updates: the client through its launcher, Internet Explorer by the installer table (with
// the setup-wizard automation on XP) and the Flash player. Plain code on the caller's thread; the
// worker's slots only word the results.
#include "platform/net/servers.h"
#include "platform/os/process.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kivo::repair {

// True when the running task should give up (its thread is being shut down).
using StopFn = std::function<bool()>;

// The path after "/download/" of the IE installer for a system, or empty when there is none.
// osName is getOsName()'s text (case-sensitive substring tests), bits 32 or 64, ieMajor the
// installed IE's major version.
std::string ieInstallerPath(const std::string& osName, int bits, unsigned ieMajor);
// The top-level window title of the XP setup wizard for a system name.
std::string ieWizardTitle(const std::string& osName);

// The XP wizard's control ids and the messages that drive it.
constexpr int kWizardNoUpdatesBox = 2056; // unchecked at step 0
constexpr int kWizardNextButton = 2027;   // pressed at steps 1 and 4
constexpr int kWizardAgreeButton = 2017;  // pressed at step 2
constexpr int kWizardRestartBox = 2008;   // unchecked at step 3
constexpr int kWizardFinishText = 2029;   // visible once setup is done
constexpr std::uint32_t BM_SETCHECK = 0x00F1;
constexpr std::uint32_t WM_COMMAND = 0x0111;

// Bounds of the wizard automation: the search for its window, each step, and the wait for the end.
struct WizardBounds
{
    int searchTries = 200; // window searches, searchPauseMs apart
    int searchPauseMs = 100;
    int stepTries = 600; // rounds without progress through the wizard, stepPauseMs apart
    int stepPauseMs = 100;
    int settleMs = 15000;   // pause once the wizard has been driven through
    int finishTries = 1200; // looks for the finishing text, finishPauseMs apart
    int finishPauseMs = 1000;
};

enum class WizardResult { Done, NoWindow, StepsStuck, NoFinish, Stopped };
// Drives the setup wizard titled `title` through its five steps and waits for its finishing text;
// on Done the wizard's thread has been asked to quit.
WizardResult runIeWizard(const std::string& title, const WizardBounds& bounds, const StopFn& stop);

// Why a downloaded installer was not started, beside an incomplete download.
enum class InstallerRefusal {
    None,
    UnknownDigest,  // no SHA-256 is known for the installer: not even downloaded
    DigestMismatch, // it arrived whole but is not the installer we know: removed unstarted
};

// The result of an installer download.
struct InstallerDownload
{
    bool complete = false; // arrived whole, its SHA-256 matched and it was made executable
    InstallerRefusal refusal = InstallerRefusal::None;
    std::string folder; // the private folder it lies in; empty once removed (or never made)
    std::string path;   // the file in that folder
};
// GET url into a fresh folder below `parent` that only this user can enter, as a new 0600 file
// named after the URL, 1023 bytes a read, hashed as it arrives. Only a file that arrived whole and
// whose SHA-256 equals `sha256` is made executable (on its descriptor) and reported complete; any
// other is removed with its folder at once, so nothing half-downloaded or foreign is ever started.
// An empty `sha256` refuses the installer without downloading it.
InstallerDownload downloadInstaller(const std::string& url, const std::string& sha256,
                                    const std::string& parent, const StopFn& stop);
// Removes the download's folder with everything in it (after its installer has run).
void removeInstaller(InstallerDownload& download);

// The update steps and their results; each step starts its run with its result unset, so a
// success is never carried over from an earlier run.
class Updater
{
public:
    // outputFolder: below it each installer gets a private folder of its own; tempFolder: the
    // temporary folder itself, where a leftover Flash installer is removed.
    Updater(std::string outputFolder, std::string tempFolder);

    // The client step: hides kivoversion.dll, runs the launcher one folder above the installation
    // with "-forcevelmorspeak" and waits for it, then puts the old DLL back unless a new one came.
    bool updateKivo(const StopFn& stop = {});
    // The IE step. ieUpdateOk is set when the XP wizard automation reached its end, or elsewhere
    // when the installer exited with code 0.
    void updateIE(const StopFn& stop = {});
    // The Flash step.
    void updateFlash(const StopFn& stop = {});

    bool kivoUpdateFinished() const { return m_kivoFinished; }
    bool ieUpdateOk() const { return m_ieUpdateOk; }
    bool flashUpdateFinished() const { return m_flashFinished; }
    bool downloadOk() const { return m_downloadOk; }
    // Why the last IE or Flash step did not start its installer, and the installer's file name.
    InstallerRefusal refusal() const { return m_refusal; }
    const std::string& refusedInstaller() const { return m_refusedInstaller; }
    const std::string& outputFolder() const { return m_outputFolder; }

    // Test seam: shorter wizard bounds.
    void setWizardBounds(const WizardBounds& bounds) { m_wizard = bounds; }

private:
    // Downloads an installer path of a download server; notes a refusal.
    InstallerDownload fetchInstaller(Server server, const std::string& serverPath, const StopFn& stop);

    std::string m_outputFolder;
    std::string m_tempFolder;
    bool m_kivoFinished = false;
    bool m_ieUpdateOk = false;
    bool m_flashFinished = false;
    bool m_downloadOk = false;
    InstallerRefusal m_refusal = InstallerRefusal::None;
    std::string m_refusedInstaller;
    WizardBounds m_wizard;
};

// Waits for a started process and then for a process of the same name, as the launcher and the
// Flash installer hand their work to a second process; false when the start failed, no process of
// that name is left after the first, or `stop` asked to give up.
bool waitForProcessAndNamesake(const std::string& name, const proc::ProcessHandle& started,
                               const StopFn& stop);

} // namespace kivo::repair
