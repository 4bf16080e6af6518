// The Repair tab driven offscreen, with the message-box seam answering every box and dialog.
#include "app/kivotoolmainwindow.h"
#include "diagnose/browserhosts.h"
#include "diagnosewindow.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/os/process.h"
#include "repairwindow.h"
#include "support/sandbox.h"
#include "widgets/messagebox.h"
#include "widgets/showlabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;
using kivo::test::readFile;
using kivo::ui::MessageBoxes;

namespace {

constexpr int kWaitMs = 20000; // a bound against a hang only

// Members are built in declaration order and destroyed in reverse: the sandbox machine exists
// before the window is made and outlives it.
class RepairWindowTest : public ::testing::Test
{
protected:
    // The constructor body runs after every member is built, so the window already exists when the
    // seam gets its empty answer list; the destructor body resets the seam while the window still
    // lives.
    RepairWindowTest() { MessageBoxes::setNextAnswers({}); }
    ~RepairWindowTest() override { MessageBoxes::reset(); }

    kivo::test::SandboxMachine machine;
    RepairWindow window;
    // Bound after the window is built, because it is declared after it; it stays valid for the
    // window's lifetime.
    const kivo::ui::RepairControls& ui = window.controls();
    // Records each sig(QString) emission in order; texts() reads the first argument of each.
    QSignalSpy lines{&window, &RepairWindow::sig};

    QStringList texts() const
    {
        QStringList out;
        for (const QList<QVariant>& args : lines)
            out << args.at(0).toString();
        return out;
    }
    // The text of every box the seam recorded, in the order they were asked.
    QStringList boxTexts() const
    {
        QStringList out;
        for (const MessageBoxes::Call& c : MessageBoxes::calls())
            out << c.text;
        return out;
    }
    // Both paths end in a separator, so relative paths are appended directly.
    std::string data() const { return machine.appData() + "velmor/kivo/"; }
    std::string bak() const { return machine.appData() + "velmor/kivo_bak/"; }
};

TEST_F(RepairWindowTest, MetaObjectKeepsTheDeclaredOrder)
{
    // Pins both the names and the order of the class's own signals and slots: the five signals
    // come first, then the slots. Adding, removing, renaming or moving any of them changes this
    // list.
    const QStringList expected = {"clicked()",
                                  "sig(QString)",
                                  "sigFinish()",
                                  "sigSingleFinish()",
                                  "sigUpdateIE(bool)",
                                  "on_cacheProcess_clicked()",
                                  "on_cacheToFolder_clicked()",
                                  "on_cacheBoxState_changed(int)",
                                  "on_updateBoxState_changed(int)",
                                  "on_browserBoxState_changed(int)",
                                  "on_hostBoxState_changed(int)",
                                  "on_allCheckBox_clicked()",
                                  "on_catchBox_clicked()",
                                  "on_updateButton_clicked()",
                                  "on_updateToFolder_clicked()",
                                  "on_browserButton_clicked()",
                                  "on_hostButton_clicked()",
                                  "on_crashButton_clicked()",
                                  "on_hungButton_clicked()",
                                  "on_onekeyRepair_clicked()",
                                  "finishSingleTask()",
                                  "finishAllTask()",
                                  "begeinTask(int)",
                                  "showResult(QString)",
                                  "on_setKivoUpdateChkBox()",
                                  "on_setRestoreBrowserChkBox()",
                                  "on_setHostChkBox()",
                                  "on_setKillKivoBrowserChkBox(QString)"};
    const QMetaObject& mo = RepairWindow::staticMetaObject;
    QStringList actual;
    // Starting at methodOffset skips every method inherited from the base classes. The first index
    // read is therefore the class's own first entry, "clicked()".
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        actual << QString::fromLatin1(mo.method(i).methodSignature());
    EXPECT_EQ(actual, expected);
}

TEST_F(RepairWindowTest, InitialStateAndFixedSizes)
{
    EXPECT_TRUE(ui.backupRadio->isChecked());
    EXPECT_EQ(ui.typeCombo->count(), 3);
    EXPECT_EQ(ui.typeCombo->currentIndex(), 0);
    EXPECT_TRUE(ui.updateKivoBox->isChecked());
    // The one-key button stays off because no counted group box is checked yet, as the select-all
    // test shows with groupCount 0.
    EXPECT_FALSE(ui.onekeyButton->isEnabled());
    EXPECT_EQ(ui.progressBar->value(), 0);
    EXPECT_EQ(ui.backupRadio->size(), QSize(110, 24));
    EXPECT_EQ(ui.restoreRadio->size(), QSize(50, 24));
    EXPECT_EQ(ui.deleteRadio->size(), QSize(50, 24));
    EXPECT_EQ(ui.deleteBackupRadio->size(), QSize(80, 24));
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui.processButton, ui.cacheBox, ui.typeCombo, ui.typeLabel,
                                         ui.statusLabel, ui.hungToFolder, ui.onekeyButton})
        EXPECT_EQ(w->size(), QSize(80, 24)) << w->objectName().toStdString();
    // Only one of the four cache actions can be chosen at a time.
    EXPECT_TRUE(ui.cacheActions->exclusive());
}

