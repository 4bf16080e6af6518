// kivodiagnose-cli: the one-key diagnose and the single checks without a window, for scripts and
// remote sessions. No display is needed.
#include "cli/options.h"
#include "cli/privacycommands.h"
#include "cli/repaircommand.h"
#include "cli/runner.h"
#include "core/privateplaces.h"
#include "core/startlog.h"
#include "platform/log/qclog.h"
#include "platform/os/interrupt.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {

void printError(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The texts are the tool's own, as its window shows them, where the reader's locale is Chinese;
    // a script or a terminal in another language keeps the English texts.
    auto translator = std::make_unique<QTranslator>();
    if (QLocale::system().language() == QLocale::Chinese && translator->load(QStringLiteral(":/myapp.qm")))
        QCoreApplication::installTranslator(translator.get());

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const kivo::cli::CliOptions options = kivo::cli::CliOptions::parse(args);
    if (!options.ok()) {
        printError(options.error);
        printError(kivo::cli::CliOptions::tr("Try: kivodiagnose-cli --help"));
        return kivo::cli::kExitUsage;
    }
    if (options.command == kivo::cli::Command::Help) {
        std::fputs(kivo::cli::CliOptions::helpText().toLocal8Bit().constData(), stdout);
        return kivo::cli::kExitOk;
    }

    // On the host every file the run makes lives in the private folder; one that is not sound stops it.
    const QString refusal = kivo::PrivatePlaces::refusal();
    if (!refusal.isEmpty()) {
        printError(refusal);
        return kivo::cli::kExitFailed;
    }

    const auto line = [](std::FILE* stream) {
        return [stream](const QString& text) {
            std::fputs(text.toLocal8Bit().constData(), stream);
            std::fputc('\n', stream);
            std::fflush(stream);
        };
    };
    if (options.command == kivo::cli::Command::Unredact)
        return kivo::cli::PrivacyCommands::unredact(options, line(stdout), line(stderr));
    if (options.command == kivo::cli::Command::OneKey && options.list)
        return kivo::cli::PrivacyCommands::list(options, line(stdout));
    if (options.command == kivo::cli::Command::RepairIntegrity) {
        kivo::os::InterruptPipe interrupts;
        return kivo::cli::RepairCommand::run(options, line(stdout), line(stderr),
                                             [&interrupts] { return interrupts.take() > 0; });
    }

    kivo::cli::CliRunner runner(options);
    QObject::connect(&runner, &kivo::cli::CliRunner::finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    runner.watchInterrupts();
    runner.start();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    kivo::startDiagnosticLog();
    const int code = run(argc, argv);
    QC_LOG("end...");
    return code;
}
