// Repairing the installation from the installer package: only damaged and missing files come back,
// each checked against the configuration, the damaged original kept, the extra file left alone,
// bounded unpacking, a running client refused, and a replacement that a kill never cuts.
#include "diagnose/integrity.h"
#include "platform/os/fileops.h"
#include "platform/os/replacefile.h"
#include "repair/integrityrepair.h"
#include "support/archive7z.h"
#include "support/killrun.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/pe_testutil.h"
#include "support/sandbox.h"
#include "support/simclient.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace kivo;
namespace fs = std::filesystem;
using Repair = kivo::repair::IntegrityRepair;

namespace {

const bool g_private = kivo::test::reexecInPrivateNetwork();

// Names both the installation folder under Program Files/Kivo/ and the configuration file
// <version>.local, so it has to agree with the VersionInfo inside kLauncher.
const char* const kVersion = "7.3.0.1";
const char* const kLauncher = "<?xml version=\"1.0\"?>\n<LauncherInfo>\n  <VersionInfo No=\"7.3.0.1\"/>\n"
                              "</LauncherInfo>\n";

// Creates any missing parent folders first, and truncates an existing file so that a shorter
// rewrite keeps none of the old bytes.
void writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Uses lstat, so a symbolic link reports its own mode rather than its target's. The mask keeps the
// permission, setuid, setgid and sticky bits, and 0 stands for a path that could not be read at
// all.
unsigned modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The installed version's files, as shipped.
const std::map<std::string, std::string>& goodFiles()
{
    // Built once on first call and shared by SetUp, payload and the expectations. Keys are paths
    // relative to the installation folder, written with forward slashes.
    static const std::map<std::string, std::string> files{
        {"Kivo.exe", "MZ the client"},
        {"bin/a.dll", "library a, as shipped"},
        {"bin/B.dll", "library b, as shipped"},
        {"plugins/game/game_3.dll", std::string(300000, 'g')},
    };
    return files;
}

// A sandbox installation of kivo 7.3.0.1 with its configuration, then damaged: bin/a.dll changed,
// plugins/game/game_3.dll missing (its folder too) and bin/extra.dll added by the user.
class RepairFixture : public ::testing::Test
{
protected:
    // Declared first, so it is constructed before the members below that call machine.path.
    test::SandboxMachine machine;
    std::string dir = test::makeScratchDir("integrityrepair");
    std::string kivoDir = machine.path("Program Files/Kivo/");
    std::string install = kivoDir + kVersion + "/";
    std::string configDir = dir + "localconfig/";
    std::string unpackBase = dir + "unpack/";
    std::string backupBase = dir + "backups/";

    void SetUp() override
    {
        // The configuration is written from the good contents before any damage, so its digests
        // describe the shipped files. The changes that follow then show as one invalid, one lost
        // and one extra file.
        writeFile(kivoDir + "Launcher.xml", kLauncher);
        std::vector<diag::IntegrityEntry> entries;
        for (const auto& [name, content] : goodFiles()) {
            writeFile(install + name, content);
            entries.push_back({diag::configName(q(name)), md5(content)});
        }
        writeFile(configDir + kVersion + ".local", diag::encodeConfig(entries));
        // The mode is set before the rewrite, so the damaged a.dll carries 0640, which
        // expectRepaired requires the repaired file to keep.
        fs::permissions(install + "bin/a.dll", fs::perms(0640));
        writeFile(install + "bin/a.dll", "damaged a");
        // Removes game_3.dll together with its folder, so the repair also has to recreate the
        // folder.
        fs::remove_all(install + "plugins/game");
        writeFile(install + "bin/extra.dll", "the user's own");
        // fs::is_empty throws on a path that does not exist, so the unpack folder is created here
        // for the emptiness checks in every test.
        fs::create_directories(unpackBase);
    }

    static QString md5(const std::string& content)
    {
        // Each call gets its own scratch folder. value(0) yields an empty QString if no digest
        // came back.
        const std::string path = test::makeScratchDir("md5") + "f";
        writeFile(path, content);
        return diag::digestFiles({q(path)}).digests.value(0);
    }