// Every caption the user sees (the Chinese catalogue installed) fits its control unelided, and the
// tab fits the 750-pixel main window.
TEST(RepairWindowLayout, CaptionsFitAndTheTabFitsTheWindow)
{
    // Built before the main window so the window and its tabs see the sandbox machine.
    kivo::test::SandboxMachine machine;
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
    QCoreApplication::installTranslator(&translator);
    {
        KivotoolMainWindow main;
        // The main window is sized 750 by 562. Only the width is checked below; the window may
        // grow wider for its other tab.
        main.resize(750, 562);
        main.show();
        RepairWindow* tab = main.repairWindow();
        main.tabWidget()->setCurrentWidget(tab);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        // The room the tab has in a window of 750 pixels (the window may have grown for the other tab).
        EXPECT_LE(tab->minimumSizeHint().width(), 750 - (main.width() - tab->width()));
        // Proves the Chinese catalogue is in effect before any width is measured.
        EXPECT_EQ(tab->controls().cacheBox->text(), QString::fromUtf8("缓存管理"));

        // Each button's text must fit the width left for it. A check or radio box loses its
        // indicator and label spacing: with a 13-pixel indicator and 6-pixel spacing, an 80-pixel
        // box leaves 61. A push button loses its margin on both sides.
        for (QAbstractButton* b : tab->findChildren<QAbstractButton*>()) {
            const QFontMetrics fm(b->font());
            int room = b->width();
            if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
                const bool check = qobject_cast<QCheckBox*>(b);
                room -=
                    b->style()->pixelMetric(
                        check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, b) +
                    b->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing
                                                  : QStyle::PM_RadioButtonLabelSpacing,
                                            nullptr, b);
            } else {
                room -= 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            }
            EXPECT_LE(fm.horizontalAdvance(b->text()), room) << b->objectName().toStdString();
        }
        // A ShowLabel is measured by linkText() rather than text(). Every label is compared with
        // its contents rectangle, which excludes the frame and margins.
        for (QLabel* l : tab->findChildren<QLabel*>()) {
            const auto* link = qobject_cast<ShowLabel*>(l);
            const QString text = link ? link->linkText() : l->text();
            EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(text), l->contentsRect().width())
                << l->objectName().toStdString();
        }
        // The scroll bar extent stands in for the drop-down arrow's width, so each item must fit
        // in the width left beside it.
        for (int i = 0; i < tab->controls().typeCombo->count(); ++i) {
            const QComboBox* combo = tab->controls().typeCombo;
            const int arrow = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
            EXPECT_LE(QFontMetrics(combo->font()).horizontalAdvance(combo->itemText(i)),
                      combo->width() - arrow)
                << i;
        }
    }
    // Removed after the block has destroyed the window, so no later test runs with this catalogue.
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(RepairWindowTest, SelectAllFollowsTheFourCountedGroupBoxes)
{
    // Only these four boxes feed groupCount and the select-all state.
    QCheckBox* counted[] = {ui.cacheBox, ui.updateBox, ui.browserBox, ui.hostBox};
    for (int i = 0; i < 4; ++i) {
        counted[i]->setChecked(true);
        // Each checked box raises the count by one: 1, 2, 3, 4. Any count above zero enables the
        // one-key button.
        EXPECT_EQ(window.groupCount(), i + 1);
        EXPECT_TRUE(ui.onekeyButton->isEnabled());
        // Select-all turns on only when the fourth box, i == 3, is checked.
        EXPECT_EQ(ui.allCheckBox->isChecked(), i == 3) << i;
    }
    // The crash and hung boxes are not counted.
    ui.crashBox->setChecked(true);
    ui.hungBox->setChecked(true);
    // Still 4 after the crash and hung boxes are checked.
    EXPECT_EQ(window.groupCount(), 4);
    // Unchecking any one of the four clears select-all, and checking it again restores select-all.
    for (QCheckBox* box : counted) {
        box->setChecked(false);
        EXPECT_FALSE(ui.allCheckBox->isChecked());
        box->setChecked(true);
        EXPECT_TRUE(ui.allCheckBox->isChecked());
    }
    for (QCheckBox* box : counted)
        box->setChecked(false);
    // With all four unchecked the count drops back to 0 and the one-key button goes off.
    EXPECT_EQ(window.groupCount(), 0);
    EXPECT_FALSE(ui.onekeyButton->isEnabled());
    EXPECT_TRUE(MessageBoxes::calls().isEmpty()); // set, not clicked: no warning
}

