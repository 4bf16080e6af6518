// Start-up as a user sees it: the real program, one window per executable, and the log lines
// every run leaves beside the executable.
#include "support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(KIVO_BINARY_DIR "/src/kivodiagnose");

// The private folder of a run with TMPDIR `tmp` and no runtime folder.
QString privateDir(const QString& tmp)
{
    return tmp + QStringLiteral("kivodiagnose-%1/").arg(::geteuid());
}

// Starts the tool with its own TMPDIR and no runtime folder, so the single-instance lock (in the
// private folder below TMPDIR) belongs to this test alone, on a machine of its own.
struct Tool
{
    QProcess process;
    explicit Tool(const QString& tmp, const QStringList& args = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        env.remove("XDG_RUNTIME_DIR");
        env.insert("KIVO_MACHINE_ROOT", tmp + "machine/");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(kProgram, args);
    }
    ~Tool()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

int countLines(const std::string& log, qint64 pid, const std::string& message)
{
    const std::string needle =
        "Pid = " + std::string(5 - std::min<std::size_t>(5, std::to_string(pid).size()), ' ') +
        std::to_string(pid) + ",";
    int n = 0;
    std::size_t pos = 0;
    while ((pos = log.find(needle, pos)) != std::string::npos) {
        std::size_t end = log.find("\r\n", pos);
        if (log.substr(pos, end - pos).find("---- " + message + " (func: ") != std::string::npos)
            ++n;
        pos = end;
    }
    return n;
}

// The single-instance lock in the private folder names `pid` as its holder.
bool holdsLock(const QString& tmp, qint64 pid)
{
    const QDir dir(privateDir(tmp));
    const QStringList locks =
        dir.entryList({QStringLiteral("instance-%1-*.lock").arg(::geteuid())}, QDir::Files);
    if (locks.size() != 1)
        return false;
    QFile file(dir.filePath(locks.first()));
    return file.open(QIODevice::ReadOnly) && file.readLine().trimmed() == QByteArray::number(pid);
}

// The instance's local socket exists in the private folder.
bool listens(const QString& tmp)
{
    for (const QFileInfo& info : QDir(privateDir(tmp)).entryInfoList({"instance-*.sock"}, QDir::System)) {
        if (!info.isFile() && !info.isDir())
            return true;
    }
    return false;
}

std::string logText()
{
    return kivo::test::readFile(kProgram.toStdString() + ".qc.log");
}

} // namespace

