// "kivodiagnose-cli repair integrity" on the demo machine, as a user would run it: the check shows
// the changed, the missing and the extra file; the repair puts back the first two from the
// package server's package or a named package file; the check then shows only the extra file. A
// running client makes the repair refuse with exit code 2.
#include "platform/machine/machine.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/simclient.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;

const bool g_private = kivo::test::reexecInPrivateNetwork();

namespace {

// Two minutes per CLI run; a run that takes longer is killed, and run returns the default Result
// with code -1.
constexpr int kRunMs = 120000;

struct Result
{
    // Stays -1 when the run timed out or did not exit normally.
    int code = -1;
    QString out;
    QString err;
};

class RepairCli : public ::testing::Test
{
protected:
    kivo::test::SimMachine sim;
    std::string root = sim.sandbox.root();
    std::string toolDir = root + "Program Files/KivoDiagnose/bin/";
    std::string install = root + "Program Files/Kivo/2.3.1.4567/";
    std::unique_ptr<kivo::test::MakerServer> server;
    QString program;

    void SetUp() override
    {
        // Builds the demo machine, packages included, under the sandbox root; reload makes Machine
        // read this new tree.
        ASSERT_EQ(kivo::test::runSim({"build-machine", root, "--with-packages"}), 0);
        kivo::Machine::reload();
        ASSERT_TRUE(fs::is_regular_file(root + "servers/package/Kivo-2.3.1.4567.exe"));
        server = std::make_unique<kivo::test::MakerServer>(root + "servers/");
        ASSERT_TRUE(server->running());
        server->exportEnvironment();
        program = QString::fromStdString(toolDir + "kivodiagnose-cli");
        // The freshly built CLI is copied into the machine's tool folder, replacing any copy left
        // from an earlier test.
        fs::copy_file(KIVO_BINARY_DIR "/src/kivodiagnose-cli", program.toStdString(),
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override { server.reset(); }

    Result run(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The display variables are removed so the CLI cannot reach a graphical display.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            env.remove(name);
        // Points the CLI at the sandbox instead of the real machine.
        env.insert("KIVO_MACHINE_ROOT", QString::fromStdString(root));
        p.setProcessEnvironment(env);
        p.start(program, args);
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

    void expectThreeFindings() const
    {
        const Result before = run({"check", "integrity"});
        // Exit code 1 means the check found something.
        EXPECT_EQ(before.code, 1) << before.out.toStdString();
        // The CLI prints each path separator as two backslashes.
        for (const char* name :
             {"bin\\\\kivocore.dll", "plugins\\\\game\\\\game_3.dll", "bin\\\\unknown_addon.dll"})
            EXPECT_TRUE(before.out.contains(name)) << name << "\n" << before.out.toStdString();
    }

    void expectOnlyTheExtraFile() const
    {
        const Result after = run({"check", "integrity"});
        EXPECT_EQ(after.code, 1) << after.out.toStdString(); // the extra file is still a finding
        EXPECT_TRUE(after.out.contains("bin\\\\unknown_addon.dll")) << after.out.toStdString();
        EXPECT_FALSE(after.out.contains("kivocore.dll")) << after.out.toStdString();
        EXPECT_FALSE(after.out.contains("game_3.dll")) << after.out.toStdString();
    }
};

TEST_F(RepairCli, FromThePackageServerThenOnlyTheExtraFileRemains)
{
    expectThreeFindings();
    const std::string changed = kivo::test::readFile(install + "bin/kivocore.dll");
    // Cleared so the request log holds only what the repair fetched.
    server->clearRequests();

    const Result r = run({"repair", "integrity"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Repaired: bin\\\\kivocore.dll")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Put back: plugins\\\\game\\\\game_3.dll")) << r.out.toStdString();
    // 2 / 2 counts the changed and the missing file; the extra file is not part of the repair.
    EXPECT_TRUE(r.err.contains("repair: 2 / 2 files")) << r.err.toStdString();
    bool fetched = false;
    for (const std::string& line : server->requests())
        fetched = fetched || line.find("package GET /Kivo-2.3.1.4567.exe 200") != std::string::npos;
    EXPECT_TRUE(fetched);
    // The backup folder named in the output holds the changed original.
    const qsizetype at = r.out.indexOf("velmor/kivo_integrity_bak/");
    ASSERT_GE(at, 0) << r.out.toStdString();
    const qsizetype start = r.out.lastIndexOf(QLatin1Char(' '), at) + 1;
    const QString backup = r.out.mid(start, r.out.indexOf(QLatin1Char('\n'), at) - start);
    EXPECT_EQ(kivo::test::readFile(backup.toStdString() + "bin/kivocore.dll"), changed);

    expectOnlyTheExtraFile();
}

TEST_F(RepairCli, FromANamedPackageFile)
{
    // With the server's copy gone, the repair can only succeed from the named package file.
    fs::remove(root + "servers/package/Kivo-2.3.1.4567.exe");
    const Result r = run(
        {"repair", "integrity", "--package", QString::fromStdString(root + "packages/Kivo-2.3.1.4567.exe")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    expectOnlyTheExtraFile();
}

TEST_F(RepairCli, ARunningClientMakesItRefuse)
{
    kivo::test::SimClient client(install + "Kivo.exe", 10001, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    const std::string changed = kivo::test::readFile(install + "bin/kivocore.dll");
    const Result r = run({"repair", "integrity"});
    // Exit code 2 is the refusal.
    EXPECT_EQ(r.code, 2) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("close it")) << r.out.toStdString();
    // The refusal changes nothing: the changed file stays as it was, and the missing file is not
    // put back.
    EXPECT_EQ(kivo::test::readFile(install + "bin/kivocore.dll"), changed);
    EXPECT_FALSE(fs::exists(install + "plugins/game/game_3.dll"));
}

} // namespace
