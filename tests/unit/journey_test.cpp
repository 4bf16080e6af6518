// What the user is told: where a collection's file is, why an opener failed, what in the hosts
// file is wrong, that an unknown business has no hosts, and that long tasks are alive.
#include "collect/hung.h"
#include "core/opener.h"
#include "diagnose/browserhosts.h"
#include "object.h"
#include "platform/os/clock.h"
#include "support/manualclock.h"
#include "support/recordingopener.h"
#include "support/sandbox.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusServer>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

std::string script(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

struct ScopedOpener
{
    explicit ScopedOpener(const std::string& program) { setenv("KIVO_OPENER", program.c_str(), 1); }
    ~ScopedOpener() { unsetenv("KIVO_OPENER"); }
};

} // namespace

// Every way an opener can fail gives a line that names what was to be opened and why.
TEST(Opener, EveryFailureGivesALineForThePane)
{
    const std::string dir = kivo::test::makeScratchDir("openers");
    const std::string file = dir + "package.zip";
    std::ofstream(file) << "zip";
    const QString folder = QString::fromStdString(dir).chopped(1);
    const struct
    {
        std::string program;
        bool ok;
        const char* says; // in the line, besides the folder
    } cases[] = {
        {script(dir, "fine.sh", "exit 0"), true, ""},
        {dir + "no-such-opener", false, "is not installed"},
        {script(dir, "nohandler.sh", "exit 3"), false, "no file manager"},
        {script(dir, "broken.sh", "exit 4"), false, "ended with code 4"},
    };
    for (const auto& c : cases) {
        ScopedOpener opener(c.program);
        const kivo::opener::Outcome shown = kivo::opener::showInFolder(QString::fromStdString(file));
        EXPECT_EQ(shown.ok, c.ok) << c.program;
        if (c.ok) {
            EXPECT_TRUE(shown.message.isEmpty());
            continue;
        }
        EXPECT_TRUE(shown.message.contains(folder)) << shown.message.toStdString();
        EXPECT_TRUE(shown.message.contains(QLatin1String(c.says))) << shown.message.toStdString();
        const kivo::opener::Outcome opened = kivo::opener::open(QStringLiteral("http://127.0.0.1/page"));
        EXPECT_FALSE(opened.ok);
        EXPECT_TRUE(opened.message.contains(QLatin1String("http://127.0.0.1/page")));
    }
    ScopedOpener fine(dir + "fine.sh");
    const kivo::opener::Outcome missing =
        kivo::opener::showInFolder(QString::fromStdString(dir + "gone.zip"));
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.message.contains(QLatin1String("does not exist")));
}

namespace {

// The desktop's file manager as the freedesktop interface describes it, recording what it shows.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;
public slots:
    void ShowItems(const QStringList& uris, const QString& startup)
    {
        shown = uris;
        startupId = startup;
    }
};

} // namespace

// "Show in folder" asks the file manager over the bus for the file itself, as a file URI.
TEST(Opener, ShowItemsAsksTheFileManagerForTheFile)
{
    const std::string dir = kivo::test::makeScratchDir("dbus");
    const QString file = QString::fromStdString(dir) + QStringLiteral("a package 1.zip");
    std::ofstream(file.toStdString()) << "zip";

    QThread managerThread;
    FakeFileManager manager;
    manager.moveToThread(&managerThread);
    managerThread.start();
    QDBusServer server(QStringLiteral("unix:tmpdir=") + QString::fromStdString(dir));
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    std::atomic<bool> registered{false};
    QObject::connect(&server, &QDBusServer::newConnection, [&](const QDBusConnection& peer) {
        QDBusConnection c(peer);
        registered = c.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                      QDBusConnection::ExportAllSlots);
    });
    {
        QDBusConnection bus =
            QDBusConnection::connectToPeer(server.address(), QStringLiteral("journey-peer"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return registered.load(); }, 10000));
        QString error;
        EXPECT_TRUE(kivo::opener::showItemsOverBus(bus, file, &error)) << error.toStdString();
        EXPECT_EQ(manager.shown, QStringList{QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded())});
        EXPECT_TRUE(manager.shown.value(0).contains(QLatin1String("a%20package%201.zip")));

        // No file manager behind the name: false, with the bus's reason.
        QDBusConnection::disconnectFromPeer(QStringLiteral("journey-peer"));
    }
    QString error;
    EXPECT_FALSE(
        kivo::opener::showItemsOverBus(QDBusConnection(QStringLiteral("journey-peer")), file, &error));
    EXPECT_FALSE(error.isEmpty());
    managerThread.quit();
    managerThread.wait();
}

