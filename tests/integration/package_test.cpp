// The installable package: its content extracted with dpkg-deb into a scratch root, the program
// started from there offscreen with the whole tree read-only, as a system install is. The log
// then lives in the user's state folder, the generator says clearly that it cannot write, and the
// integrity check keeps a downloaded configuration in the user's cache folder and passes.
#include "diagnose/integrity.h"
#include "logic/completecheck.h"
#include "platform/machine/places.h"
#include "platform/os/environment.h"
#include "platform/os/fileaccess.h"
#include "support/archive7z.h"
#include "support/makerserver.h"
#include "support/pe_testutil.h"
#include "support/readonly.h"
#include "support/sandbox.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const bool g_privateMounts = kivo::test::usePrivateMounts();

constexpr int kWaitMs = 30000;

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The version the package carries: the compiled-in one, written with dots.
std::string packageVersion()
{
    std::string v;
    for (char c : std::string(KIVO_PRODUCT_VERSION)) {
        if (c == ',')
            v += '.';
        else if (c != ' ')
            v += c;
    }
    return v;
}

// Runs a program to its end; its exit code, or -1 when it did not end normally.
int run(const QString& program, const QStringList& args, QString* out = nullptr,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Lines of one process in a diagnostic log.
int countLines(const std::string& log, qint64 pid, const std::string& message)
{
    std::string id = std::to_string(pid);
    const std::string needle = "Pid = " + std::string(id.size() < 5 ? 5 - id.size() : 0, ' ') + id + ",";
    int n = 0;
    for (std::size_t pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1)) {
        const std::size_t end = log.find("\r\n", pos);
        if (log.substr(pos, end - pos).find("---- " + message) != std::string::npos)
            ++n;
    }
    return n;
}

class InstalledPackage : public ::testing::Test
{
protected:
    static inline std::string s_deb;
    static inline std::string s_root; // the extracted tree, ends in "/"

    static void SetUpTestSuite()
    {
        const char* dir = std::getenv("KIVO_TEST_DEB_DIR");
        ASSERT_NE(dir, nullptr) << "the package test runs after the package is made (ctest fixture)";
        const QStringList debs =
            QDir(QString::fromLocal8Bit(dir)).entryList({QStringLiteral("kivodiagnose_*.deb")}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << "exactly one package expected in " << dir;
        s_deb = std::string(dir) + "/" + debs.front().toStdString();
        s_root = kivo::test::makeScratchDir("package") + "root/";
        ASSERT_EQ(run("dpkg-deb", {"-x", q(s_deb), q(s_root)}), 0);
    }

    kivo::test::SandboxMachine machine;
    std::string scratch = kivo::test::makeScratchDir("installed");
    std::string bin = s_root + "usr/bin/";

    // The environment of a user who runs the installed program.
    QProcessEnvironment userEnvironment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", q(scratch + "tmp"));
        env.remove("XDG_RUNTIME_DIR"); // the private folder below TMPDIR, this test's alone
        env.insert("XDG_STATE_HOME", q(scratch + "state"));
        env.insert("XDG_CACHE_HOME", q(scratch + "cache"));
        env.insert("XDG_CONFIG_HOME", q(scratch + "config"));
        env.insert("KIVO_MACHINE_ROOT", q(machine.root()));
        return env;
    }
    std::string stateLog() const
    {
        return kivo::test::readFile(scratch + "state/kivodiagnose/kivodiagnose.qc.log");
    }
};

} // namespace

