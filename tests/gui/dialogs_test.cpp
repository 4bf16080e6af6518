// The question dialogs: result convention, texts, and the provider box's copy link.
#include "widgets/dialogs.h"
#include "widgets/runningdialog.h"
#include "widgets/showlabel.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace {

using Factory = std::function<std::unique_ptr<QModalDialog>(QWidget*)>;

// Pairs a readable case name with a factory, so each parametrized test builds a fresh dialog under
// whatever parent it chooses.
struct DialogCase
{
    const char* name;
    Factory make;
};

// googletest uses this overload to print a case by its name in test output, instead of dumping the
// struct with its std::function.
void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

// The button cases below pick these factories by index, so reordering this array changes which
// dialog those cases build.
const DialogCase kDialogs[] = {
    {"Confirm", [](QWidget* p) { return std::make_unique<ConfirmDialog>(QStringLiteral("backup"), p); }},
    {"WarningComposed",
     [](QWidget* p) { return std::make_unique<WarningDialog>(QStringLiteral("backup"), p); }},
    {"WarningAsIs",
     [](QWidget* p) { return std::make_unique<WarningDialog>(QStringLiteral("cover?"), p, true); }},
    {"Isp", [](QWidget* p) { return std::make_unique<IspDialog>(QStringLiteral("1.2.3.4 provider"), p); }},
    {"Running", [](QWidget* p) { return std::make_unique<RunningDialog>(p); }},
};

// Runs the dialog; once its loop runs, `action` does what the user would.
int runWith(QModalDialog& dialog, std::function<void()> action)
{
    // The zero-delay timer fires only once exec() has started its event loop, so the action runs
    // against a shown, running dialog. With the dialog as context, the action is dropped if the
    // dialog is destroyed first.
    QTimer::singleShot(0, &dialog, std::move(action));
    return dialog.exec();
}