// The suspicious lines themselves, trimmed, in file order, comments and clean lines left out.
TEST(HostsLines, SuspiciousLinesAreListed)
{
    const std::string dir = kivo::test::makeScratchDir("hostslines");
    const std::string longLine = "10.0.0.9 " + std::string(300000, 'a') + ".kivo.example";
    const struct
    {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"127.0.0.1 localhost\n", {}},
        {"# 1.2.3.4 www.kivo.example\n127.0.0.1 localhost\n", {}},
        {"  1.2.3.4 www.kivo.example  \r\n127.0.0.1 localhost\n5.6.7.8 api.velmor.example",
         {"1.2.3.4 www.kivo.example", "5.6.7.8 api.velmor.example"}},
        {longLine + "\n", {longLine.substr(0, kivo::diag::kShownHostsLineBytes)}},
    };
    for (const auto& c : cases) {
        std::ofstream(dir + "hosts", std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(kivo::diag::suspiciousHostsLines(dir + "hosts", 20), c.lines) << c.content.substr(0, 60);
    }
    std::string many;
    for (int i = 0; i < 50; ++i)
        many += "1.1.1." + std::to_string(i) + " kivo.example\n";
    std::ofstream(dir + "hosts", std::ios::binary | std::ios::trunc) << many;
    EXPECT_EQ(kivo::diag::suspiciousHostsLines(dir + "hosts", 20).size(), 20u);
    EXPECT_TRUE(kivo::diag::suspiciousHostsLines(dir + "missing", 20).empty());
}

class JourneyWorker : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    QStringList lines;
    void listen(Object& worker)
    {
        QObject::connect(&worker, &Object::sig, [this](const QString& l) { lines << l; });
    }
};

TEST_F(JourneyWorker, HostsFindingNamesTheLines)
{
    machine.writeFile("Windows/System32/drivers/etc/hosts",
                      "127.0.0.1 localhost\n10.0.0.1 www.kivo.example\n");
    Object worker;
    listen(worker);
    worker.hostCheck();
    ASSERT_EQ(lines.size(), 1);
    const QStringList text = lines[0].split(QStringLiteral("\r\n"));
    ASSERT_EQ(text.size(), 3) << lines[0].toStdString();
    EXPECT_EQ(text[0], QStringLiteral("Your hosts is not default setting"));
    EXPECT_TRUE(text[1].contains(QLatin1String("hosts")));
    EXPECT_EQ(text[2], QStringLiteral("10.0.0.1 www.kivo.example"));
}

TEST_F(JourneyWorker, UnknownBusinessIsSaidToBeMissingFromTheList)
{
    Object worker;
    listen(worker);
    worker.m_hostMap = {{QStringLiteral("voice.kivo.example"), QStringLiteral("voice")}};
    worker.m_business = QStringLiteral("video");
    worker.pingSingleBus();
    EXPECT_TRUE(lines.contains(QStringLiteral("No business \"video\" in iplist.txt")))
        << lines.join('|').toStdString();
}

