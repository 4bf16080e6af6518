#include "app/kivotoolmainwindow.h"
#include "diagnosewindow.h"
#include "support/sandbox.h"
#include "widgets/messagebox.h"
#include "widgets/showlabel.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTranslator>
#include <gtest/gtest.h>

using kivo::ui::MessageBoxes;

namespace {

// Queues the answers on construction and resets MessageBoxes on destruction, so neither the
// remaining answers nor the recorded calls reach the next block or test.
struct ScriptedBoxes
{
    explicit ScriptedBoxes(const QList<MessageBoxes::Answer>& answers)
    {
        MessageBoxes::setNextAnswers(answers);
    }
    ~ScriptedBoxes() { MessageBoxes::reset(); }
};

// Visits every block and every fragment in document order and keeps only the image formats,
// skipping text; an empty document gives an empty list.
QList<QTextImageFormat> imagesIn(QTextDocument* doc)
{
    QList<QTextImageFormat> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                out << it.fragment().charFormat().toImageFormat();
    return out;
}

} // namespace

TEST(MainWindow, TitleCarriesTheVersionWithDotsAndNoBlanks)
{
    EXPECT_EQ(KivotoolMainWindow::titleFor("Kivo tool", "1, 3, 7, 0"), "Kivo tool(1.3.7.0)");
    EXPECT_EQ(KivotoolMainWindow::titleFor("Kivo tool", ""), "Kivo tool");
}

TEST(MainWindow, HasTheTwoTabsTheClearLinkAndAReadOnlyPane)
{
    KivotoolMainWindow w;
    ASSERT_EQ(w.tabWidget()->count(), 2);
    EXPECT_EQ(w.tabWidget()->widget(0), w.diagnoseWindow());
    EXPECT_EQ(w.tabWidget()->tabText(0), "Diagnose");
    EXPECT_EQ(w.tabWidget()->tabText(1), "Repaire");
    EXPECT_TRUE(w.outputPane()->isReadOnly());
    EXPECT_EQ(w.clearLink()->text(), ShowLabel::linkMarkup("Clear output"));
}

TEST(MainWindow, WindowAndItsDialogsShowTheProgramsIcon)
{
    KivotoolMainWindow w;
    ASSERT_FALSE(w.windowIcon().isNull());
    // The 256 by 256 size must be among the icon's own sizes, not only reachable by scaling.
    EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(256, 256)));
    // Dialogs and message boxes without an icon of their own take the application's.
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), w.windowIcon().cacheKey());
    const QImage drawn = w.windowIcon().pixmap(QSize(256, 256)).toImage();
    EXPECT_EQ(drawn.size(), QSize(256, 256));
    // The centre pixel must be at least partly opaque, so the icon has something drawn at 256 by
    // 256.
    EXPECT_GT(qAlpha(drawn.pixel(128, 128)), 0); // drawn, not blank
}

TEST(MainWindow, PaneDropsEmptyTextsAndClearKeepsLaterLines)
{
    KivotoolMainWindow w;
    w.showResult("first");
    w.showResult("");
    // A line sent by the Diagnose tab lands in the pane just like showResult; the empty text
    // before it added nothing, giving "first\nsecond".
    emit w.diagnoseWindow()->sig("second");
    EXPECT_EQ(w.outputPane()->toPlainText(), "first\nsecond");
    // characterCount includes the final paragraph separator, so one less is the last cursor
    // position: the pane keeps its cursor at the end after appending.
    EXPECT_EQ(w.outputPane()->textCursor().position(), w.outputPane()->document()->characterCount() - 1);

    QTest::mouseClick(w.clearLink(), Qt::LeftButton);
    EXPECT_EQ(w.outputPane()->toPlainText(), "");
    w.showResult("after");
    EXPECT_EQ(w.outputPane()->toPlainText(), "after");

    // On this request the window copies the pane's current text into the tab's m_paneCopy, which
    // shows that it follows the clear.
    emit w.diagnoseWindow()->sigRequestOutput();
    EXPECT_EQ(w.diagnoseWindow()->m_paneCopy, "after");
}

TEST(MainWindow, ScreenshotShowsAtOneEighthOfItsSize)
{
    const std::string dir = kivo::test::makeScratchDir("shot");
    const QString path = QString::fromStdString(dir + "screen.png");
    // 1600 by 1200 at one eighth gives the 200 by 150 checked below.
    QImage img(1600, 1200, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    ASSERT_TRUE(img.save(path));
    KivotoolMainWindow w;
    emit w.diagnoseWindow()->sigImg(path);
    const auto images = imagesIn(w.outputPane()->document());
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].width(), 200);
    EXPECT_EQ(images[0].height(), 150);
    EXPECT_EQ(images[0].name(), QUrl(path).toString());

    // A path with no file behind it adds no picture, so the count stays 1.
    emit w.diagnoseWindow()->sigImg(QString::fromStdString(dir + "missing.png"));
    EXPECT_EQ(imagesIn(w.outputPane()->document()).size(), 1);
}

TEST(MainWindow, ClosingAsksAboutARunningDiagnoseAndRemindsOfTheIeUpdate)
{
    KivotoolMainWindow w;
    w.show();
    {
        ScriptedBoxes boxes({});
        // With no task running and no IE update done, close succeeds without a single box.
        EXPECT_TRUE(w.close()); // nothing runs, nothing updated: no question
        EXPECT_TRUE(MessageBoxes::calls().isEmpty());
    }
    w.show();
    // Marks the IE update as done and counts one running task, so both reasons to ask apply.
    w.restart_or_not(true);
    w.diagnoseWindow()->countTaskStart();
    {
        // Answers are used in order: Ok dismisses the IE notice and No refuses to quit, so the
        // first close fails; on the second close, Ok and Yes let it go through.
        ScriptedBoxes boxes({QMessageBox::Ok, QMessageBox::No, QMessageBox::Ok, QMessageBox::Yes});
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.close());
        const auto calls = MessageBoxes::calls();
        ASSERT_EQ(calls.size(), 4);
        EXPECT_EQ(calls[0].text, "Your have update IE successful, plz restart your pc now!");
        EXPECT_EQ(calls[1].title, "Quit");
        EXPECT_EQ(calls[1].text, "One diagnose task is running, confirm to quit?");
        EXPECT_EQ(calls[2].text, calls[0].text); // the notice comes again at the next attempt
    }
}

TEST(MainWindow, ShowsItsChineseTextsWithTheCatalogue)
{
    QTranslator translator;
    // The catalogue is built into the resources; loading it must work, or the Chinese checks below
    // mean nothing.
    ASSERT_TRUE(translator.load(":/myapp.qm"));
    QCoreApplication::installTranslator(&translator);
    {
        KivotoolMainWindow w;
        EXPECT_EQ(w.tabWidget()->tabText(0), QString::fromUtf8("诊断"));
        EXPECT_EQ(w.tabWidget()->tabText(1), QString::fromUtf8("修复"));
        EXPECT_EQ(w.clearLink()->text(), ShowLabel::linkMarkup(QString::fromUtf8("清理输出")));
        EXPECT_EQ(KivotoolMainWindow::titleFor(QObject::tr("Kivo tool"), KIVO_PRODUCT_VERSION),
                  QString::fromUtf8("Kivo诊断工具(1.3.7.0)"));
    }
    // Removed only after the inner block has destroyed the window, so later tests see the
    // untranslated texts again.
    QCoreApplication::removeTranslator(&translator);
}