TEST_F(InstalledPackage, ControlFieldsAndFilesFollowTheGnuFolders)
{
    QString fields;
    ASSERT_EQ(run("dpkg-deb", {"-f", q(s_deb), "Package", "Version", "Depends", "Section"}, &fields), 0);
    EXPECT_TRUE(fields.contains("Package: kivodiagnose\n")) << fields.toStdString();
    EXPECT_TRUE(fields.contains(q("Version: " + packageVersion() + "\n"))) << fields.toStdString();
    // dpkg-shlibdeps found the Qt libraries; the Chinese font is asked for by name.
    EXPECT_TRUE(fields.contains("libqt6widgets6")) << fields.toStdString();
    EXPECT_TRUE(fields.contains("fonts-wqy-microhei")) << fields.toStdString();

    for (const char* file :
         {"usr/bin/kivodiagnose", "usr/share/applications/com.example.kivodiagnose.desktop",
          "usr/share/metainfo/com.example.kivodiagnose.metainfo.xml",
          "usr/share/icons/hicolor/scalable/apps/kivodiagnose.svg",
          "usr/share/icons/hicolor/256x256/apps/kivodiagnose.png", "usr/share/man/man1/kivodiagnose.1.gz",
          "usr/share/kivodiagnose/iplist.txt", "usr/share/doc/kivodiagnose/copyright",
          "usr/share/doc/kivodiagnose/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(s_root + file)) << file;
    // The maker's library in a private folder of the library folder (the architecture's, here).
    std::vector<std::string> libraries;
    for (const auto& entry : fs::recursive_directory_iterator(s_root + "usr/lib"))
        if (entry.path().filename() == "libzozurired.so")
            libraries.push_back(entry.path().parent_path().filename().string());
    EXPECT_EQ(libraries, std::vector<std::string>{"kivodiagnose"});
    EXPECT_NE(kivo::test::readFile(s_root + "usr/share/metainfo/com.example.kivodiagnose.metainfo.xml")
                  .find("<release version=\"" + packageVersion() + "\""),
              std::string::npos);
}

TEST_F(InstalledPackage, ReadOnlyInstallStartsAndLogsInTheStateFolder)
{
    kivo::test::ReadOnlyFolder readOnly(s_root);
    if (!readOnly.active())
        GTEST_SKIP() << "no way to make a folder read-only here";
    fs::create_directories(scratch + "tmp");

    QProcess first;
    first.setProcessEnvironment(userEnvironment());
    first.start(q(bin + "kivodiagnose"), {});
    ASSERT_TRUE(first.waitForStarted(kWaitMs));
    const qint64 firstPid = first.processId();
    // Its log names the folder it moved to, once, right after its first line.
    const std::string note = "the program folder " + bin +
                             " cannot be written: the diagnostic log is kept in " + scratch +
                             "state/kivodiagnose/";
    ASSERT_TRUE(QTest::qWaitFor([&] { return countLines(stateLog(), firstPid, note) == 1; }, kWaitMs))
        << stateLog();
    EXPECT_EQ(countLines(stateLog(), firstPid, "start..."), 1);
    EXPECT_LT(stateLog().find("---- start..."), stateLog().find("---- " + note));

    // A second start (once the first listens) finds the first one's window up, asks it to show itself, and
    // ends with 1.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !QDir(q(scratch + "tmp/kivodiagnose-" + std::to_string(::geteuid())))
                        .entryList({"instance-*.sock"}, QDir::System)
                        .isEmpty();
        },
        kWaitMs));
    QProcess second;
    second.setProcessEnvironment(userEnvironment());
    second.start(q(bin + "kivodiagnose"), {});
    ASSERT_TRUE(second.waitForStarted(kWaitMs));
    const qint64 secondPid = second.processId();
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(countLines(stateLog(), secondPid, "start..."), 1);
    EXPECT_EQ(countLines(stateLog(), secondPid, "end..."), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return countLines(stateLog(), firstPid, "window raised for a second instance") == 1; },
        kWaitMs))
        << stateLog();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(kWaitMs);

    // Nothing was written beside the program.
    EXPECT_FALSE(fs::exists(bin + "kivodiagnose.qc.log"));
}

TEST_F(InstalledPackage, GeneratorSaysItCannotWriteBesideAReadOnlyProgram)
{
    // One installer package of version 7.3.0.1.
    std::string archive;
    ASSERT_TRUE(kivo::write7zArchive(
        {{"InstallDir/Launcher.xml", "<LauncherInfo><VersionInfo No=\"7.3.0.1\"/></LauncherInfo>"},
         {"InstallDir/7.3.0.1/readme.txt", "read me"}},
        archive, "lzma2"));
    const std::string packages = scratch + "packages/";
    fs::create_directories(packages);
    std::ofstream(packages + "payload.7z", std::ios::binary) << archive;
    const std::string dll =
        kivo::test::buildResourceDll(packages, "pkg", "101 zip \"" + packages + "payload.7z\"\n", 32);
    ASSERT_FALSE(dll.empty());
    fs::rename(dll, packages + "Kivo-7.3.0.1.exe");
    fs::remove(packages + "payload.7z");

    kivo::test::ReadOnlyFolder readOnly(s_root);
    if (!readOnly.active())
        GTEST_SKIP() << "no way to make a folder read-only here";
    QString said;
    EXPECT_EQ(run(q(bin + "kivodiagnose"), {q(packages)}, &said, userEnvironment()), 1);
    EXPECT_TRUE(
        said.contains(q("kivodiagnose: " + packages + "Kivo-7.3.0.1.exe: stopped: cannot write " + bin +
                        "localconfig/7.3.0.1.local: the program folder " + s_root + "usr/bin is read-only")))
        << said.toStdString();
    EXPECT_FALSE(fs::exists(scratch + "cache/kivodiagnose/localconfig/7.3.0.1.local"));
}