TEST(Startup, SecondInstanceRaisesTheFirstAndExitsWithOne)
{
    const QString tmp = QString::fromStdString(kivo::test::makeScratchDir("startup"));
    Tool first(tmp);
    ASSERT_TRUE(first.process.waitForStarted(10000));
    // The first instance is up once it holds the lock and listens on its socket.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return holdsLock(tmp, first.process.processId()) && listens(tmp); }, 20000));

    const qint64 firstPid = first.process.processId();
    Tool second(tmp);
    const qint64 secondPid = second.process.processId();
    ASSERT_TRUE(second.process.waitForFinished(20000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 1);
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // The first instance heard the request and showed its window again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return countLines(logText(), firstPid, "window raised for a second instance") == 1; }, 10000));
    EXPECT_EQ(countLines(logText(), secondPid, "start..."), 1);
    EXPECT_EQ(countLines(logText(), secondPid, "end..."), 1);
}

TEST(Startup, EveryRunLogsStartAndEndAndAStaleLockDoesNotBlock)
{
    const QString tmp = QString::fromStdString(kivo::test::makeScratchDir("startup"));
    qint64 crashedPid = 0;
    {
        Tool crashed(tmp);
        ASSERT_TRUE(crashed.process.waitForStarted(10000));
        crashedPid = crashed.process.processId();
        // Killed once it is wholly up: its lock names it and its socket exists.
        ASSERT_TRUE(QTest::qWaitFor([&] { return holdsLock(tmp, crashedPid) && listens(tmp); }, 60000));
        crashed.process.kill(); // leaves its lock and socket behind
        ASSERT_TRUE(crashed.process.waitForFinished(20000));
    }
    Tool next(tmp);
    ASSERT_TRUE(next.process.waitForStarted(10000));
    const qint64 nextPid = next.process.processId();
    // A refused start would end with 1 before it took the lock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return holdsLock(tmp, nextPid) && listens(tmp); }, 60000))
        << "a dead instance's lock must not refuse the start; state " << next.process.state()
        << ", exit code " << next.process.exitCode() << ", locks "
        << QDir(tmp)
               .entryList({"kivodiagnose-*"}, QDir::AllEntries | QDir::System | QDir::Hidden)
               .join(' ')
               .toStdString();
    EXPECT_EQ(next.process.state(), QProcess::Running);

    Tool refused(tmp);
    const qint64 refusedPid = refused.process.processId();
    ASSERT_TRUE(refused.process.waitForFinished(20000));
    EXPECT_EQ(refused.process.exitCode(), 1);

    Tool generator(tmp, {""});
    const qint64 generatorPid = generator.process.processId();
    ASSERT_TRUE(generator.process.waitForFinished(20000));
    EXPECT_EQ(generator.process.exitCode(), 1);

    const std::string log = logText();
    EXPECT_EQ(countLines(log, crashedPid, "start..."), 1);
    EXPECT_EQ(countLines(log, nextPid, "start..."), 1);
    EXPECT_EQ(countLines(log, refusedPid, "start..."), 1);
    EXPECT_EQ(countLines(log, refusedPid, "end..."), 1);
    EXPECT_EQ(countLines(log, generatorPid, "start..."), 1);
    EXPECT_EQ(countLines(log, generatorPid, "end..."), 1);
}

// On the host every file lives in the private folder: one that another user could have planted
// or can enter stops both programs before they make anything, with the reason (exit 2).
TEST(Startup, APlantedPrivateFolderStopsTheRunWithItsReason)
{
    const QString tmp = QString::fromStdString(kivo::test::makeScratchDir("startup"));
    const QString planted = privateDir(tmp);
    const std::string target = kivo::test::makeScratchDir("startup-target");
    ::chmod(target.c_str(), 0700);
    std::filesystem::create_directory_symlink(target, planted.chopped(1).toStdString());

    QProcess cli;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.remove("XDG_RUNTIME_DIR");
    env.remove("KIVO_MACHINE_ROOT");
    env.insert("LANG", "C.UTF-8");
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(KIVO_BINARY_DIR "/src/kivodiagnose-cli"), {"check", "hosts"});
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains(planted.chopped(1))) << err.toStdString();
    EXPECT_TRUE(err.contains("a link or another kind of file stands under its name")) << err.toStdString();
    EXPECT_TRUE(QDir(QString::fromStdString(target)).isEmpty()) << "nothing was made through the link";
    const std::string log = kivo::test::readFile(KIVO_BINARY_DIR "/src/kivodiagnose-cli.qc.log");
    EXPECT_NE(
        log.find("the private folder cannot be used, the run stops: " + planted.chopped(1).toStdString()),
        std::string::npos);
}

// Log readers find a run by its first line: "start..." written from main() itself, in both
// programs, not from the helper that places the log.
TEST(Startup, TheFirstLineOfARunNamesMain)
{
    const QString tmp = QString::fromStdString(kivo::test::makeScratchDir("startup"));
    struct Case
    {
        QString program;
        QStringList args;
    };
    const Case cases[] = {{kProgram, {""}},
                          {QStringLiteral(KIVO_BINARY_DIR "/src/kivodiagnose-cli"), {"--help"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        env.insert("KIVO_MACHINE_ROOT", tmp + "machine/");
        process.setProcessEnvironment(env);
        process.start(c.program, c.args);
        ASSERT_TRUE(process.waitForStarted(10000));
        const std::string pid = std::to_string(process.processId());
        ASSERT_TRUE(process.waitForFinished(20000));
        const std::string log = kivo::test::readFile(c.program.toStdString() + ".qc.log");
        const std::string needle =
            "Pid = " + std::string(5 - std::min<std::size_t>(5, pid.size()), ' ') + pid + ",";
        const std::size_t first = log.find(needle);
        ASSERT_NE(first, std::string::npos) << log;
        const std::string line = log.substr(first, log.find("\r\n", first) - first);
        EXPECT_NE(line.find("---- start... (func: main, line: "), std::string::npos) << line;
        EXPECT_NE(line.find("main.cpp)"), std::string::npos) << line;
    }
}