TEST_F(RepairWindowTest, SelectAllChecksCacheUpdateAndCloseClientOnly)
{
    // A real click, unlike setChecked above, goes through the select-all handler.
    QTest::mouseClick(ui.allCheckBox, Qt::LeftButton);
    EXPECT_TRUE(ui.cacheBox->isChecked());
    EXPECT_TRUE(ui.updateBox->isChecked());
    EXPECT_TRUE(ui.closeKivoBox->isChecked());
    // The browser and host groups are left as they were.
    EXPECT_FALSE(ui.browserBox->isChecked());
    EXPECT_FALSE(ui.hostBox->isChecked());
    EXPECT_TRUE(ui.allCheckBox->isChecked()); // as clicked, though two of four are counted
    // Two of the four counted boxes, cache and update, are checked.
    EXPECT_EQ(window.groupCount(), 2);
}

TEST_F(RepairWindowTest, CheckingTheCacheBoxAsksOnceAndCancelUnchecksIt)
{
    // The first check is answered Cancel and the second Ok. Unchecking consumes no answer.
    MessageBoxes::setNextAnswers({QMessageBox::Cancel, QMessageBox::Ok});
    QTest::mouseClick(ui.cacheBox, Qt::LeftButton);
    // After Cancel the cache box goes back to unchecked, and the close-client box is not ticked.
    EXPECT_FALSE(ui.cacheBox->isChecked());
    EXPECT_FALSE(ui.closeKivoBox->isChecked());
    QTest::mouseClick(ui.cacheBox, Qt::LeftButton);
    // After Ok both boxes are checked: confirming the cache step also ticks the close-client box.
    EXPECT_TRUE(ui.cacheBox->isChecked());
    EXPECT_TRUE(ui.closeKivoBox->isChecked());
    QTest::mouseClick(ui.cacheBox, Qt::LeftButton); // unchecking asks nothing
    // Exactly two boxes: one per checking click.
    ASSERT_EQ(MessageBoxes::calls().size(), 2);
    EXPECT_EQ(MessageBoxes::calls().at(0).title, "confirm you choose");
    EXPECT_EQ(MessageBoxes::calls().at(0).text, "Do not always backup and restore files, confirm this time?");
}

TEST_F(RepairWindowTest, RepairsWithoutTheirItemAreRefused)
{
    // Each of these four repairs is pressed with none of its item boxes ticked.
    for (QPushButton* button : {ui.browserButton, ui.hostButton, ui.crashButton, ui.hungButton})
        QTest::mouseClick(button, Qt::LeftButton);
    // The update item is checked when the tab starts, so it is cleared here to leave the update
    // row with nothing chosen.
    ui.updateKivoBox->setChecked(false);
    QTest::mouseClick(ui.updateButton, Qt::LeftButton);
    // Four identical refusals in button order, then the update row's own wording.
    EXPECT_EQ(boxTexts(), QStringList(4, "Please select at least one item to repair!")
                              << "Please select at least one item to update!");
    // A refused press emits no line, starts no worker and leaves the update button enabled.
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_FALSE(window.isSingleRunning());
    EXPECT_TRUE(ui.updateButton->isEnabled());
}

