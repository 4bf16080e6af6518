// The scripted message boxes answer in order and record what would have been asked.
#include "widgets/messagebox.h"

#include <gtest/gtest.h>

namespace {

using kivo::ui::MessageBoxes;

TEST(MessageBoxes, ScriptedAnswersInOrderThenNoButton)
{
    MessageBoxes::setNextAnswers({QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(MessageBoxes::question(nullptr, QStringLiteral("Quit"), QStringLiteral("sure?")),
              QMessageBox::Yes);
    EXPECT_EQ(MessageBoxes::information(nullptr, QStringLiteral("warning"), QStringLiteral("busy")),
              QMessageBox::Ok);
    EXPECT_EQ(MessageBoxes::question(nullptr, QStringLiteral("Quit"), QStringLiteral("again?")),
              QMessageBox::NoButton);

    const auto calls = MessageBoxes::calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].title, QStringLiteral("Quit"));
    EXPECT_EQ(calls[0].text, QStringLiteral("sure?"));
    EXPECT_EQ(calls[1].text, QStringLiteral("busy"));
    EXPECT_EQ(calls[2].text, QStringLiteral("again?"));

    MessageBoxes::reset();
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
}

} // namespace
