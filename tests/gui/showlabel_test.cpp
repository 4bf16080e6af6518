// The link label: which button emits what, and when.
#include "widgets/showlabel.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <gtest/gtest.h>

namespace {

class ShowLabelTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the label exists before the spies attach to its
    // signals.
    ShowLabelTest()
        : m_label(QStringLiteral("OpenFolder")), m_clicked(&m_label, &ShowLabel::clicked),
          m_rclicked(&m_label, &ShowLabel::rclicked)
    {
        m_label.setText(ShowLabel::linkMarkup(m_label.linkText()));
        // The fixed size gives the QTest mouse calls a real centre, which is where they click by
        // default.
        m_label.setFixedSize(80, 24);
        // The label is shown so that mouse and enter events reach it.
        m_label.show();
    }

    ShowLabel m_label;
    QSignalSpy m_clicked;
    QSignalSpy m_rclicked;
};

TEST_F(ShowLabelTest, LeftClickEmitsClickedOnReleaseNotOnPress)
{
    QTest::mousePress(&m_label, Qt::LeftButton);
    EXPECT_EQ(m_clicked.count(), 0);
    // While the left button is held, the cursor stays an arrow. It turns into a pointing hand only
    // after the release.
    EXPECT_EQ(m_label.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseRelease(&m_label, Qt::LeftButton);
    EXPECT_EQ(m_clicked.count(), 1);
    EXPECT_EQ(m_rclicked.count(), 0);
    EXPECT_EQ(m_label.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ShowLabelTest, RightClickEmitsRclickedOnly)
{
    QTest::mousePress(&m_label, Qt::RightButton);
    EXPECT_EQ(m_rclicked.count(), 0);
    QTest::mouseRelease(&m_label, Qt::RightButton);
    EXPECT_EQ(m_rclicked.count(), 1);
    EXPECT_EQ(m_clicked.count(), 0);
}

TEST_F(ShowLabelTest, MiddleClickEmitsNothing)
{
    // mouseClick sends both press and release, so neither signal fires at any point of a middle
    // click.
    QTest::mouseClick(&m_label, Qt::MiddleButton);
    EXPECT_EQ(m_clicked.count(), 0);
    EXPECT_EQ(m_rclicked.count(), 0);
}

TEST_F(ShowLabelTest, CursorFollowsTheMouse)
{
    // Local, window and screen positions are all (5, 5), which lies inside the 80×24 label.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&m_label, &enter);
    EXPECT_EQ(m_label.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&m_label, &leave);
    EXPECT_EQ(m_label.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ShowLabelTest, ReceiverMayDeleteTheLabelOnClick)
{
    // The label has no parent, so the slot's delete is its only owner. The test checks that
    // deleting the label during its own click is survived.
    auto* label = new ShowLabel(QStringLiteral("x"));
    label->show();
    // Using the label as the context object means the connection is dropped along with it.
    QObject::connect(label, &ShowLabel::clicked, label, [label] { delete label; });
    QPointer<ShowLabel> watch(label);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(watch.isNull());
}

TEST(ShowLabelMarkup, ShowsTheCaptionAloneUnderlinedInBlue)
{
    const QString caption = QStringLiteral("Clear output");
    const QString markup = ShowLabel::linkMarkup(caption);
    EXPECT_TRUE(markup.startsWith(QStringLiteral("<u><font color=blue>"))) << markup.toStdString();

    QTextDocument doc;
    doc.setHtml(markup);
    EXPECT_EQ(doc.toPlainText(), caption);
    // The first fragment of the first block holds the caption, so its format shows the underline
    // and the colour.
    const QTextFragment fragment = doc.begin().begin().fragment();
    ASSERT_TRUE(fragment.isValid());
    EXPECT_TRUE(fragment.charFormat().fontUnderline());
    EXPECT_EQ(fragment.charFormat().foreground().color(), QColor(Qt::blue));
}

TEST(ShowLabelMarkup, CaptionIsShownAsText)
{
    QTextDocument doc;
    // The caption's <, > and & must come back as plain text rather than being read as markup.
    doc.setHtml(ShowLabel::linkMarkup(QStringLiteral("a<b>&c")));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a<b>&c"));
}

} // namespace
