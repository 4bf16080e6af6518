// kivodiagnose-cli as a remote session runs it: on a sandbox machine with a simulated client and
// the simulated servers, with no display at all. The package with its manifest and checksum file,
// the exit codes of a clean machine, a redirecting hosts line and a missing business, --json, and
// Ctrl-C in the middle of a run leaving nothing behind.
#include "collect/manifest.h"
#include "diagnose/integrity.h"
#include "platform/machine/machine.h"
#include "support/collect_testutil.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/simclient.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

// The run's address lookup, pings and downloads reach the simulated servers on loopback only.
const bool g_private = kivo::test::reexecInPrivateNetwork();

namespace {

constexpr int kRunMs = 180000;
const char* const kDataFiles[] = {"config/settings.xml", "cache/feed.json",  "media/record.dat",
                                  "msg.kivodb",          "log/big_trace.lg", "cache/image/sub/huge.png"};

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

QSet<QString> filesBelow(const QString& folder)
{
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

class Cli : public ::testing::Test
{
protected:
    kivo::test::SimMachine sim;
    std::string root = sim.sandbox.root();
    std::string toolDir = root + "Program Files/KivoDiagnose/bin/";
    std::unique_ptr<kivo::test::MakerServer> server;
    std::unique_ptr<kivo::test::SimClient> client;
    QString program;

    void SetUp() override
    {
        ASSERT_EQ(kivo::test::runSim({"build-machine", root}), 0);
        kivo::Machine::reload();
        server = std::make_unique<kivo::test::MakerServer>(root + "servers/");
        ASSERT_TRUE(server->running());
        server->exportEnvironment();
        // The newest template names the component package on the second download host.
        ASSERT_EQ(kivo::test::runSim({"write-templates", root,
                                      "127.0.0.2:" + std::to_string(server->port(kivo::Server::Template))}),
                  0);
        // Installed beside the window's program, where iplist.txt and localconfig are.
        program = QString::fromStdString(toolDir + "kivodiagnose-cli");
        fs::copy_file(KIVO_BINARY_DIR "/src/kivodiagnose-cli", program.toStdString(),
                      fs::copy_options::overwrite_existing);
        client = std::make_unique<kivo::test::SimClient>(sim, 10001, 1, 0);
        ASSERT_NE(client->waitForWindow(), 0u);
    }
    void TearDown() override
    {
        client.reset();
        server.reset();
    }

    QString outputFolder() const { return QString::fromStdString(sim.sandbox.temp() + "velmor/kivo/"); }

    // The demo machine with nothing to find: an integrity configuration of the installation as it
    // stands, a default hosts file, no crash reports and no big files.
    void makeClean() const
    {
        const QString install = QString::fromStdString(root + "Program Files/Kivo/2.3.1.4567/");
        std::vector<kivo::diag::IntegrityEntry> entries;
        QStringList paths;
        QStringList names;
        kivo::diag::walkFolder(install.chopped(1), [&](const QString& folder, const QStringList& files) {
            for (const QString& f : files) {
                const QString path = folder + "/" + f;
                paths << path;
                names << kivo::diag::configName(path.mid(install.size()));
            }
            return true;
        });
        const kivo::diag::FileDigests digests = kivo::diag::digestFiles(paths);
        for (qsizetype i = 0; i < paths.size(); ++i)
            entries.push_back({names[i], digests.digests[i]});
        std::ofstream(toolDir + "localconfig/2.3.1.4567.local", std::ios::binary | std::ios::trunc)
            << kivo::diag::encodeConfig(entries);
        setHosts("127.0.0.1 localhost\n::1 localhost\n");
        for (const auto& e : fs::directory_iterator(sim.sandbox.temp() + "velmor/")) {
            if (e.is_regular_file() && e.path().extension() != ".txt")
                fs::remove(e.path());
        }
        for (const char* f : kDataFiles)
            fs::remove(sim.sandbox.appData() + "velmor/kivo/" + f);
    }
    void setHosts(const std::string& text) const
    {
        std::ofstream(root + "Windows/System32/drivers/etc/hosts", std::ios::trunc) << text;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display of any kind.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            env.remove(name);
        env.insert("KIVO_MACHINE_ROOT", QString::fromStdString(root));
        return env;
    }
    void start(QProcess& p, const QStringList& args) const
    {
        p.setProcessEnvironment(environment());
        p.start(program, args);
    }
    Result run(const QStringList& args, const QString& lang = {}) const
    {
        QProcess p;
        if (!lang.isEmpty()) {
            QProcessEnvironment env = environment();
            env.remove("LC_ALL");
            env.remove("LC_MESSAGES");
            env.insert("LANG", lang);
            p.setProcessEnvironment(env);
            p.start(program, args);
        } else {
            start(p, args);
        }
        Result r;
        if (!p.waitForFinished(kRunMs)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
};

std::pair<int, QString> sha256sumCheck(const QString& folder, const QString& file)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start("sha256sum", {"-c", file});
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

} // namespace

TEST_F(Cli, ACleanMachineGivesAVerifiablePackageAndExitsWithZero)
{
    makeClean();
    const QString out = QString::fromStdString(kivo::test::makeScratchDir("cli-out"));
    const QSet<QString> before = filesBelow(outputFolder());
    const Result r = run({"onekey", "--output", out, "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();

    const auto summary = nlohmann::json::parse(r.out.toStdString());
    const QString package = QString::fromStdString(summary["package"]);
    EXPECT_EQ(QFileInfo(package).absolutePath() + "/", QDir(out).absolutePath() + "/");
    EXPECT_EQ(summary["exitCode"], 0);
    ASSERT_EQ(summary["steps"].size(), 10u);
    for (const auto& step : summary["steps"])
        EXPECT_EQ(step["result"], "ok") << step.dump();
    EXPECT_EQ(summary["steps"][1]["name"], "integrity");
    EXPECT_EQ(QString::fromStdString(summary["sha256"]), kivo::collect::sha256OfFile(package));

    // The checksum file beside it passes sha256sum, and the manifest lists every entry with the
    // digest of its data.
    const QString sums = QFileInfo(package).fileName() + ".sha256";
    const auto check = sha256sumCheck(out, sums);
    EXPECT_EQ(check.first, 0) << check.second.toStdString();
    const auto zip = kivo::test::readZip(package.toStdString());
    ASSERT_GE(zip.entries.size(), 4u);
    std::vector<std::string> names = zip.names();
    EXPECT_EQ(names.back(), "manifest.json");
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".bmp"); }),
        0)
        << "no window, no screenshot";
    const auto manifest = nlohmann::json::parse(zip.entries.back().data);
    ASSERT_EQ(manifest["entries"].size(), zip.entries.size() - 1);
    for (std::size_t i = 0; i + 1 < zip.entries.size(); ++i) {
        EXPECT_EQ(manifest["entries"][i]["name"], zip.entries[i].name);
        EXPECT_EQ(manifest["entries"][i]["sha256"],
                  kivo::collect::sha256OfBytes(QByteArray::fromStdString(zip.entries[i].data)).toStdString());
    }
    EXPECT_EQ(manifest["steps"][8]["firstLine"], summary["steps"][8]["firstLine"]);
    EXPECT_EQ(manifest["machine"]["os"], "Microsoft Windows 7 64 bit");

    // The report holds every step's lines, as the window's pane would.
    const std::string report = zip.entries[zip.entries.size() - 2].data;
    for (const char* host : {"127.0.0.4", "127.0.0.7", "localhost"})
        EXPECT_NE(report.find(host), std::string::npos) << host << "\n" << report;
    // Progress on standard error: one line per step, and the integrity step's files and speed.
    for (int step = 1; step <= 10; ++step)
        EXPECT_TRUE(r.err.contains(QStringLiteral("[%1/10]").arg(step))) << step << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("MiB/s")) << r.err.toStdString();
    // The machine's output folder keeps only what it had: the package went to --output.
    EXPECT_EQ(filesBelow(outputFolder()), before);
}

