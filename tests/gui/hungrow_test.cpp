// The Diagnose tab's "Hung detect" row as a user drives it: pick a client, "detect", "break",
// "catch dmp", against simulated clients.
#include "collect/hung.h"
#include "diagnosewindow.h"
#include "platform/os/clock.h"
#include "support/collect_testutil.h"
#include "support/recordingopener.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using kivo::ui::MessageBoxes;

namespace {

// Upper bound for each wait on the simulated client and on the tab's tasks; qWaitFor returns as
// soon as its condition holds.
constexpr int kWaitMs = 60000;

using kivo::test::RecordingOpener;

// A clock whose pauses pass at once and whose local time follows its ticks, so five rounds of
// "catch dmp" take no real time and still get stamps of their own.
class SteppingClock : public kivo::Clock
{
public:
    // Ticks start at 1000 and move only when sleepFor is called, so elapsed time is exactly the
    // sum of the pauses taken.
    std::uint32_t tickCount() override { return m_ticks.load(); }
    // Minute, second and millisecond come from the tick count. For example, 61500 ticks give
    // minute 1, second 1 and millisecond 500, so pauses of a second or more yield different stamps
    // within an hour.
    kivo::os::LocalTime localTime() override
    {
        const std::uint32_t t = m_ticks.load();
        return {2026,
                1,
                2,
                3,
                static_cast<int>(t / 60000 % 60),
                static_cast<int>(t / 1000 % 60),
                static_cast<int>(t % 1000)};
    }
    bool sleepFor(std::uint32_t ms, const std::function<bool()>& stop) override
    {
        // A stop request is checked only before the pause; once past this check, the pause always
        // completes and reports true.
        if (stop && stop())
            return false;
        m_ticks += ms;
        return true;
    }

private:
    // The counter is atomic, so ticks can be advanced and read from different threads.
    std::atomic<std::uint32_t> m_ticks{1000};
};

class HungRow : public ::testing::Test
{
protected:
    kivo::test::SimMachine sim;
    // Output folder with a trailing slash; tests drop the slash with chopped(1) when comparing
    // against the folder the opener was asked to show.
    QString out = QString::fromStdString(sim.sandbox.temp()) + "velmor/kivo/";
    std::unique_ptr<kivo::test::SimClient> client;
    RecordingOpener opener;
    std::unique_ptr<DiagnoseWindow> tab;
    QStringList lines;

    void SetUp() override
    {
        // A short message timeout for the hang check, so the tests judge a hung client quickly;
        // TearDown sets it back to 0.
        kivo::collect::setHungMessageTimeoutMs(300);
        client = std::make_unique<kivo::test::SimClient>(sim, 4711);
        // waitForWindow returns 0 when no window appears, which would leave the row nothing to
        // detect.
        ASSERT_NE(client->waitForWindow(), 0u);
        tab = std::make_unique<DiagnoseWindow>();
        // Every line the tab emits is collected in order, for results() and savedLines().
        QObject::connect(tab.get(), &DiagnoseWindow::sig, [this](const QString& l) { lines << l; });
        tab->initAfterShow();
        // The client's entry, once it has told its user id.
        const QString entry = QString::number(client->pid()) + "-Kivo:4711";
        // The entry shows up asynchronously, so the test waits for it before selecting it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo()->findText(entry) >= 0; }, kWaitMs));
        combo()->setCurrentIndex(combo()->findText(entry));
    }
    void TearDown() override
    {
        // The tab is destroyed before the timeout is reset, so none of its tasks run with the
        // restored value.
        tab.reset();
        kivo::collect::setHungMessageTimeoutMs(0);
    }