    // The payload of a package: Launcher.xml and the version's files, some replaced by `changed`.
    std::string payload(const std::map<std::string, std::string>& changed = {},
                        const std::string& version = kVersion)
    {
        std::vector<ArchiveItem> items{{"InstallDir/Launcher.xml", kLauncher}};
        if (version != kVersion)
            items[0].data = "<LauncherInfo><VersionInfo No=\"" + version + "\"/></LauncherInfo>";
        for (const auto& [name, content] : goodFiles()) {
            const auto c = changed.find(name);
            items.push_back({"InstallDir/" + version + "/" + name, c == changed.end() ? content : c->second});
        }
        std::string archive;
        // A failed write is recorded against the test, but the archive is still returned as it is.
        EXPECT_TRUE(write7zArchive(items, archive, "lzma2"));
        return archive;
    }

    std::string buildPackage(const std::string& archive, const std::string& name = "Kivo-7.3.0.1.exe")
    {
        const std::string work = test::makeScratchDir("pkg");
        writeFile(work + "payload.7z", archive);
        // The resource script embeds payload.7z as resource 101 of type zip. An empty result means
        // the toolchain was not found.
        const std::string dll =
            test::buildResourceDll(work, "pkg", "101 zip \"" + work + "payload.7z\"\n", 32);
        EXPECT_FALSE(dll.empty()) << "the MinGW resource compiler and linker are needed";
        // The finished package is moved into the fixture folder under the given name. The second
        // run in the first test reuses this path.
        fs::rename(dll, dir + name);
        return dir + name;
    }

    Repair::Result repair(const std::string& package)
    {
        Repair r;
        diag::IntegrityPlaces places;
        // Only the local configuration folder is set, so the digests come from the .local file
        // that SetUp or the test wrote.
        places.readDirs << q(configDir);
        places.serverHost = QStringLiteral("127.0.0.1:9"); // never asked: the configuration is local
        r.setPlaces(places);
        r.setInstallDir(q(install));
        r.setPackageFile(q(package));
        r.setUnpackBase(q(unpackBase));
        r.setBackupBase(q(backupBase));
        return r.run();
    }

    Repair::Outcome outcomeOf(const Repair::Result& r, const QString& name)
    {
        for (const Repair::FileResult& f : r.files) {
            if (f.name == name)
                return f.outcome;
        }
        ADD_FAILURE() << "no result for " << name.toStdString();
        return Repair::Outcome::Failed;
    }