TEST_F(Cli, ARedirectingHostsLineIsAFinding)
{
    makeClean();
    setHosts("127.0.0.1 localhost\n127.0.0.1 login.kivo.example\n");
    const Result hosts = run({"check", "hosts"});
    EXPECT_EQ(hosts.code, 1) << hosts.err.toStdString();
    EXPECT_FALSE(hosts.out.trimmed().isEmpty());

    const Result r = run({"onekey", "--skip", "connect,download,hung", "--json"});
    ASSERT_EQ(r.code, 1) << r.err.toStdString() << r.out.toStdString();
    const auto summary = nlohmann::json::parse(r.out.toStdString());
    EXPECT_EQ(summary["steps"][7]["result"], "finding");
    EXPECT_EQ(summary["steps"][6]["result"], "ok");
    for (int skipped : {2, 3, 8})
        EXPECT_EQ(summary["steps"][skipped]["result"], "not-run") << skipped;
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(summary["package"])));
}

TEST_F(Cli, AMissingBusinessCannotRun)
{
    const Result ping = run({"check", "ping", "Nowhere"});
    EXPECT_EQ(ping.code, 2);
    EXPECT_TRUE(ping.err.contains("Nowhere")) << ping.err.toStdString();
    EXPECT_TRUE(ping.out.isEmpty());

    // Without iplist.txt the connectivity step has no business to ping at all.
    fs::remove(toolDir + "iplist.txt");
    const Result r =
        run({"onekey", "--skip", "sysinfo,integrity,download,logs,crash,hung,bigfiles", "--json"});
    ASSERT_EQ(r.code, 2) << r.err.toStdString() << r.out.toStdString();
    const auto summary = nlohmann::json::parse(r.out.toStdString());
    EXPECT_EQ(summary["steps"][2]["result"], "failed");
    EXPECT_EQ(summary["exitCode"], 2);

    const Result usage = run({"onekey", "--skip", "everything"});
    EXPECT_EQ(usage.code, 64);
    EXPECT_TRUE(usage.out.isEmpty());
    EXPECT_EQ(run({"--help"}).code, 0);
}

