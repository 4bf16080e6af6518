// The scripted message boxes answer in order and record what would have been asked.
#include "widgets/messagebox.h"
#include "widgets/modaldialog.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using kivo::ui::MessageBoxes;

TEST(MessageBoxes, ScriptedAnswersInOrderThenNoButton)
{
    // Only two answers are queued, so the third call finds none left.
    MessageBoxes::setNextAnswers({QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(MessageBoxes::question(nullptr, QStringLiteral("Quit"), QStringLiteral("sure?")),
              QMessageBox::Yes);
    EXPECT_EQ(MessageBoxes::information(nullptr, QStringLiteral("warning"), QStringLiteral("busy")),
              QMessageBox::Ok);
    // With no answers left the call gives NoButton, but it is still recorded as the third call.
    EXPECT_EQ(MessageBoxes::question(nullptr, QStringLiteral("Quit"), QStringLiteral("again?")),
              QMessageBox::NoButton);

    const auto calls = MessageBoxes::calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].title, QStringLiteral("Quit"));
    EXPECT_EQ(calls[0].text, QStringLiteral("sure?"));
    EXPECT_EQ(calls[1].text, QStringLiteral("busy"));
    EXPECT_EQ(calls[2].text, QStringLiteral("again?"));

    // reset also forgets the recorded calls, not only the answers.
    MessageBoxes::reset();
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
}

// A dialog with a button that leaves it open and two that end it, agreeing or not.
class ThreeButtons : public QModalDialog
{
public:
    // Each button's object name matches its text, and Answer::click looks up a button by that
    // name; the title and label text are what each recorded call holds.
    ThreeButtons()
    {
        setWindowTitle(QStringLiteral("Warning"));
        (new QLabel(QStringLiteral("still there?"), this))->setObjectName(QStringLiteral("label"));
        auto button = [this](const char* name) {
            auto* b = new QPushButton(QString::fromLatin1(name), this);
            b->setObjectName(QString::fromLatin1(name));
            return b;
        };
        connect(button("stay"), &QPushButton::clicked, this, [this] { ++stays; });
        // closeAgreed ends exec with 1 and plain close ends it with 0, as the cases below expect.
        connect(button("yes"), &QPushButton::clicked, this, [this] { closeAgreed(); });
        connect(button("no"), &QPushButton::clicked, this, [this] { close(); });
    }
    int stays = 0;
};

TEST(MessageBoxes, ClickAnswersRunTheDialogsOwnButtons)
{
    using Answer = MessageBoxes::Answer;
    struct Case
    {
        QList<Answer> answers;
        int result;
        int stays;
    };
    // Each case lists the answers, the expected exec result and how many times "stay" was clicked;
    // clicks are played in order while the dialog stays open.
    const Case cases[] = {
        {{Answer::click("yes")}, 1, 0},
        {{Answer::click("no")}, 0, 0},
        {{Answer::click("stay"), Answer::click("stay"), Answer::click("yes")}, 1, 2},
        {{Answer::click("stay")}, 0, 1}, // answers used up while it is open: not agreed
        {{Answer::click("gone")}, 0, 0}, // no such button
        {{QMessageBox::Ok}, 1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Tags any failure with the case's index in the table.
        SCOPED_TRACE(i);
        MessageBoxes::setNextAnswers(cases[i].answers);
        ThreeButtons dialog;
        EXPECT_EQ(MessageBoxes::exec(dialog), cases[i].result);
        EXPECT_EQ(dialog.stays, cases[i].stays);
        const auto calls = MessageBoxes::calls();
        // Several clicks on one dialog still count as a single recorded call.
        ASSERT_EQ(calls.size(), 1); // one dialog, however many clicks
        EXPECT_EQ(calls[0].title, QStringLiteral("Warning"));
        EXPECT_EQ(calls[0].text, QStringLiteral("still there?"));
        // Resetting after each case lets the next one start with no answers and no calls.
        MessageBoxes::reset();
    }
}

} // namespace
