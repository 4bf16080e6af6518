// The demo's picture of the tool at work on a machine without a display: opens the window (under
// Xvfb), presses "One key diag" as a user would, and once the run has packed everything saves a
// picture of the window.
//
// Before packing, the window lists what the package will hold: the demo saves a picture of that
// list beside the other ("<picture>-list.png") and presses its default button, as a user would.
//
//   kivo_demo_shot <picture.png>
#include "app/kivotoolmainwindow.h"
#include "diagnosewindow.h"
#include "widgets/diagnoselayout.h"
#include "widgets/packlistdialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {

// The one-key run takes about half a minute on the demo machine; a stuck run still ends the demo.
constexpr int kRunLimitMs = 240000;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: kivo_demo_shot <picture.png>\n", stderr);
        return 64;
    }
    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QStringLiteral(":/myapp.qm")))
        QCoreApplication::installTranslator(&translator);
    const QString picture = QString::fromLocal8Bit(argv[1]);

    KivotoolMainWindow window;
    window.setWindowTitle(
        KivotoolMainWindow::titleFor(QObject::tr("Kivo tool"), QStringLiteral(KIVO_PRODUCT_VERSION)));
    window.resize(750, 562);
    window.show();
    window.diagnoseWindow()->initAfterShow();

    const kivo::ui::DiagnoseControls& c = window.diagnoseWindow()->controls();
    int code = 1;
    auto save = [&](int result) {
        code = window.grab().save(picture, "PNG") ? result : 1;
        QCoreApplication::quit();
    };
    QObject::connect(c.progressBar, &QProgressBar::valueChanged, &app, [&](int value) {
        // 100 once the package is made; the pane's last lines need a moment to be drawn.
        if (value == 100)
            QTimer::singleShot(1000, &app, [&] { save(0); });
    });
    QTimer listWatch;
    QObject::connect(&listWatch, &QTimer::timeout, &app, [&] {
        auto* list = qobject_cast<PackListDialog*>(QApplication::activeModalWidget());
        if (!list)
            return;
        listWatch.stop();
        QString listPicture = picture;
        listPicture.insert(listPicture.lastIndexOf(QLatin1Char('.')), QStringLiteral("-list"));
        list->grab().save(listPicture, "PNG");
        if (auto* pack = list->findChild<QPushButton*>(QStringLiteral("packButton")))
            pack->click();
    });
    listWatch.start(500);
    // The clients answer their user ids shortly after the window is up.
    QTimer::singleShot(2000, &app, [&] { c.onekeyButton->click(); });
    QTimer::singleShot(kRunLimitMs, &app, [&] {
        std::fputs("kivo_demo_shot: the one-key run did not end in time\n", stderr);
        save(1);
    });
    app.exec();
    return code;
}
