// The Chinese window as a user meets it: Qt's own buttons in Chinese, a report of text only, an
// opener that is missing said in the pane, and a bar that starts afresh for each task.
#include "app/kivotoolmainwindow.h"
#include "app/translations.h"
#include "diagnosewindow.h"
#include "support/sandbox.h"
#include "widgets/showlabel.h"

#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <cstdlib>
#include <gtest/gtest.h>

TEST(ChineseWindow, QtsOwnButtonsAreChinese)
{
    kivo::app::Translations translations;
    ASSERT_TRUE(translations.hasOwnCatalogue());
    ASSERT_TRUE(translations.hasQtCatalogue()) << "qt6-translations-l10n is not installed";
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
}

// A picture in the pane is a placeholder character in its plain text; the report leaves it out.
TEST(ChineseWindow, ReportHoldsTextOnly)
{
    kivo::test::SandboxMachine machine;
    const std::string picture = kivo::test::makeScratchDir("picture") + "shot.png";
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));

    KivotoolMainWindow window;
    window.showResult(QStringLiteral("before"));
    window.showScreenShot(QString::fromStdString(picture));
    window.showResult(QStringLiteral("after"));
    ASSERT_TRUE(window.outputPane()->toPlainText().contains(QChar::ObjectReplacementCharacter));
    window.sendTextEditInfo();
    const QString report = window.diagnoseWindow()->m_paneCopy;
    EXPECT_FALSE(report.contains(QChar::ObjectReplacementCharacter));
    EXPECT_TRUE(report.contains(QStringLiteral("before")));
    EXPECT_TRUE(report.contains(QStringLiteral("after")));
}

class DiagnoseTab : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    std::unique_ptr<DiagnoseWindow> tab;
    QStringList lines;
    void SetUp() override
    {
        tab = std::make_unique<DiagnoseWindow>();
        QObject::connect(tab.get(), &DiagnoseWindow::sig, [this](const QString& l) { lines << l; });
    }
    void TearDown() override { unsetenv("KIVO_OPENER"); }
};

TEST_F(DiagnoseTab, MissingOpenerIsSaidInThePane)
{
    setenv("KIVO_OPENER", (machine.root() + "no-such-opener").c_str(), 1);
    QTest::mouseClick(tab->controls().logToFolder, Qt::LeftButton);
    ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("velmor/kivo"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("no-such-opener is not installed")))
        << lines[0].toStdString();
}

TEST_F(DiagnoseTab, EachTaskStartsTheBarFromZero)
{
    QProgressBar* bar = tab->controls().progressBar;
    bar->setValue(100); // the last one-key run's end
    QTest::mouseClick(tab->controls().scanButton, Qt::LeftButton);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->controls().scanButton->isEnabled(); }, 30000));
}
