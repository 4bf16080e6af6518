// The "client still runs" question against real processes named like the client, each test on
// its own sandbox machine so only the processes it starts are seen.
#include "platform/client/kivoclient.h"
#include "platform/os/process.h"
#include "support/sandbox.h"
#include "widgets/runningdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;
using kivo::proc::ProcessHandle;
using kivo::proc::WaitResult;

namespace {

// Also bounds the polling in startFake and each wait on a process the tests expect to end.
constexpr int kWaitMs = 10000; // only a bound against a hang; a healthy run ends at once

class RunningDialogTest : public ::testing::Test
{
protected:
    // The body runs before any member is destroyed, so every fake is stopped and waited for while
    // the sandbox machine still exists.
    ~RunningDialogTest() override
    {
        for (ProcessHandle& p : m_started) {
            p.terminate(0);
            p.wait(kWaitMs);
        }
    }

    // Starts a sleeping process whose executable is named `name`; returns its index in m_started.
    size_t startFake(const std::string& name)
    {
        // Each fake gets a folder named by its index, so two fakes can share one file name: two
        // "Kivo.exe" fakes land in fake0/Kivo.exe and fake1/Kivo.exe.
        const std::string dir = m_machine.path("Program Files/fake" + std::to_string(m_started.size()) + "/");
        fs::create_directories(dir);
        const std::string exe = dir + name;
        // The process takes its name from the copy's file name, so a copy of the system sleep
        // program stands in for any process name the tests need.
        fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", exe);
        fs::permissions(exe, fs::perms::owner_all);
        // argv[0] is the copy's path, and "300" keeps it sleeping for 300 seconds, far longer than
        // any test, so only the destructor or the dialog ends it.
        auto handle = kivo::proc::startProcess(exe, {exe, "300"});
        EXPECT_TRUE(handle.has_value()) << exe;
        if (handle) {
            // The child shows its new name only once exec has happened; wait for that.
            const int pid = handle->pid();
            // The pid is read before the handle is moved, and the handle is stored before the
            // wait, so teardown still ends the process if the wait below fails.
            m_started.push_back(std::move(*handle));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    // A failed snapshot counts as "not yet" and is polled again until kWaitMs runs
                    // out.
                    auto snap = kivo::proc::processSnapshot();
                    if (!snap)
                        return false;
                    for (const auto& e : *snap)
                        if (e.pid == pid && e.exeName == name)
                            return true;
                    return false;
                },
                kWaitMs))
                << name;
        }
        return m_started.size() - 1;
    }

    // The zero-delay timer runs the action inside exec()'s modal event loop, once the dialog is
    // open. Called directly instead, the clicks would reach a dialog that is not yet shown and
    // exec() would then block. The return value is the dialog's result code.
    int runWith(RunningDialog& dialog, std::function<void()> action)
    {
        QTimer::singleShot(0, &dialog, std::move(action));
        return dialog.exec();
    }

    // A failing ASSERT_NE returns only from this helper, so the calling test goes on but is marked
    // failed.
    static void click(QWidget& dialog, const char* name)
    {
        auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Each fixture has its own sandbox machine, so the client check sees only the processes this
    // test started.
    kivo::test::SandboxMachine m_machine;
    std::vector<ProcessHandle> m_started;
};

TEST_F(RunningDialogTest, ShowsItsQuestion)
{
    RunningDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label"))->text(),
              QStringLiteral("Please shut down your program and try again!"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("retryButton"))->text(), QStringLiteral("Retry"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("forceButton"))->text(),
              QStringLiteral("Forced to shut down"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("cancleButton"))->text(),
              QStringLiteral("Cancle"));
}

TEST_F(RunningDialogTest, RetryWhileTheClientRunsStaysOpenAndLeavesItRunning)
{
    const size_t client = startFake("Kivo.exe");
    ASSERT_EQ(m_started.size(), 1u);
    // Client detection must see the fake before the dialog is exercised, or the Retry result below
    // would show nothing.
    ASSERT_TRUE(kivo::client::isClientRunning());

    RunningDialog dialog;
    bool openAfterRetry = false;
    // Visibility is read right after Retry. The action then closes the dialog itself, because
    // otherwise exec() would never return. Closing yields 0.
    const int result = runWith(dialog, [&] {
        click(dialog, "retryButton");
        openAfterRetry = dialog.isVisible();
        dialog.close();
    });
    EXPECT_TRUE(openAfterRetry);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(m_started[client].hasExited());
}

TEST_F(RunningDialogTest, RetryWithoutClientAgrees)
{
    // No fake is started in this sandbox, so no client may be found.
    ASSERT_FALSE(kivo::client::isClientRunning());
    RunningDialog dialog;
    EXPECT_EQ(runWith(dialog, [&] { click(dialog, "retryButton"); }), 1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(RunningDialogTest, ForceEndsEveryProcessNamedExactlyKivoExe)
{
    const size_t first = startFake("Kivo.exe");
    const size_t second = startFake("Kivo.exe");
    // The lower-case name and the longer name must both survive, so names match exactly and in
    // full.
    const size_t otherCase = startFake("kivo.exe");
    const size_t longer = startFake("Kivo.exe.bak");
    ASSERT_EQ(m_started.size(), 4u);

    RunningDialog dialog;
    EXPECT_EQ(runWith(dialog, [&] { click(dialog, "forceButton"); }), 1);
    // wait is used rather than hasExited because the forced end may take effect after exec()
    // returns.
    EXPECT_EQ(m_started[first].wait(kWaitMs), WaitResult::Exited);
    EXPECT_EQ(m_started[second].wait(kWaitMs), WaitResult::Exited);
    EXPECT_FALSE(m_started[otherCase].hasExited());
    EXPECT_FALSE(m_started[longer].hasExited());
}

TEST_F(RunningDialogTest, ForceWithoutClientStillAgrees)
{
    RunningDialog dialog;
    // Forcing with nothing to end still returns 1.
    EXPECT_EQ(runWith(dialog, [&] { click(dialog, "forceButton"); }), 1);
}

TEST_F(RunningDialogTest, CancleLeavesTheClientAndYieldsZero)
{
    const size_t client = startFake("Kivo.exe");
    ASSERT_EQ(m_started.size(), 1u);
    RunningDialog dialog;
    EXPECT_EQ(runWith(dialog, [&] { click(dialog, "cancleButton"); }), 0);
    EXPECT_FALSE(m_started[client].hasExited());
}

} // namespace