TEST_F(Cli, CtrlCStopsAfterTheCurrentStepAndLeavesNoPartialFiles)
{
    // A hung client makes the hung test's passes wait for their time-outs and take dumps, so the
    // interrupt arrives while the run is still in its steps.
    ASSERT_TRUE(client->control("hang"));
    const QString out = QString::fromStdString(kivo::test::makeScratchDir("cli-int"));
    const QSet<QString> before = filesBelow(outputFolder());
    QProcess p;
    start(p, {"onekey", "--output", out});
    ASSERT_TRUE(p.waitForStarted(10000));
    QString err;
    bool sent = false;
    // Once the crash collection has ended, the log and crash archives exist in the output folder.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(p.readAllStandardError());
            if (!sent && err.contains("[6/10]")) {
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                sent = true;
            }
            return p.state() == QProcess::NotRunning;
        },
        kRunMs));
    err += QString::fromUtf8(p.readAllStandardError());
    ASSERT_TRUE(sent) << err.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130) << err.toStdString();
    EXPECT_FALSE(err.contains("[10/10]")) << err.toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_EQ(filesBelow(outputFolder()), before);
    EXPECT_TRUE(QDir(out).isEmpty());
    client->control("resume");
}

// A run killed outright leaves its work only in a folder that says it is unfinished, never under a
// package's or an archive's final name; the next run sweeps that folder and leaves its package alone.
TEST_F(Cli, AKilledRunsWorkIsSweptByTheNextRun)
{
    // A hung client holds the run in its hung step, its passes waiting for their time-outs.
    ASSERT_TRUE(client->control("hang"));
    const QSet<QString> before = filesBelow(outputFolder());
    QProcess p;
    start(p, {"onekey"});
    ASSERT_TRUE(p.waitForStarted(10000));
    const qint64 pid = p.processId();
    QString err;
    bool killed = false;
    // In the hung step: the log and crash archives and the report's parts exist.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(p.readAllStandardError());
            if (!killed && err.contains("[9/10]")) {
                ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
                killed = true;
            }
            return p.state() == QProcess::NotRunning;
        },
        kRunMs));
    ASSERT_TRUE(killed) << err.toStdString();
    client->control("resume");
    const QString runFolder = outputFolder() + "unfinished-run-" + QString::number(pid) + "/";
    QSet<QString> left = filesBelow(outputFolder()) - before;
    QStringList outside;
    for (const QString& file : std::as_const(left)) {
        if (!file.startsWith(runFolder))
            outside << file;
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join('\n').toStdString();
    EXPECT_FALSE(filesBelow(runFolder).isEmpty()) << runFolder.toStdString();

    const Result r =
        run({"onekey", "--skip", "sysinfo,integrity,connect,download,logs,crash,hung,bigfiles", "--json"});
    ASSERT_NE(r.code, -1) << r.err.toStdString();
    const QString package = QString::fromStdString(nlohmann::json::parse(r.out.toStdString())["package"]);
    EXPECT_EQ(QFileInfo(package).absolutePath() + "/", outputFolder());
    EXPECT_FALSE(QFileInfo::exists(runFolder));
    EXPECT_EQ(filesBelow(outputFolder()) - before, (QSet<QString>{package, package + ".sha256"}));
}