// "Select all" then "One key repair" twice, with the client writing a log in between: the second
// run keeps the first backup whole and says so, asks nothing, and earns no progress for a backup
// it did not make.
TEST_F(RepairWindowTest, OneKeyRepairTwiceKeepsTheFirstBackup)
{
    // The client's data folder inside the sandbox, built with the machine's user name.
    const std::string rel = "Users/" + kivo::Machine::instance().userName() + "/AppData/Roaming/velmor/kivo/";
    machine.writeFile(rel + "mainframe/account.xml", "<accounts/>");
    machine.writeFile(rel + "imgroup/1/smiles/a.gif", "a");
    QTest::mouseClick(ui.allCheckBox, Qt::LeftButton);
    // Select-all also ticks update; clearing it leaves the cache backup as the only counted step.
    ui.updateBox->setChecked(false); // the cache step alone
    const QString kept = "An earlier backup exists and was kept; nothing was backed up this time";
    struct Run
    {
        QString line;
        int progress;
    };
    // First run: a backup is made, earning the full 100. Second run: the kept backup earns 0.
    for (const Run& run : {Run{"Backup OK", 100}, Run{kept, 0}}) {
        SCOPED_TRACE(run.line.toStdString());
        lines.clear();
        QTest::mouseClick(ui.onekeyButton, Qt::LeftButton);
        // One-key runs on a worker, so the test waits until the run reports it is over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isOneKeyRunning(); }, kWaitMs));
        EXPECT_EQ(texts(), (QStringList{"Processingcache manager", run.line}));
        EXPECT_EQ(ui.progressBar->value(), run.progress);
        // Written after each run, so the log from the first run's end must stay out of the backup
        // that already exists.
        machine.writeFile(rel + "log/kivo.log", "the client started again");
    }
    EXPECT_EQ(readFile(bak() + "mainframe/account.xml"), "<accounts/>");
    EXPECT_EQ(readFile(bak() + "imgroup/1/smiles/a.gif"), "a");
    // The second run did not copy the new log into the backup.
    EXPECT_FALSE(fs::exists(bak() + "log/kivo.log"));
    EXPECT_EQ(readFile(data() + "log/kivo.log"), "the client started again");
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
}

// With delete (or restore, or delete backup) chosen, one-key repair asks once when it starts:
// "no" deletes nothing and earns no progress; "yes" deletes without a second question.
TEST_F(RepairWindowTest, OneKeyDeleteIsConfirmedOnceAtTheStart)
{
    // Relative to the sandbox root and shared by the live folder, kivo/, and the backup,
    // kivo_bak/.
    const std::string rel = "Users/" + kivo::Machine::instance().userName() + "/AppData/Roaming/velmor/";
    QTest::mouseClick(ui.allCheckBox, Qt::LeftButton);
    ui.updateBox->setChecked(false);
    struct Case
    {
        QRadioButton* radio;
        const char* folder; // what the operation removes
        QMessageBox::StandardButton answer;
        const char* line;
        int progress;
    };
    // Each radio is tried with Cancel and then Ok. Cancel leaves the file and 0 progress; Ok
    // removes it and gives 100.
    const Case cases[] = {{ui.deleteRadio, "kivo/", QMessageBox::Cancel, "Cancle", 0},
                          {ui.deleteRadio, "kivo/", QMessageBox::Ok, "Cleanup OK", 100},
                          {ui.deleteBackupRadio, "kivo_bak/", QMessageBox::Cancel, "Cancle", 0},
                          {ui.deleteBackupRadio, "kivo_bak/", QMessageBox::Ok, "Cleanup OK", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The file is written again before every case, so each case starts with something to
        // remove.
        machine.writeFile(rel + c.folder + "a.txt", "a");
        c.radio->setChecked(true);
        lines.clear();
        // Resetting the seam for each case makes the count below refer to this run alone.
        MessageBoxes::reset();
        MessageBoxes::setNextAnswers({c.answer});
        QTest::mouseClick(ui.onekeyButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isOneKeyRunning(); }, kWaitMs));
        EXPECT_EQ(texts(), (QStringList{"Processingcache manager", c.line}));
        ASSERT_EQ(MessageBoxes::calls().size(), 1);
        EXPECT_EQ(MessageBoxes::calls().at(0).title, "Confirm");
        // The file survives only when the answer was not Ok.
        EXPECT_EQ(fs::exists(machine.appData() + "velmor/" + c.folder + "a.txt"),
                  c.answer != QMessageBox::Ok);
        // The third case expects 0 after the second left 100, so each one-key run starts the bar
        // over.
        EXPECT_EQ(ui.progressBar->value(), c.progress);
    }
}

