// Entry point: with no argument the interactive tool, with one or more the batch generator of the
// integrity configuration files.
#include "app/kivotoolmainwindow.h"
#include "app/privatefoldercheck.h"
#include "app/singleinstance.h"
#include "app/translations.h"
#include "core/startlog.h"
#include "diagnose/localconfigbuilder.h"
#include "diagnosewindow.h"
#include "platform/log/qclog.h"
#include "platform/os/environment.h"
#include "platform/os/privatefiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <memory>

namespace {

int runGenerator(const char* folderArg)
{
    const QString folder = QString::fromLocal8Bit(folderArg);
    if (folder.isEmpty())
        return 1;
    kivo::diag::LocalConfigBuilder builder(folder);
    builder.run();
    return 1;
}

int runInteractive(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Desktops match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.kivodiagnose"));
    // Ours and Qt's own, so no English is left in the Chinese window.
    auto translations = std::make_unique<kivo::app::Translations>();

    // Nothing is made, the single-instance lock included, until the private folder is sound.
    if (!kivo::app::privateFolderUsable())
        return 2;
    const kivo::os::PrivateFolder own = kivo::os::hostPrivateDir();
    kivo::SingleInstance instance(QString::fromStdString(kivo::os::executablePath()),
                                  QString::fromLocal8Bit(own.path.c_str()));
    if (!instance.claim()) {
        if (!instance.activateFirst())
            QC_LOG("another instance holds the lock but could not be reached");
        return 1;
    }

    const QString version = QStringLiteral(KIVO_PRODUCT_VERSION);

    auto window = std::make_unique<KivotoolMainWindow>();
    window->setWindowTitle(KivotoolMainWindow::titleFor(QObject::tr("Kivo tool"), version));
    window->resize(750, 562);
    window->show();
    window->diagnoseWindow()->initAfterShow();
    instance.setWindow(window.get());

    const int code = app.exec();
    window.reset();
    translations.reset();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    kivo::startDiagnosticLog();
    const int code = argc < 2 ? runInteractive(argc, argv) : runGenerator(argv[1]);
    QC_LOG("end...");
    return code;
}