TEST_F(JourneyWorker, LogCollectNamesTheArchiveItMade)
{
    machine.writeFile(machine.appData().substr(machine.root().size()) + "velmor/kivo/log/a.lg", "client log");
    Object worker;
    listen(worker);
    worker.m_handler.setLogSelection({true, false, true});
    worker.logCollect();
    const QString archive = worker.m_handler.lastLogArchive();
    ASSERT_TRUE(QFileInfo(archive).isFile());
    EXPECT_EQ(lines.value(1), QStringLiteral("Saved to: ") + QDir::toNativeSeparators(archive));
}

namespace {

// A watch over one client of pid 42 that answers (or not) on the test's clock.
kivo::collect::HungProbes probesFor(kivo::test::ManualClock& clock, bool hung)
{
    kivo::collect::HungProbes p;
    p.snapshot = [] {
        kivo::proc::ProcessEntry e;
        e.pid = 42;
        e.exeName = "Kivo.exe";
        return std::optional(std::vector<kivo::proc::ProcessEntry>{e});
    };
    p.isAlive = [](unsigned pid) { return pid == 42; };
    p.mainWindow = [](int pid) { return static_cast<kivo::ws::WindowHandle>(pid); };
    p.answersNull = [&clock, hung](kivo::ws::WindowHandle, const std::function<bool()>& stop) {
        if (!hung)
            return true;
        // A window that does not answer: the whole time-out passes, the stop flag polled on the way.
        for (int i = 0; i < 100; ++i) {
            clock.advance(100);
            if (stop && stop())
                return true;
        }
        return false;
    };
    p.cpuUsage = [](int) { return 0u; };
    p.processorCount = [] { return 1u; };
    return p;
}

struct Beat
{
    std::uint32_t tick;
    int permille;
};

} // namespace

// Hung detection shows it is alive: beats at least every pass (a second apart on the test's clock,
// whose pauses are not polled on the way; the real clock polls them every 50 ms), rising to the limit;
// an "infinite" run has no known length; a hung client's ten-second waits still beat.
TEST_F(JourneyWorker, HungDetectionReportsProgressWhileItWaits)
{
    const struct
    {
        bool hung;
        std::uint32_t limit;
        std::uint32_t maxGapMs;
    } cases[] = {{false, 10000, 1000}, {false, kivo::collect::kInfiniteRunTime, 1000}, {true, 300000, 1100}};
    for (const auto& c : cases) {
        kivo::test::ManualClock clock;
        kivo::setClock(&clock);
        Object worker;
        worker.m_hung.setProbes(probesFor(clock, c.hung));
        worker.m_hung.setActions({}); // no dumps of a process that is not there
        worker.m_hung.selectedEntry = "42-Kivo:1";
        worker.m_hung.startTick = clock.tickCount();
        worker.m_hung.timeLimit = c.limit;
        std::vector<Beat> beats;
        QObject::connect(&worker, &Object::sigProgress, [&](int permille) {
            beats.push_back({clock.tickCount(), permille});
        });
        if (c.limit == kivo::collect::kInfiniteRunTime) {
            // Ends only by a stop: after the twentieth beat.
            QObject::connect(&worker, &Object::sigProgress, [&] {
                if (beats.size() >= 20)
                    worker.m_hung.stop = true;
            });
        }
        worker.hungProcess_timeOut();
        kivo::setClock(nullptr);

        ASSERT_GE(beats.size(), 5u) << c.limit;
        std::uint32_t last = 1000; // the clock's start
        for (const Beat& b : beats) {
            EXPECT_LE(b.tick - last, c.maxGapMs) << c.limit;
            last = b.tick;
        }
        for (std::size_t i = 1; i < beats.size(); ++i)
            EXPECT_GE(beats[i].permille, beats[i - 1].permille);
        if (c.limit == kivo::collect::kInfiniteRunTime)
            EXPECT_EQ(beats.back().permille, -1);
        else if (!c.hung)
            EXPECT_EQ(beats.back().permille, 1000);
        else
            EXPECT_GE(beats.back().permille, 999); // the third hung pass ends it
    }
}

#include "journey_test.moc"