// A cache step that fails (nothing to back up) earns no share of the one-key bar; the credit comes
// with the same finish that ends the run.
TEST_F(RepairWindowTest, OneKeyCacheFailureEarnsNoProgress)
{
    QTest::mouseClick(ui.allCheckBox, Qt::LeftButton);
    ui.updateBox->setChecked(false);
    // Without a data folder there is nothing to back up, so the step fails.
    QTest::mouseClick(ui.onekeyButton, Qt::LeftButton); // no data folder
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isOneKeyRunning(); }, kWaitMs));
    EXPECT_EQ(texts(), (QStringList{"Processingcache manager", "Backup Failed"}));
    // The bar stays at 0 because the only step failed.
    EXPECT_EQ(ui.progressBar->value(), 0);
}

TEST_F(RepairWindowTest, OneKeyWithNothingCountedIsRefused)
{
    ui.closeKivoBox->setChecked(true);
    // The browser group is ticked without its restore item, so the run has no step to take.
    ui.browserBox->setChecked(true); // the group without its item counts nothing
    QTest::mouseClick(ui.onekeyButton, Qt::LeftButton);
    EXPECT_EQ(boxTexts(), QStringList{"Please select at least one item to process!"});
    EXPECT_FALSE(window.isOneKeyRunning());
    // The button stays enabled, yet the press is refused and no run starts.
    EXPECT_TRUE(ui.onekeyButton->isEnabled());
}

TEST_F(RepairWindowTest, HostRepairRewritesHostsAndPreselectedBoxesComeFromTheDiagnoseTab)
{
    // A hosts file with localhost and one foreign entry.
    machine.writeFile("Windows/System32/drivers/etc/hosts",
                      "127.0.0.1 localhost\n10.0.0.1 www.kivo.example\n");
    // Called directly, as the Diagnose tab's signal would call it. It ticks the restore item but
    // not the group box, and the repair button runs on the item alone.
    window.on_setHostChkBox();
    EXPECT_TRUE(ui.restoreHostBox->isChecked());
    EXPECT_FALSE(ui.hostBox->isChecked());
    QTest::mouseClick(ui.hostButton, Qt::LeftButton);
    // Running right after the click, so the repair happens on a worker.
    EXPECT_TRUE(window.isSingleRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isSingleRunning(); }, kWaitMs));
    EXPECT_EQ(texts(), (QStringList{"ProcessingRestore default host", "Restore Host succeed",
                                    "Checked again: your hosts is OK"}));
    // The foreign entry is commented out with a leading '#' and localhost is kept unchanged.
    EXPECT_EQ(readFile(kivo::Machine::instance().hostsFile()),
              "127.0.0.1 localhost\n#10.0.0.1 www.kivo.example\n");
}

TEST_F(RepairWindowTest, WhileASingleRepairRunsOneKeyOnlySaysSo)
{
    // An Internet Explorer executable exists, so the restored browser setting points at a real
    // file and the check afterwards can pass.
    machine.writeFile("Program Files/Internet Explorer/iexplore.exe", "ie");
    machine.setRegistry(kivo::diag::kHttpCommandKey, "", "\"C:\\Gone\\gone.exe\" \"%1\"");
    window.on_setRestoreBrowserChkBox();
    ui.browserBox->setChecked(true);
    QTest::mouseClick(ui.browserButton, Qt::LeftButton);
    window.on_onekeyRepair_clicked(); // the worker's end is still queued
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isSingleRunning(); }, kWaitMs));
    // The refusal line comes between the repair's start and its result, because the single repair
    // was still running.
    EXPECT_EQ(texts(),
              (QStringList{"ProcessingRestore default browser", "Single run is doing, please wait for finish",
                           "Restore Browser succeed", "Checked again: your browser is ok"}));
    // The setting now names Internet Explorer under Program Files.
    EXPECT_EQ(kivo::registry::readString(kivo::diag::kHttpCommandKey, ""),
              "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" \"%1\"");
}