// Support receives a package that says what ran and what was found, and the person at the
// terminal sees the hung test alive and where the package went, in the locale's language.
TEST_F(Cli, AHungClientIsShownAliveAndNamedInThePackagesSummary)
{
    ASSERT_TRUE(client->control("hang"));
    setHosts("127.0.0.1 localhost\n10.9.9.9 login.kivo.example\n");
    const Result r =
        run({"onekey", "--skip", "sysinfo,integrity,connect,download,logs,crash,browser,bigfiles"},
            QStringLiteral("zh_CN.UTF-8"));
    client->control("resume");
    ASSERT_EQ(r.code, 1) << r.err.toStdString() << r.out.toStdString();
    const QString package = r.out.trimmed();
    ASSERT_TRUE(QFileInfo(package).isFile()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("诊断包：") + package)) << r.err.toStdString();
    // The hung test waits on the client for tens of seconds: it says it is alive meanwhile, and its
    // result word is translated.
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("仍在运行"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("发现问题"))) << r.err.toStdString();

    const auto zip = kivo::test::readZip(package.toStdString());
    ASSERT_TRUE(zip.opened);
    const auto manifest = nlohmann::json::parse(zip.entries.back().data);
    const auto& summary = manifest["summary"];
    EXPECT_EQ(summary["clientVersions"], nlohmann::json::array({"2.3.1.4567"})) << summary.dump();
    EXPECT_EQ(summary["installFolder"], "C:\\Program Files\\Kivo\\2.3.1.4567") << summary.dump();
    ASSERT_EQ(summary["runningClients"].size(), 1u) << summary.dump();
    EXPECT_EQ(summary["runningClients"][0]["pid"], client->pid());
    EXPECT_EQ(summary["runningClients"][0]["hung"], true);
    const std::string findings = summary["findings"].dump();
    EXPECT_NE(findings.find("hung: "), std::string::npos) << findings;
    EXPECT_NE(findings.find("10.9.9.9 login.kivo.example"), std::string::npos) << findings;
    EXPECT_FALSE(summary["toolVersion"].get<std::string>().empty());

    // The report's sections start with their time.
    const std::string report = zip.entries[zip.entries.size() - 2].data;
    EXPECT_EQ(report.rfind("==== ", 0), 0u) << report;
    EXPECT_NE(report.find("[9/10]"), std::string::npos) << report;
}

// --list prints what a package would hold and makes nothing; --redact makes a package without the
// account ids, home folder or host name in any byte, inner archives included, and unredact shows
// what its placeholders stand for.
TEST_F(Cli, ListMakesNothingAndARedactedPackageCanBeLookedUp)
{
    const QSet<QString> before = filesBelow(outputFolder());
    const Result list = run({"onekey", "--list", "--exclude", "dumps"});
    ASSERT_EQ(list.code, 0) << list.err.toStdString();
    for (const char* line : {"login_history.txt", "uauth.log", "(left out)", "Nothing was made."})
        EXPECT_TRUE(list.out.contains(line)) << line << "\n" << list.out.toStdString();
    EXPECT_EQ(filesBelow(outputFolder()), before);

    const QString out = QString::fromStdString(kivo::test::makeScratchDir("cli-redact"));
    const Result r = run({"onekey", "--redact", "--skip", "connect,download,hung", "--output", out});
    ASSERT_TRUE(r.code == 0 || r.code == 1) << r.err.toStdString();
    const QString package = r.out.trimmed();
    ASSERT_TRUE(QFileInfo(package).isFile()) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("kivodiagnose-cli unredact " + QFileInfo(package).fileName()))
        << r.err.toStdString();

    // Every decompressed byte and every entry name, archives inside archives included.
    std::vector<std::string> texts;
    std::vector<std::string> archives = {package.toStdString()};
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const auto zip = kivo::test::readZip(archives[i]);
        ASSERT_TRUE(zip.opened || fs::file_size(archives[i]) == 22) << archives[i];
        for (const auto& e : zip.entries) {
            texts.push_back(e.name);
            texts.push_back(e.data);
            if (e.name.ends_with(".zip")) {
                archives.push_back(out.toStdString() + "inner-" + std::to_string(archives.size()) + ".zip");
                std::ofstream(archives.back(), std::ios::binary) << e.data;
            }
        }
    }
    ASSERT_GT(archives.size(), 2u) << "the crash and log archives were looked into";
    const std::string home = root + "Users/" + kivo::Machine::instance().userName();
    for (const std::string& value : {std::string("10001"), std::string("20002"), home}) {
        for (const std::string& text : texts)
            EXPECT_EQ(text.find(value), std::string::npos) << value;
    }
    bool placeholder = false;
    for (const std::string& text : texts)
        placeholder = placeholder || text.find("account1") != std::string::npos;
    EXPECT_TRUE(placeholder);

    const Result shown = run({"unredact", package});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("account1  =  10001  (account)")))
        << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QString::fromStdString("=  " + home + "  (home)")))
        << shown.out.toStdString();
    const Result unknown = run({"unredact", out + "20000101000000.zip"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.err.contains("No record of the placeholders of 20000101000000.zip"))
        << unknown.err.toStdString();
}