    void expectRepaired(const Repair::Result& r)
    {
        EXPECT_EQ(r.status, Repair::Status::Repaired) << r.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(outcomeOf(r, QStringLiteral("bin\\\\a.dll")), Repair::Outcome::Repaired);
        EXPECT_EQ(outcomeOf(r, QStringLiteral("plugins\\\\game\\\\game_3.dll")), Repair::Outcome::Repaired);
        // Exactly two results: the intact files and the user's extra.dll get no entry at all.
        EXPECT_EQ(r.files.size(), 2);
        EXPECT_EQ(test::readFile(install + "bin/a.dll"), goodFiles().at("bin/a.dll"));
        EXPECT_EQ(test::readFile(install + "plugins/game/game_3.dll"),
                  goodFiles().at("plugins/game/game_3.dll"));
        EXPECT_EQ(modeOf(install + "bin/a.dll"), 0640u); // the mode the damaged file had
        // The missing file had no original mode to keep, so it is expected with 0644.
        EXPECT_EQ(modeOf(install + "plugins/game/game_3.dll"), 0644u);
        EXPECT_EQ(test::readFile(install + "bin/extra.dll"), "the user's own");
        // The damaged original, in a private folder of this run named in the result.
        ASSERT_FALSE(r.backupFolder.isEmpty());
        const std::string backup = r.backupFolder.toStdString();
        // rfind with position 0 returns 0 only when the backup path starts with backupBase, which
        // makes this a prefix test.
        EXPECT_EQ(backup.rfind(backupBase, 0), 0u) << backup;
        EXPECT_EQ(modeOf(backup), 0700u);
        EXPECT_EQ(test::readFile(backup + "bin/a.dll"), "damaged a");
        EXPECT_EQ(modeOf(backup + "bin/a.dll"), 0600u);
        // A missing file has no original, so nothing of it is backed up.
        EXPECT_FALSE(fs::exists(backup + "plugins/game/game_3.dll"));
        EXPECT_TRUE(r.lines.join(QLatin1Char('\n')).contains(r.backupFolder));
        // The check, run again, finds only the user's file.
        EXPECT_TRUE(r.recheckRan);
        EXPECT_TRUE(r.recheckComplete);
        EXPECT_TRUE(r.recheckReport.contains(QStringLiteral("bin\\\\extra.dll")));
        EXPECT_EQ(r.lines.last(), r.recheckReport);
        // Nothing of the unpacking stays.
        EXPECT_TRUE(fs::is_empty(unpackBase));
    }
};

TEST_F(RepairFixture, FromALocalPackagePutsBackTheChangedAndMissingFilesOnly)
{
    // A check run before the repair confirms the damage SetUp made: one invalid file, one lost
    // file, and extra.dll outside the configuration.
    diag::IntegrityCheck before;
    diag::IntegrityPlaces places;
    places.readDirs << q(configDir);
    before.setPlaces(places);
    ASSERT_TRUE(before.checkFolder(q(install)));
    ASSERT_EQ(before.invalidFiles().size(), 1);
    ASSERT_EQ(before.lostFiles().size(), 1);
    ASSERT_EQ(before.notInConfig(), QStringList{QStringLiteral("bin\\\\extra.dll")});

    // What a killed repair left beside a file of the configuration goes; a look-alike beside the
    // user's own file stays.
    const std::string leftover = install + "bin/a.dll.tmp" + std::to_string(test::endedProcessId()) + "_1";
    const std::string lookAlike =
        install + "bin/extra.dll.tmp" + std::to_string(test::endedProcessId()) + "_1";
    writeFile(leftover, "cut");
    writeFile(lookAlike, "the user's too");

    expectRepaired(repair(buildPackage(payload())));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(test::readFile(lookAlike), "the user's too");

    // A second run has nothing to do and keeps no backup.
    const Repair::Result again = repair(dir + "Kivo-7.3.0.1.exe");
    EXPECT_EQ(again.status, Repair::Status::NothingToDo);
    EXPECT_TRUE(again.backupFolder.isEmpty());
    EXPECT_TRUE(again.recheckComplete);
}

TEST_F(RepairFixture, FromThePackageServer)
{
    test::MakerServer server(machine.path("servers/"));
    ASSERT_TRUE(server.running());
    // The server offers the package as Kivo-<version>.exe. Clearing the request log afterwards
    // leaves only the repair's own requests in it.
    server.copyFile(Server::Package, std::string("Kivo-") + kVersion + ".exe", buildPackage(payload()));
    server.exportEnvironment();
    server.clearRequests();

    // An empty package path makes the repair fetch the package from the server exported into the
    // environment.
    expectRepaired(repair(""));
    bool asked = false;
    for (const std::string& line : server.requests())
        asked = asked || line.find("package GET /Kivo-7.3.0.1.exe 200") != std::string::npos;
    EXPECT_TRUE(asked);
}

TEST_F(RepairFixture, WithoutAPackageNothingChanges)
{
    // The server runs with no package copied to it, so the empty-path case finds nothing there.
    test::MakerServer server(machine.path("servers/"));
    ASSERT_TRUE(server.running());
    server.exportEnvironment();
    struct Case
    {
        std::string package;
        const char* what;
    };
    const std::string notPe = dir + "Kivo-notpe.exe";
    // Starts with MZ but carries no PE structure and no payload.
    writeFile(notPe, "MZ but nothing more");
    const Case cases[] = {{"", "the server has none"},
                          {dir + "missing.exe", "a file that is not there"},
                          {notPe, "a file without the payload"},
                          {buildPackage(payload({}, "7.2.0.0"), "Kivo-7.2.0.0.exe"), "another version"}};
    // The cases run in turn on the same fixture. None is expected to change anything, so each one
    // starts from SetUp's damage.
    for (const Case& c : cases) {
        const Repair::Result r = repair(c.package);
        EXPECT_NE(r.status, Repair::Status::Repaired) << c.what;
        EXPECT_EQ(test::readFile(install + "bin/a.dll"), "damaged a") << c.what;
        EXPECT_FALSE(fs::exists(install + "plugins/game/game_3.dll")) << c.what;
        EXPECT_TRUE(r.backupFolder.isEmpty()) << c.what;
        EXPECT_TRUE(fs::is_empty(unpackBase)) << c.what;
    }
}

TEST_F(RepairFixture, APackageFileThatDoesNotMatchIsRefusedForThatFile)
{
    // The tampered a.dll fails the configuration's digest, while game_3.dll in the same package
    // matches it.
    const Repair::Result r = repair(buildPackage(payload({{"bin/a.dll", "a tampered library"}})));
    EXPECT_EQ(r.status, Repair::Status::Partly);
    EXPECT_EQ(outcomeOf(r, QStringLiteral("bin\\\\a.dll")), Repair::Outcome::Mismatch);
    EXPECT_EQ(outcomeOf(r, QStringLiteral("plugins\\\\game\\\\game_3.dll")), Repair::Outcome::Repaired);
    EXPECT_EQ(test::readFile(install + "bin/a.dll"), "damaged a");
    EXPECT_EQ(test::readFile(install + "plugins/game/game_3.dll"), goodFiles().at("plugins/game/game_3.dll"));
    EXPECT_TRUE(r.lines.join(QLatin1Char('\n')).contains(QStringLiteral("does not match")));
    // The recheck still finds the damaged a.dll, so it cannot come out complete.
    EXPECT_FALSE(r.recheckComplete);
    EXPECT_TRUE(r.recheckReport.contains(QStringLiteral("bin\\\\a.dll")));
}

TEST_F(RepairFixture, APackageThatUnpacksPastItsBoundsIsNotUsed)
{
    // 40 MiB of one byte compresses to almost nothing: far past a hundred times the package.
    const Repair::Result r = repair(buildPackage(payload({{"bin/a.dll", std::string(40u << 20, 'z')}})));
    EXPECT_EQ(r.status, Repair::Status::Partly);
    EXPECT_EQ(test::readFile(install + "bin/a.dll"), "damaged a");
    // The whole package is unused: even game_3.dll, whose content is correct, is not restored.
    EXPECT_FALSE(fs::exists(install + "plugins/game/game_3.dll"));
    EXPECT_TRUE(fs::is_empty(unpackBase));
}

TEST_F(RepairFixture, AConfigurationNameOutsideTheFolderIsNeverWritten)
{
    std::vector<diag::IntegrityEntry> entries;
    for (const auto& [name, content] : goodFiles())
        entries.push_back({diag::configName(q(name)), md5(content)});
    entries.push_back({QStringLiteral("..\\\\planted.dll"), md5("planted")});
    // Replaces SetUp's configuration with the good entries plus the planted one.
    writeFile(configDir + kVersion + ".local", diag::encodeConfig(entries));
    const Repair::Result r = repair(buildPackage(payload()));
    EXPECT_EQ(r.status, Repair::Status::Partly);
    EXPECT_EQ(outcomeOf(r, QStringLiteral("..\\\\planted.dll")), Repair::Outcome::Outside);
    // One refused entry does not stop the repair of the others.
    EXPECT_EQ(outcomeOf(r, QStringLiteral("bin\\\\a.dll")), Repair::Outcome::Repaired);
    EXPECT_FALSE(fs::exists(kivoDir + "planted.dll"));
}

TEST_F(RepairFixture, ALinkInTheInstallationLeadsNoWriteOut)
{
    const std::string outside = test::makeScratchDir("outside");
    fs::create_directories(install + "plugins");
    // SetUp removed plugins/game, so a link to a scratch folder outside the installation takes its
    // place. A write of game_3.dll through it would land in that folder.
    fs::create_directory_symlink(outside, install + "plugins/game");
    const Repair::Result r = repair(buildPackage(payload()));
    EXPECT_EQ(outcomeOf(r, QStringLiteral("plugins\\\\game\\\\game_3.dll")), Repair::Outcome::Failed);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(outcomeOf(r, QStringLiteral("bin\\\\a.dll")), Repair::Outcome::Repaired);
}

TEST(IntegrityRepairClient, ARunningClientMakesItRefuse)
{
    test::SimMachine sim;
    const std::string damaged = sim.installDir + "kivoversion.dll";
    writeFile(damaged, "damaged");
    test::SimClient client(sim, 1234);
    ASSERT_NE(client.waitForWindow(), 0u) << "the client did not start";
    Repair r;
    r.setInstallDir(q(sim.installDir));
    // This path does not exist, yet the expected status is ClientRunning. The running client is
    // therefore checked before the package is.
    r.setPackageFile(q(sim.sandbox.path("no-package.exe")));
    const Repair::Result result = r.run();
    EXPECT_EQ(result.status, Repair::Status::ClientRunning);
    EXPECT_TRUE(result.files.isEmpty());
    EXPECT_EQ(test::readFile(damaged), "damaged");
}

// A kill at any moment of a replacement leaves the damaged file or the good one, whole.
TEST(IntegrityRepairKill, AKilledReplacementLeavesTheOldOrTheNewFile)
{
    test::SandboxMachine machine;
    test::NoDiskFlush noFlush;
    const std::string dir = test::makeScratchDir("killrepair");
    // The two contents differ in fill byte and length (1 MiB of 'n', 700000 of 'o'), so any
    // truncated or mixed file equals neither.
    const std::string good(1 << 20, 'n');
    const std::string bad(700000, 'o');
    writeFile(dir + "good", good);
    const std::string target = dir + "install/lib.dll";
    // Mirrors a repair: the old file is copied to the backup, then the target is replaced.
    const auto work = [&] {
        os::copyToNewFile(target, dir + "backup/lib.dll");
        os::replaceFileWith(dir + "good", target, 0644);
    };
    // Restores the damaged target and empties the backup folder. Other files in install are left
    // as they are.
    const auto reset = [&] {
        writeFile(target, bad);
        fs::remove_all(dir + "backup");
        fs::create_directories(dir + "backup");
    };
    reset();
    // Kill times are drawn up to twice one measured run, so some land after the work has ended and
    // some inside it.
    const long span = test::measureMicros(work) * 2;
    // The fixed seed makes the kill times repeat from run to run.
    std::mt19937 rng(29);
    int finished = 0, cut = 0;
    for (int i = 0; i < 60; ++i) {
        reset();
        // A run counts as finished when runAndKill returns true.
        finished += test::runAndKill(work, rng, span) ? 1 : 0;
        const std::string now = test::readFile(target);
        cut += (now == good || now == bad) ? 0 : 1;
        if (fs::exists(dir + "backup/lib.dll")) {
            // A backup is complete, or cut only when it was never used (the target still the old).
            const std::string kept = test::readFile(dir + "backup/lib.dll");
            // A cut backup is acceptable only while the target still holds the old content,
            // because then the backup was never needed.
            EXPECT_TRUE(kept == bad || now == bad);
        }
    }
    EXPECT_EQ(cut, 0);
    EXPECT_LT(finished, 60); // some kills came in the middle
    // Temporaries of killed writers are swept by the next replacement.
    reset();
    os::replaceFileWith(dir + "good", target, 0644);
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir + "install"))
        left += e.path().filename() == "lib.dll" ? 0 : 1;
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(test::readFile(target), good);
}

} // namespace