// Written is not repaired: with no Internet Explorer where the new setting points, the browser
// check still fails after the write, and the repair says so and why.
TEST_F(RepairWindowTest, BrowserRestoreReportsTheCheckAfterWriting)
{
    // No Internet Explorer file is written here, unlike the test above.
    machine.setRegistry(kivo::diag::kHttpCommandKey, "", "\"C:\\Gone\\gone.exe\" \"%1\"");
    window.on_setRestoreBrowserChkBox();
    QTest::mouseClick(ui.browserButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isSingleRunning(); }, kWaitMs));
    // Four lines: the start, the failure, the reason, and the check made after the write.
    EXPECT_EQ(texts(),
              (QStringList{"ProcessingRestore default browser", "Restore Browser failed",
                           "Internet Explorer, which the browser setting now names, is not installed",
                           "Checked again: your browser still has an error"}));
}

TEST_F(RepairWindowTest, CacheProcessAsksConfirmsAndReports)
{
    machine.writeFile("Users/" + kivo::Machine::instance().userName() + "/AppData/Roaming/velmor/kivo/a.txt",
                      "a");
    // Backup refused, then confirmed; then restore "account" without an account in the backup,
    // which has nothing to bring back and so cannot fail.
    MessageBoxes::setNextAnswers({QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok});
    // First press: backup answered Cancel.
    QTest::mouseClick(ui.processButton, Qt::LeftButton);
    EXPECT_EQ(ui.progressBar->value(), 100);
    // Second press: backup answered Ok.
    QTest::mouseClick(ui.processButton, Qt::LeftButton);
    EXPECT_EQ(readFile(bak() + "a.txt"), "a");
    ui.restoreRadio->setChecked(true);
    // Type 1 is the account restore.
    ui.typeCombo->setCurrentIndex(1);
    QTest::mouseClick(ui.processButton, Qt::LeftButton);
    EXPECT_EQ(texts(), (QStringList{"Processingcache manager", "Cancle", "Processingcache manager",
                                    "Backup OK", "Processingcache manager", "Restore OK"}));
    // Three boxes, one per press. The restore raises no second "cover it?" warning here, unlike
    // the restores over existing data in the next test, which answer two.
    ASSERT_EQ(MessageBoxes::calls().size(), 3);
    EXPECT_EQ(MessageBoxes::calls().at(0).title, "Confirm");
    EXPECT_EQ(MessageBoxes::calls().at(0).text, "Do you confirm to backup, you may lose your information!");
    EXPECT_EQ(MessageBoxes::calls().at(2).text, "Do you confirm to restore, you may lose your information!");
    EXPECT_FALSE(window.isSingleRunning());

    // Restore "all" brings the data folder back exactly.
    ui.typeCombo->setCurrentIndex(0);
    MessageBoxes::setNextAnswers({QMessageBox::Ok});
    // One Ok suffices for the restore of all types.
    QTest::mouseClick(ui.processButton, Qt::LeftButton);
    EXPECT_EQ(texts().last(), "Restore OK");
    EXPECT_EQ(readFile(data() + "a.txt"), "a");
    // Afterwards the data folder holds the file again and the backup folder is gone.
    EXPECT_FALSE(fs::exists(bak()));
}