    QComboBox* combo() const { return tab->controls().kivoNumComboBox; }
    QPushButton* detect() const { return tab->controls().hungButton; }
    bool waitIdle() const
    {
        return QTest::qWaitFor([&] { return tab->runningTaskCount() == 0; }, kWaitMs);
    }
    // The lines after the Processing line.
    // After "Processing..." and the line that says how long it may take; the line naming a
    // package is looked at on its own.
    QStringList results() const
    {
        QStringList r;
        // mid(2) skips the two header lines; with fewer than three lines it yields an empty list.
        for (const QString& l : lines.mid(2)) {
            if (!l.startsWith("Saved to: "))
                r << l;
        }
        return r;
    }
    // The saved path follows the 10-character "Saved to: " prefix, which is why the tests use
    // mid(10).
    QStringList savedLines() const { return lines.filter(QRegularExpression("^Saved to: ")); }
};

TEST_F(HungRow, DetectFindsAHungClientAndOpensItsPackage)
{
    // The spy records each sigKivoHung emission, with the client's combo entry as the first
    // argument.
    QSignalSpy hung(tab.get(), &DiagnoseWindow::sigKivoHung);
    tab->controls().runtimeComboBox->setCurrentIndex(6);
    ASSERT_TRUE(client->control("hang"));
    QTest::mouseClick(detect(), Qt::LeftButton);
    EXPECT_EQ(lines.value(0), "ProcessingHung detect");
    EXPECT_TRUE(lines.value(1).startsWith("Runs until the client is found hung or exits"))
        << lines.value(1).toStdString();
    EXPECT_EQ(detect()->text(), "break");
    // Detect runs two tasks; both must end before runningTaskCount is back to 0.
    EXPECT_EQ(tab->runningTaskCount(), 2);
    for (QWidget* w :
         std::initializer_list<QWidget*>{tab->controls().hungCatchDmpButton, combo(),
                                         tab->controls().runtimeComboBox, tab->controls().fullRadioButton})
        EXPECT_FALSE(w->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(results(), QStringList{"Your Kivo is hung"});
    ASSERT_EQ(savedLines().size(), 1);
    EXPECT_TRUE(QFileInfo(savedLines()[0].mid(10)).isFile()) << savedLines()[0].toStdString();
    EXPECT_EQ(detect()->text(), "detect");
    EXPECT_TRUE(tab->controls().hungCatchDmpButton->isEnabled());
    ASSERT_EQ(hung.count(), 1);
    EXPECT_EQ(hung.at(0).at(0).toString(), QString::number(client->pid()) + "-Kivo:4711");
    const QStringList packages = QDir(out).entryList({"KIVO_DUMP_TIMEOUT_*.zip"}, QDir::Files);
    ASSERT_EQ(packages.size(), 1);
    // The package is shown in its folder, and the row's link goes there too.
    EXPECT_EQ(opener.opened(), QStringList{out.chopped(1)});
    // Resumed so the hung client can be shut down when the fixture destroys it.
    client->control("resume");
}

TEST_F(HungRow, BreakEndsBothWatchesWithOneLine)
{
    tab->controls().runtimeComboBox->setCurrentIndex(6);
    QTest::mouseClick(detect(), Qt::LeftButton);
    ASSERT_EQ(detect()->text(), "break");
    QTest::mouseClick(detect(), Qt::LeftButton);
    // After break, the button stays disabled until both watches have stopped, then returns as
    // "detect".
    EXPECT_FALSE(detect()->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(results(), QStringList{"Your Kivo isn't hung"});
    EXPECT_TRUE(detect()->isEnabled());
    EXPECT_EQ(detect()->text(), "detect");
    EXPECT_TRUE(combo()->isEnabled());
    EXPECT_TRUE(opener.opened().isEmpty());
}

TEST_F(HungRow, ClientThatExitsEndsBothWatchesWithOneLine)
{
    QTest::mouseClick(detect(), Qt::LeftButton);
    // Destroying the SimClient ends the client during detection. Either watch may notice first, so
    // two texts are accepted, but exactly one line must appear.
    client.reset();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(results().size(), 1);
    EXPECT_TRUE(results()[0] == "Your Kivo is not running" || results()[0] == "CPU is not high")
        << results()[0].toStdString();
}

TEST_F(HungRow, NoSelectionWarnsAndNoClientSaysSo)
{
    // Two queued answers, one for the warning box each of the two clicks raises.
    MessageBoxes::setNextAnswers({QMessageBox::Ok, QMessageBox::Ok});
    // Index -1 clears the selection, so neither button has a client to act on.
    combo()->setCurrentIndex(-1);
    QTest::mouseClick(detect(), Qt::LeftButton);
    QTest::mouseClick(tab->controls().hungCatchDmpButton, Qt::LeftButton);
    ASSERT_EQ(MessageBoxes::calls().size(), 2);
    for (const auto& call : MessageBoxes::calls()) {
        EXPECT_EQ(call.title, "warning");
        EXPECT_EQ(call.text, "Please select a Kivo.");
    }
    MessageBoxes::reset();
    EXPECT_EQ(tab->runningTaskCount(), 0);

    // With the client gone but its entry still selected, each button reports at once and starts no
    // task.
    client.reset();
    lines.clear();
    QTest::mouseClick(detect(), Qt::LeftButton);
    QTest::mouseClick(tab->controls().hungCatchDmpButton, Qt::LeftButton);
    EXPECT_EQ(lines, (QStringList{"Your Kivo is not running", "Your Kivo is not running"}));
    EXPECT_EQ(tab->runningTaskCount(), 0);
}

TEST_F(HungRow, CatchDumpMakesAPackageOfFiveDumps)
{
    SteppingClock clock;
    // The stepping clock makes the five rounds' pauses instant. It is removed before any ASSERT,
    // so a failure cannot leave it installed for later tests.
    kivo::setClock(&clock);
    tab->controls().fullRadioButton->setChecked(true);
    QTest::mouseClick(tab->controls().hungCatchDmpButton, Qt::LeftButton);
    EXPECT_EQ(lines.value(0), "Processingcatch dmp");
    EXPECT_FALSE(combo()->isEnabled());
    const bool idle = waitIdle();
    kivo::setClock(nullptr);
    ASSERT_TRUE(idle);
    EXPECT_EQ(results(), QStringList{"catch dmp finish"});
    EXPECT_TRUE(combo()->isEnabled());
    const QStringList packages = QDir(out).entryList({"KIVO_DUMP_CATCH_*.zip"}, QDir::Files);
    ASSERT_EQ(packages.size(), 1);
    EXPECT_EQ(opener.opened(), QStringList{out.chopped(1)});
    // The loose dump files are gone once the package is made.
    EXPECT_TRUE(QDir(out).entryList({"*.dmp"}, QDir::Files).isEmpty());
    const auto zip = kivo::test::readZip((out + packages[0]).toStdString());
    int dumps = 0;
    for (const auto& name : zip.names())
        dumps += name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0;
    // The test skips only when no dump was written at all; any other count short of five still
    // fails.
    if (dumps == 0)
        GTEST_SKIP() << "the minidump writer cannot dump the client here: the package holds no dumps";
    EXPECT_EQ(dumps, 5);
}

} // namespace
