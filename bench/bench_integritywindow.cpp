// The integrity check as the window runs it: the main window offscreen with both tabs, the output
// pane and the client-list refresh, on a sandbox machine whose registry names a generated
// installation; "check" is pressed and the time runs to the report's line in the pane. Beside it
// `md5sum` over the same files and the check called directly, page cache warm for all three.
// With --sim, two simulated clients run on the machine as in the demo, so the client-list refresh
// has clients to list and ask. Informational only: no pass/fail.
//
//   bench_integritywindow <scratch folder> [files] [MiB] [rounds] [--sim <kivo_sim>]
//                                                                    (bench/run-integrity)
#include "app/kivotoolmainwindow.h"
#include "diagnosewindow.h"
#include "integritytree.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Presses "check" and waits for the report line: the time from the press, negative when the
// report is not the all-right line. `longestPause` gets the longest time the window's event loop
// did not come round meanwhile (a 5 ms timer's largest gap, less its interval).
double timeWindowCheck(DiagnoseWindow& tab, double* longestPause = nullptr)
{
    const QString allRight = QStringLiteral("All files in the folder which you select are right!");
    QEventLoop loop;
    QString report;
    // Connected after the main window's pane, so the line is in the pane when this sees it.
    const auto c = QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) {
        if (line.startsWith(QStringLiteral("Processing")))
            return;
        report = line;
        loop.quit();
    });
    constexpr int kTickMs = 5;
    QTimer ticks;
    Clock::time_point lastTick = Clock::now();
    double pause = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        pause = std::max(pause, seconds(lastTick) - kTickMs / 1000.0);
        lastTick = Clock::now();
    });
    ticks.start(kTickMs);
    const auto t0 = Clock::now();
    tab.controls().md5CheckButton->click();
    if (report.isEmpty())
        loop.exec();
    const double s = seconds(t0);
    QObject::disconnect(c);
    if (longestPause)
        *longestPause = std::max(*longestPause, pause);
    if (report != allRight) {
        std::fprintf(stderr, "bench_integritywindow: unexpected report: %s\n",
                     report.left(200).toUtf8().constData());
        return -1;
    }
    return s;
}

double timeLibraryCheck(const kivo::diag::IntegrityPlaces& places, const std::string& root)
{
    kivo::diag::IntegrityCheck check;
    check.setPlaces(places);
    const auto t0 = Clock::now();
    const bool ok = check.checkFolder(QString::fromStdString(root));
    const double s = seconds(t0);
    return ok && !check.isIncomplete() ? s : -1;
}

// The demo's two clients, started from the simulator installed on the machine and ended (with
// their children) when this goes.
class SimClients
{
public:
    bool start(const QString& sim, const std::string& machine)
    {
        QProcess install;
        install.start(sim, {QStringLiteral("install-client"), QString::fromStdString(machine)});
        if (!install.waitForFinished(60000) || install.exitCode() != 0)
            return false;
        std::string client;
        for (const auto& e : fs::recursive_directory_iterator(machine + "Program Files/Kivo/")) {
            if (e.path().filename() == "Kivo.exe")
                client = e.path().string();
        }
        if (client.empty())
            return false;
        for (const QStringList& args :
             {QStringList{"--user-id", "10001", "--browsers", "2", "--external", "1"},
              QStringList{"--user-id", "20002", "--browsers", "1", "--external", "0"}}) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            p->start(QString::fromStdString(client), args);
            if (!p->waitForStarted(10000))
                return false;
            m_clients.push_back(std::move(p));
        }
        return true;
    }
    ~SimClients()
    {
        for (auto& p : m_clients)
            p->terminate();
        for (auto& p : m_clients) {
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

// Waits until the client list shows both clients with their user ids, as the refresh finds them.
bool waitForClients(DiagnoseWindow& tab)
{
    QEventLoop loop;
    QTimer poll;
    const auto t0 = Clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QComboBox* combo = tab.controls().kivoNumComboBox;
        int known = 0;
        for (int i = 0; i < combo->count(); ++i)
            known += combo->itemText(i).endsWith(QStringLiteral("10001")) ||
                     combo->itemText(i).endsWith(QStringLiteral("20002"));
        if (known == 2 || seconds(t0) > 30)
            loop.quit();
        else
            tab.updateKivoNumList();
    });
    poll.start(200);
    loop.exec();
    return seconds(t0) <= 30;
}