void clickChild(QWidget& dialog, const char* name)
{
    auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
    // ASSERT_NE in a void helper returns only from this helper; the calling lambda carries on
    // without the click.
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

class EveryDialog : public ::testing::TestWithParam<DialogCase>
{
protected:
    // Test-body locals are destroyed before fixture members, so this parent outlives every dialog
    // the test body builds under it.
    QWidget m_parent;
};

TEST_P(EveryDialog, ClosingTheWindowYieldsZero)
{
    // The parent is shown first, so the dialog opens over a visible owner window.
    m_parent.show();
    auto dialog = GetParam().make(&m_parent);
    bool wasVisible = false;
    const int result = runWith(*dialog, [&] {
        // Read inside the loop because the dialog is hidden again once exec returns; only here can
        // its visibility during the run be seen.
        wasVisible = dialog->isVisible();
        // As the title bar's close button does: a close request from the window system.
        dialog->windowHandle()->close();
    });
    EXPECT_TRUE(wasVisible);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_P(EveryDialog, EscapeYieldsZero)
{
    // Built without a parent, so Escape must give 0 even with no owner window.
    auto dialog = GetParam().make(nullptr);
    const int result = runWith(*dialog, [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_P(EveryDialog, RunsWindowModalWithoutHelpButton)
{
    auto dialog = GetParam().make(&m_parent);
    // The hint is set before exec, so the checks below show that running the dialog clears it, not
    // that it was never set.
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    Qt::WindowModality modality = Qt::NonModal;
    Qt::WindowFlags flags;
    runWith(*dialog, [&] {
        modality = dialog->windowModality();
        flags = dialog->windowFlags();
        dialog->close();
    });
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

// The owner goes away while the dialog runs: its window, and with it the dialog, is destroyed
// from inside the dialog's loop. The run ends with 0 and touches nothing of the dead dialog.
TEST_P(EveryDialog, OwnerDestroyedWhileRunningEndsTheRunWithZero)
{
    auto* owner = new QWidget;
    owner->show();
    // release() hands ownership to the owner widget; a unique_ptr still holding the dialog would
    // delete it a second time after the owner's destructor did.
    QModalDialog* dialog = GetParam().make(owner).release(); // the owner deletes it
    // QPointer turns null when its QObject is destroyed, which lets the test see that deleting the
    // owner took the dialog with it.
    QPointer<QModalDialog> watch(dialog);
    // With no context object the lambda runs on the application's queue, so it fires inside the
    // dialog's own exec loop.
    QTimer::singleShot(0, [owner] { delete owner; });
    EXPECT_EQ(dialog->exec(), 0);
    EXPECT_TRUE(watch.isNull());
}

// The name generator turns each case's name into the test name's suffix, e.g.
// Dialogs/EveryDialog.EscapeYieldsZero/Isp.
INSTANTIATE_TEST_SUITE_P(Dialogs, EveryDialog, ::testing::ValuesIn(kDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

// One button on one dialog: the child object name to click and the integer that exec must return.
struct ButtonCase
{
    const char* name;
    Factory make;
    const char* button;
    int expected;
};

void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialogButtons : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P(DialogButtons, ButtonGivesItsResultAndCloses)
{
    auto dialog = GetParam().make(nullptr);
    const int result = runWith(*dialog, [&] { clickChild(*dialog, GetParam().button); });
    EXPECT_EQ(result, GetParam().expected);
    // The value stored on the dialog must match what exec handed back, not just the return value.
    EXPECT_EQ(dialog->result(), GetParam().expected);
    EXPECT_FALSE(dialog->isVisible());
}

// Rows pick dialogs by index into kDialogs: 0 Confirm, 1 the composed warning, 2 the as-is
// warning, 3 Isp. Isp's confirmButton gives 0, the same as a close, while the other confirm
// buttons give 1.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogButtons,
                         ::testing::Values(ButtonCase{"ConfirmConfirm", kDialogs[0].make, "confirmButton", 1},
                                           ButtonCase{"ConfirmCancle", kDialogs[0].make, "cancleButton", 0},
                                           ButtonCase{"WarningConfirm", kDialogs[1].make, "confirmButton", 1},
                                           ButtonCase{"WarningCancle", kDialogs[2].make, "cancleButton", 0},
                                           ButtonCase{"IspOk", kDialogs[3].make, "confirmButton", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing child yields a marker string rather than null, so a failing EXPECT_EQ prints a
// readable value.
QString labelOf(QWidget& dialog)
{
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
    return label ? label->text() : QStringLiteral("<no label>");
}

QString buttonText(QWidget& dialog, const char* name)
{
    auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
    return button ? button->text() : QStringLiteral("<no button>");
}

TEST(ConfirmDialogText, ComposesTheQuestion)
{
    ConfirmDialog dialog(QStringLiteral("cleanup"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirm"));
    // The action word given to the constructor is set into a fixed sentence around it.
    EXPECT_EQ(labelOf(dialog), QStringLiteral("Do you confirm to cleanup, you may lose your information!"));
    EXPECT_EQ(buttonText(dialog, "confirmButton"), QStringLiteral("Confirm"));
    EXPECT_EQ(buttonText(dialog, "cancleButton"), QStringLiteral("Cancle"));
}

TEST(WarningDialogText, ComposedOrAsIs)
{
    WarningDialog composed(QStringLiteral("backup"));
    EXPECT_EQ(composed.windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(labelOf(composed),
              QStringLiteral("Do you confirm to backup, this will cover your last backup!"));
    EXPECT_EQ(buttonText(composed, "cancleButton"), QStringLiteral("Cancle"));

    const QString question = QStringLiteral("Kivo cache is already exist, do you want to cover it?");
    // With true as the third argument, the given text becomes the label unchanged instead of being
    // composed into a sentence.
    WarningDialog asIs(question, nullptr, true);
    EXPECT_EQ(asIs.windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(labelOf(asIs), question);
}

TEST(IspDialogCopy, PutsTheTextOnTheClipboardAndStaysOpen)
{
    const QString text = QStringLiteral("Your address: 203.0.113.7 from Example Telecom");
    // The clipboard is preset, so a copy that does nothing cannot pass by finding the expected
    // text left over from an earlier run.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    IspDialog dialog(text);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ISP"));
    EXPECT_EQ(labelOf(dialog), text);

    bool openAfterCopy = false;
    QString clipboard;
    const int result = runWith(dialog, [&] {
        auto* copy = dialog.findChild<ShowLabel*>(QStringLiteral("copy"));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->size(), QSize(80, 24));
        QTest::mouseClick(copy, Qt::LeftButton);
        // Checked before close(): clicking the copy link must leave the dialog running.
        openAfterCopy = dialog.isVisible();
        clipboard = QApplication::clipboard()->text(QClipboard::Clipboard);
        dialog.close();
    });
    EXPECT_TRUE(openAfterCopy);
    EXPECT_EQ(clipboard, text);
    // The run is ended by close(), so this 0 comes from the close path, not from the copy link.
    EXPECT_EQ(result, 0);
}

} // namespace