// The partial restores and both deletes through the process button: each confirmed in its dialogs,
// each touching only what it names.
TEST_F(RepairWindowTest, PartialRestoresAndDeletesThroughTheProcessButton)
{
    const std::string rel = "Users/" + kivo::Machine::instance().userName() + "/AppData/Roaming/velmor/";
    // Live and backup copies share relative paths but differ in content, so every later check can
    // tell which one is present.
    for (const auto& [path, content] :
         std::map<std::string, std::string>{{"kivo/mainframe/account/1/u.dat", "current user"},
                                            {"kivo/imgroup/100/smiles/a.gif", "current a"},
                                            {"kivo/imgroup/100/info.dat", "current info"},
                                            {"kivo/log/k.log", "current log"},
                                            {"kivo_bak/mainframe/account/1/u.dat", "saved user"},
                                            {"kivo_bak/mainframe/account.xml", "<saved/>"},
                                            {"kivo_bak/imgroup/100/smiles/a.gif", "saved a"},
                                            {"kivo_bak/imgroup/100/info.dat", "saved info"}})
        machine.writeFile(rel + path, content);
    struct Step
    {
        QRadioButton* radio;
        int type;
        int answers; // the confirmation, and for a restore over data the "cover it?" warning
        const char* line;
        // Only the paths listed are checked for each step.
        std::map<std::string, std::string> after; // data-relative path -> content ("" = gone)
    };
    // Type 2 brings back the smiles file but not info.dat beside it, and leaves the account
    // untouched. Type 1 brings back the account files but not the log. Delete with type 0 then
    // removes the data folder, and delete backup removes the backup folder.
    const Step steps[] = {
        {ui.restoreRadio,
         2,
         2,
         "Restore OK",
         {{"imgroup/100/smiles/a.gif", "saved a"},
          {"imgroup/100/info.dat", "current info"},
          {"mainframe/account/1/u.dat", "current user"}}},
        {ui.restoreRadio,
         1,
         2,
         "Restore OK",
         {{"mainframe/account/1/u.dat", "saved user"},
          {"mainframe/account.xml", "<saved/>"},
          {"log/k.log", "current log"}}},
        {ui.deleteRadio, 0, 1, "Cleanup OK", {{"log/k.log", ""}}},
        {ui.deleteBackupRadio, 0, 1, "Cleanup OK", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line + std::to_string(step.type));
        step.radio->setChecked(true);
        ui.typeCombo->setCurrentIndex(step.type);
        // step.answers Ok answers, one per box that step raises.
        MessageBoxes::setNextAnswers(QList<MessageBoxes::Answer>(step.answers, QMessageBox::Ok));
        QTest::mouseClick(ui.processButton, Qt::LeftButton);
        EXPECT_EQ(texts().last(), step.line);
        for (const auto& [path, content] : step.after) {
            if (content.empty()) {
                EXPECT_FALSE(fs::exists(data() + path)) << path;
            } else {
                EXPECT_EQ(readFile(data() + path), content) << path;
            }
        }
        // Every confirmed step leaves the bar at 100.
        EXPECT_EQ(ui.progressBar->value(), 100);
    }
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(bak()));
    // 2 + 2 + 1 + 1 = 6 boxes over the four steps.
    EXPECT_EQ(MessageBoxes::calls().size(), 6);
}

TEST_F(RepairWindowTest, RunningClientCancelsTheCacheProcess)
{
    // A process named like the client: the running-client dialog comes and is cancelled.
    const std::string exe = machine.path("Program Files/fake/Kivo.exe");
    fs::create_directories(fs::path(exe).parent_path());
    // Whichever sleep binary the system has; 300 seconds outlasts the test.
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", exe);
    auto handle = kivo::proc::startProcess(exe, {exe, "300"});
    ASSERT_TRUE(handle);
    // The dialog depends on the process being seen, so the test waits for it first.
    ASSERT_TRUE(QTest::qWaitFor([] { return kivo::client::isClientRunning(); }, kWaitMs));
    MessageBoxes::setNextAnswers({QMessageBox::Cancel});
    QTest::mouseClick(ui.processButton, Qt::LeftButton);
    // The copy is ended before the checks, so a failing assertion below does not leave it running.
    handle->terminate(0);
    handle->wait(kWaitMs);
    EXPECT_EQ(texts(), (QStringList{"Processingcache manager", "Cancled cache process"}));
    ASSERT_EQ(MessageBoxes::calls().size(), 1);
    EXPECT_EQ(MessageBoxes::calls().at(0).text, "Please shut down your program and try again!");
    // A cancelled cache process earns no progress, and the process button is enabled again.
    EXPECT_EQ(ui.progressBar->value(), 0);
    EXPECT_TRUE(ui.processButton->isEnabled());
}

TEST(RepairWindowWiring, DiagnoseFindingsTickTheRepairs)
{
    kivo::test::SandboxMachine machine;
    KivotoolMainWindow main;
    RepairWindow* repair = main.repairWindow();
    DiagnoseWindow* diagnose = main.diagnoseWindow();
    // Each signal ticks its own repair item, and the hung finding also stores its text as the
    // target.
    emit diagnose->sigBrowserNotOk();
    emit diagnose->sigHostNotOk();
    emit diagnose->sigFileNotComplete();
    emit diagnose->sigKivoHung(QStringLiteral("4321-Kivo:777"));
    EXPECT_TRUE(repair->controls().restoreBrowserBox->isChecked());
    EXPECT_TRUE(repair->controls().restoreHostBox->isChecked());
    EXPECT_TRUE(repair->controls().updateKivoBox->isChecked());
    EXPECT_TRUE(repair->controls().killBrowserBox->isChecked());
    EXPECT_EQ(repair->hungTarget(), "4321-Kivo:777");
    // The browser finding ticks the restore item but not its group box.
    EXPECT_FALSE(repair->controls().browserBox->isChecked());
}

} // namespace
