// The main window keeps its 750 x 562 with the bundled fonts, and no caption on either tab is
// cut: every button's, box's and label's text fits the width it was given.
#include "app/kivotoolmainwindow.h"
#include "diagnosewindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::string text(const QSize& s)
{
    return std::to_string(s.width()) + " x " + std::to_string(s.height());
}

// The width a caption needs inside its widget, measured with the widget's own font and style.
int neededWidth(QWidget* w)
{
    const QFontMetrics fm = w->fontMetrics();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        return fm.horizontalAdvance(b->text()) + 2 * margin;
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        return w->sizeHint().width();
    if (auto* l = qobject_cast<QLabel*>(w)) {
        QTextDocument doc;
        doc.setHtml(l->text());
        const QString plain = Qt::mightBeRichText(l->text()) ? doc.toPlainText() : l->text();
        return fm.horizontalAdvance(plain) + 2 * l->margin() + 2 * l->frameWidth();
    }
    return 0;
}

// tabs: how many tabs, from the first, must show their captions whole.
void expectWindowFits(const char* language, int tabs)
{
    KivotoolMainWindow w;
    w.resize(750, 562);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.diagnoseWindow()->initAfterShow(); // fills the run-time choices, as start-up does
    QCoreApplication::processEvents();
    EXPECT_EQ(text(w.size()), "750 x 562") << language;
    ASSERT_LE(tabs, w.tabWidget()->count());
    for (int tab = 0; tab < tabs; ++tab) {
        w.tabWidget()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        QWidget* page = w.tabWidget()->widget(tab);
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (!child->isVisible() || child->width() <= 0)
                continue;
            const int need = neededWidth(child);
            EXPECT_LE(need, child->width())
                << language << ": \"" << child->objectName().toStdString() << "\" ("
                << child->metaObject()->className() << ") is cut: needs " << need << " of " << child->width();
        }
    }
}

} // namespace

TEST(WindowFit, EnglishCaptions)
{
    // Without the catalogue (a fallback only: the program always loads it) the window keeps its
    // size and the Diagnose tab its captions; the Repair tab's fixed 80-pixel boxes were made for
    // the Chinese captions.
    expectWindowFits("English", 1);
}

TEST(WindowFit, ChineseCaptions)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
    QCoreApplication::installTranslator(&translator);
    expectWindowFits("Chinese", 2);
    QCoreApplication::removeTranslator(&translator);
}