TEST_F(InstalledPackage, IntegrityCheckKeepsTheDownloadInTheCacheFolderAndPasses)
{
    machine.writeFile("Program Files/Kivo/Launcher.xml",
                      "<LauncherInfo><VersionInfo No=\"1.0\"/></LauncherInfo>");
    machine.writeFile("Program Files/Kivo/1.0/a.txt", "A");
    kivo::test::MakerServer server(machine.path("servers/"));
    ASSERT_TRUE(server.running());
    server.writeFile(kivo::Server::Config, "component/configs/kivodiagnose/1.0.local",
                     kivo::diag::encodeConfig({{"a.txt", "7fc56270e7a70fa81a5935b72eacbe29"}}));
    server.exportEnvironment();
    const std::string previousCache = kivo::os::getEnv("XDG_CACHE_HOME");
    ::setenv("XDG_CACHE_HOME", (scratch + "cache").c_str(), 1);

    kivo::test::ReadOnlyFolder readOnly(s_root);
    if (!readOnly.active())
        GTEST_SKIP() << "no way to make a folder read-only here";
    // This process plays the installed program: its folder is the read-only tree's.
    kivo::places::setProgramDirForTests(bin);
    struct Reset
    {
        std::string cache;
        ~Reset()
        {
            kivo::places::setProgramDirForTests({});
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        }
    } reset{previousCache};

    const std::string cached = scratch + "cache/kivodiagnose/localconfig/1.0.local";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CompleteCheck check; // its places are the program's, taken when it is made
        check.setFolder(q(machine.path("Program Files/Kivo/1.0")));
        QStringList reports;
        QObject::connect(&check, &CompleteCheck::sig, [&](const QString& r) { reports << r; });
        check.execute();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0], "All files in the folder which you select are right!");
        EXPECT_TRUE(check.isAllRight());
        EXPECT_TRUE(fs::is_regular_file(cached));
        // Fetched once; the second check reads the kept copy.
        EXPECT_EQ(server.requests().size(), 1u);
    }
    EXPECT_FALSE(fs::exists(bin + "localconfig"));
}

TEST_F(InstalledPackage, ReadOnlyInstallsCommandLogsInTheStateFolderToo)
{
    kivo::test::ReadOnlyFolder readOnly(s_root);
    if (!readOnly.active())
        GTEST_SKIP() << "no way to make a folder read-only here";
    fs::create_directories(scratch + "tmp");

    QProcess cli;
    cli.setProcessEnvironment(userEnvironment());
    cli.start(q(bin + "kivodiagnose-cli"), {"--help"});
    ASSERT_TRUE(cli.waitForStarted(kWaitMs));
    const qint64 pid = cli.processId();
    ASSERT_TRUE(cli.waitForFinished(kWaitMs));
    EXPECT_EQ(cli.exitCode(), 0);
    const std::string log = kivo::test::readFile(scratch + "state/kivodiagnose/kivodiagnose-cli.qc.log");
    EXPECT_EQ(countLines(log, pid, "start..."), 1) << log;
    EXPECT_EQ(countLines(log, pid, "end..."), 1) << log;
    EXPECT_EQ(countLines(log, pid, "the program folder " + bin + " cannot be written"), 1) << log;
    EXPECT_FALSE(fs::exists(bin + "kivodiagnose-cli.qc.log"));
}

// Installed programs belong to the system (root owns /usr/bin, and root can write there): run as
// root they still write nothing beside the program, log in the state folder, and take their
// businesses from the package's data folder.
TEST_F(InstalledPackage, RunAsRootLeavesTheProgramFolderAloneAndFindsItsBusinesses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the installed program as root";
    // A tree that is not the acting user's stands for the system's (the test tree is not below /usr).
    const std::string tree = kivo::test::makeScratchDir("package-root") + "root/";
    ASSERT_EQ(run("dpkg-deb", {"-x", q(s_deb), q(tree)}), 0);
    ASSERT_EQ(run("chown", {"-R", "65534:65534", q(tree)}), 0);
    const std::string systemBin = tree + "usr/bin/";
    ASSERT_TRUE(kivo::os::canWriteIn(systemBin)) << "root could write beside the program";
    fs::create_directories(scratch + "tmp");

    QProcess cli;
    auto env = userEnvironment();
    env.insert("SUDO_UID", "");
    cli.setProcessEnvironment(env);
    cli.start(q(systemBin + "kivodiagnose-cli"), {"check", "ping", "NoSuchBusiness"});
    ASSERT_TRUE(cli.waitForStarted(kWaitMs));
    const qint64 pid = cli.processId();
    ASSERT_TRUE(cli.waitForFinished(kWaitMs));
    EXPECT_EQ(cli.exitCode(), 2) << cli.readAllStandardError().toStdString();
    const std::string log = kivo::test::readFile(scratch + "state/kivodiagnose/kivodiagnose-cli.qc.log");
    EXPECT_EQ(countLines(log, pid, "start..."), 1) << log;
    EXPECT_EQ(countLines(log, pid, "the program folder " + systemBin + " belongs to the system"), 1) << log;
    // Nothing at all was made in the installed tree.
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.symlink_status().type() != fs::file_type::symlink)
            if (struct stat st{}; ::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != 65534)
                made.push_back(entry.path().string());
    EXPECT_EQ(made, std::vector<std::string>{});

    // The businesses the installed program reads: the package's default list.
    kivo::places::setProgramDirForTests(systemBin);
    const kivo::places::Layout layout = kivo::places::current();
    kivo::places::setProgramDirForTests({});
    EXPECT_TRUE(layout.fallsBack());
    EXPECT_EQ(layout.dataDir, tree + "usr/share/kivodiagnose/");
    std::string ipList;
    for (const std::string& candidate : layout.ipListCandidates())
        if (fs::is_regular_file(candidate)) {
            ipList = candidate;
            break;
        }
    EXPECT_EQ(ipList, tree + "usr/share/kivodiagnose/iplist.txt");
    EXPECT_NE(kivo::test::readFile(ipList).find("Voice voice.kivo.example"), std::string::npos);
}