void printRow(const char* name, const std::vector<double>& v)
{
    std::printf("  %-8s min %.3f s  median %.3f s\n", name, *std::min_element(v.begin(), v.end()), median(v));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    QString sim;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sim" && i + 1 < argc)
            sim = QString::fromLocal8Bit(argv[++i]);
        else
            positional.emplace_back(argv[i]);
    }
    if (positional.empty()) {
        std::fprintf(
            stderr,
            "usage: bench_integritywindow <scratch folder> [files] [MiB] [rounds] [--sim <kivo_sim>]\n");
        return 2;
    }
    const std::string scratch = fs::absolute(positional[0]).string() + "/";
    const int files = positional.size() > 1 ? std::max(1, std::atoi(positional[1].c_str())) : 2000;
    const std::size_t mib =
        positional.size() > 2 ? static_cast<std::size_t>(std::atoll(positional[2].c_str())) : 500;
    const int rounds = positional.size() > 3 ? std::max(1, std::atoi(positional[3].c_str())) : 5;

    // The sandbox machine, before anything asks for a place.
    const std::string machine = scratch + "machine/";
    setenv("KIVO_MACHINE_ROOT", machine.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* dir : {"Windows/System32/drivers/etc", "Program Files", "run/windows"})
        fs::create_directories(machine + dir);
    kivo::Machine::reload();
    fs::create_directories(kivo::Machine::instance().appDataDir());
    fs::create_directories(kivo::Machine::instance().tempDir());

    QApplication app(argc, argv);
    const kivo::bench::IntegrityTree tree =
        kivo::bench::makeIntegrityTree(machine + "Program Files/", files, mib);
    SimClients clients;
    if (!sim.isEmpty() && !clients.start(sim, machine)) {
        std::fprintf(stderr, "bench_integritywindow: the simulated clients did not start\n");
        return 1;
    }
    // After the simulator's install, which names its own client folder.
    kivo::registry::writeString(kivo::client::kRegistryKey, kivo::client::kInstallDirValue,
                                "C:\\Program Files\\Kivo\\9.9.9.9");

    KivotoolMainWindow window;
    window.resize(750, 562);
    window.show();
    DiagnoseWindow& tab = *window.diagnoseWindow();
    tab.initAfterShow();
    // The configuration beside the installation; no server is asked.
    kivo::diag::IntegrityPlaces places;
    places.readDirs << QString::fromStdString(tree.localConfig);
    places.keepDir = places.readDirs.front();
    places.downloadDir = QString::fromStdString(kivo::Machine::instance().tempDir() + "velmor/kivo/");
    places.serverHost = QStringLiteral("127.0.0.1:9");
    tab.completeCheck().m_handler.integrity().setPlaces(places);
    if (tab.controls().md5LineEdit->text().toStdString() + "/" != tree.root) {
        std::fprintf(stderr, "bench_integritywindow: the row shows %s\n",
                     tab.controls().md5LineEdit->text().toUtf8().constData());
        return 1;
    }

    if (!sim.isEmpty() && !waitForClients(tab)) {
        std::fprintf(stderr, "bench_integritywindow: the client list never showed both clients:");
        for (int i = 0; i < tab.controls().kivoNumComboBox->count(); ++i)
            std::fprintf(stderr, " %s", tab.controls().kivoNumComboBox->itemText(i).toUtf8().constData());
        std::fprintf(stderr, "\n");
        return 1;
    }

    // Each once before the timed rounds: the page cache, the window and md5sum all warm.
    kivo::bench::warmPageCache(tree.files);
    if (kivo::bench::timeMd5sum(tree.files) < 0 || timeWindowCheck(tab) < 0) {
        std::fprintf(stderr, "bench_integritywindow: md5sum or the window's check failed\n");
        return 1;
    }
    std::vector<double> ours, md5sum, library;
    double longestPause = 0;
    for (int round = 0; round < rounds; ++round) {
        md5sum.push_back(kivo::bench::timeMd5sum(tree.files));
        ours.push_back(timeWindowCheck(tab, &longestPause));
        library.push_back(timeLibraryCheck(places, tree.root));
        if (md5sum.back() < 0 || ours.back() < 0 || library.back() < 0) {
            std::fprintf(stderr, "bench_integritywindow: a round failed\n");
            return 1;
        }
    }
    const double minRatio =
        *std::min_element(ours.begin(), ours.end()) / *std::min_element(md5sum.begin(), md5sum.end());
    std::printf("integrity check through the window: %d files, %zu MiB, %d rounds, %s\n", files, mib, rounds,
                sim.isEmpty() ? "no client running" : "two simulated clients running");
    printRow("window", ours);
    printRow("library", library);
    printRow("md5sum", md5sum);
    std::printf("  window's event loop: longest pause during a check %.0f ms\n", longestPause * 1000);
    std::printf("  ratio    min %.2f  median %.2f (window / md5sum)\n", minRatio,
                median(ours) / median(md5sum));
    return 0;
}
