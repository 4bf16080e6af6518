// The configuration generator: package selection, the payload in "zip"/101, the version, the
// encoded output, where it stops, and the round trip with the integrity check.
#include "diagnose/integrity.h"
#include "diagnose/localconfigbuilder.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/diskoutputer.h"
#include "support/archive7z.h"
#include "support/pe_testutil.h"
#include "support/sandbox.h"
#include "support/simclient.h"
#include "zozurired/encryption.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kivo;
namespace fs = std::filesystem;

using kivo::diag::LocalConfigBuilder;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Each wide character of the digest is cast to char, so the result compares directly with
// std::string values and JSON strings.
std::string md5(const std::string& bytes)
{
    std::wstring w;
    ZoZurired::encryption::MD5CryptW(bytes.data(), static_cast<unsigned>(bytes.size()), w);
    return std::string(w.begin(), w.end());
}

void writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Holds two VersionInfo elements; readVersion is expected to take the last one, 7.3.0.1.
const char* const kLauncher = "<?xml version=\"1.0\"?>\n<LauncherInfo>\n  <VersionInfo No=\"1.0\"/>\n"
                              "  <VersionInfo No=\"7.3.0.1\"/>\n</LauncherInfo>\n";

// The client's file set of version 7.3.0.1 as the maker packs it.
std::string payload()
{
    // Three files under the version folder give the count of 3 in the report. Launcher.xml sits
    // outside that folder and is not counted.
    std::string archive;
    EXPECT_TRUE(write7zArchive({{"InstallDir/Launcher.xml", kLauncher},
                                {"InstallDir/7.3.0.1/readme.txt", "read me"},
                                {"InstallDir/7.3.0.1/bin/a.dll", "library a"},
                                {"InstallDir/7.3.0.1/bin/B.dll", "library b"}},
                               archive, "lzma2"));
    return archive;
}

// A PE file holding the payload as resource 101 of the string type "zip" (stored as "ZIP").
std::string buildPackage(const std::string& dir, const std::string& name, const std::string& archive)
{
    writeFile(dir + "payload.7z", archive);
    // Each call writes payload.7z into dir, so packages built in one folder reuse that file name.
    const std::string dll = test::buildResourceDll(dir, "pkg", "101 zip \"" + dir + "payload.7z\"\n", 32);
    EXPECT_FALSE(dll.empty()) << "the MinGW resource compiler and linker are needed";
    fs::rename(dll, dir + name);
    return dir + name;
}

nlohmann::ordered_json decodeFile(const std::string& path)
{
    ZoZurired::encryption::KXEncrypt codec(1, "zqv", 64);
    codec.addData(test::readFile(path));
    // With exceptions off, text that does not parse gives a discarded value whose is_object() is
    // false, instead of a throw.
    return nlohmann::ordered_json::parse(codec.result(), nullptr, false);
}

class Generator : public ::testing::Test
{
protected:
    // Declared first, so it exists before makeScratchDir and the paths below are set.
    test::SandboxMachine machine;
    std::string dir = test::makeScratchDir("generator");
    std::string packages = dir + "packages/";
    // Has no trailing slash, so outputs are looked for under program + "/localconfig/".
    std::string program = dir + "bin";
    std::string unpack = dir + "unpack/";

    std::string runBuilder(const std::string& folder)
    {
        LocalConfigBuilder builder(q(folder));
        builder.setProgramFolder(q(program));
        builder.setUnpackBase(q(unpack));
        std::FILE* report = std::tmpfile();
        builder.setReportStream(report);
        builder.run();
        // Only the first 4096 bytes of the report are read back; anything longer is cut there.
        std::string text(4096, '\0');
        std::rewind(report);
        text.resize(std::fread(text.data(), 1, text.size(), report));
        std::fclose(report);
        return text;
    }
};

} // namespace

TEST(GeneratorPackages, SelectionByNameAndWalkOrder)
{
    for (const char* name : {"Kivo-7.3.0.1.exe", "Kivo.exe", "a-b.exe"})
        EXPECT_TRUE(LocalConfigBuilder::isPackageName(name)) << name;
    for (const char* name : {"Kivo-setup-7.3.0.1.exe", "readme.EXE", "Kivo-7.3.exe.txt", "a--b.exe"})
        EXPECT_FALSE(LocalConfigBuilder::isPackageName(name)) << name;

    test::SandboxMachine machine;
    const std::string dir = test::makeScratchDir("packages");
    for (const char* name : {"Kivo-7.3.0.1.exe", "Kivo-setup-7.3.0.1.exe", "readme.EXE", "sub/Kivo-8.0.exe",
                             ".hidden/Kivo-9.exe", "sub/deeper/Kivo-6.exe"})
        writeFile(dir + name, "x");
    const LocalConfigBuilder builder(q(dir));
    // The expected walk order puts the deepest match first and the top folder's last. The .hidden
    // folder and the names that fail isPackageName are left out.
    EXPECT_EQ(builder.packages(), (QStringList{q(dir + "sub/deeper/Kivo-6.exe"), q(dir + "sub/Kivo-8.0.exe"),
                                               q(dir + "Kivo-7.3.0.1.exe")}));
}

TEST(GeneratorPackages, VersionIsTheLastVersionInfo)
{
    test::SandboxMachine machine;
    const std::string dir = test::makeScratchDir("launcher");
    writeFile(dir + "Launcher.xml", kLauncher);
    QString version;
    EXPECT_TRUE(LocalConfigBuilder::readVersion(q(dir + "Launcher.xml"), version));
    EXPECT_EQ(version, "7.3.0.1");
    writeFile(dir + "Launcher.xml", "<LauncherInfo/>");
    // A LauncherInfo root without any VersionInfo still counts as read and gives an empty version.
    // A wrong root or a missing file gives false.
    EXPECT_TRUE(LocalConfigBuilder::readVersion(q(dir + "Launcher.xml"), version));
    EXPECT_EQ(version, "");
    writeFile(dir + "Launcher.xml", "<Other><VersionInfo No=\"1\"/></Other>");
    EXPECT_FALSE(LocalConfigBuilder::readVersion(q(dir + "Launcher.xml"), version));
    EXPECT_FALSE(LocalConfigBuilder::readVersion(q(dir + "absent.xml"), version));
}

TEST_F(Generator, WritesTheEncodedDigestsOfThePackagesVersionAndCleansUp)
{
    buildPackage(packages, "Kivo-7.3.0.1.exe", payload());
    const std::string report = runBuilder(packages);
    const std::string out = program + "/localconfig/7.3.0.1.local";
    EXPECT_NE(report.find("Kivo-7.3.0.1.exe: wrote " + out + " (version 7.3.0.1, 3 files)"),
              std::string::npos)
        << report;
    const auto json = decodeFile(out);
    ASSERT_TRUE(json.is_object());
    // ordered_json equality compares member order too. "bin\\B.dll" comes before "bin\\a.dll"
    // because 'B' (0x42) sorts below 'a' (0x61), and both sort before "readme.txt".
    const nlohmann::ordered_json expected = {{"bin\\\\B.dll", md5("library b")},
                                             {"bin\\\\a.dll", md5("library a")},
                                             {"readme.txt", md5("read me")}};
    EXPECT_EQ(json, expected);
    EXPECT_TRUE(fs::is_empty(unpack)); // the private unpack folder is gone
}

// A payload that would unpack far beyond its size is not unpacked at all, and the report says why.
TEST_F(Generator, PayloadBeyondItsExpansionBoundIsReportedAndLeavesNothing)
{
    std::string archive;
    // 40 MiB of zero bytes under deflate makes an archive far smaller than its unpacked size.
    ASSERT_TRUE(write7zArchive({{"InstallDir/Launcher.xml", kLauncher},
                                {"InstallDir/7.3.0.1/zeros.bin", std::string(40u << 20, '\0')}},
                               archive, "deflate"));
    buildPackage(packages, "Kivo-7.3.0.1.exe", archive);
    const std::string report = runBuilder(packages);
    EXPECT_NE(report.find("Kivo-7.3.0.1.exe: the payload did not unpack completely: the package unpacks to "
                          "more than it may"),
              std::string::npos)
        << report;
    // Nothing unpacks, so even Launcher.xml is missing and the package is skipped for that reason
    // too.
    EXPECT_NE(report.find("Kivo-7.3.0.1.exe: skipped: no readable Launcher.xml"), std::string::npos)
        << report;
    EXPECT_FALSE(fs::exists(program + "/localconfig/7.3.0.1.local"));
    EXPECT_TRUE(fs::is_empty(unpack));
}

// The entries a package places in the machine's temporary folder and the client's data unpack into
// the private folder with the rest: the machine keeps its own files, and nothing is left anywhere.
TEST_F(Generator, TempAndDataEntriesStayInThePrivateFolder)
{
    const ExtractRoots machineRoots = client::packageRoots();
    ASSERT_FALSE(machineRoots.temp.empty());
    ASSERT_FALSE(machineRoots.qxr.empty());
    // A file already in the machine's temporary folder, with the same name as the package's TEMP
    // entry.
    writeFile(machineRoots.temp + "kivo-note.txt", "the machine's own");
    std::string archive;
    ASSERT_TRUE(write7zArchive({{"InstallDir/Launcher.xml", kLauncher},
                                {"InstallDir/7.3.0.1/readme.txt", "read me"},
                                {"TEMP/kivo-note.txt", "from the package"},
                                {"QXR/pip.cfg", "from the package"}},
                               archive, "lzma2"));
    buildPackage(packages, "Kivo-7.3.0.1.exe", archive);
    const std::string report = runBuilder(packages);
    EXPECT_NE(report.find("wrote"), std::string::npos) << report;
    EXPECT_EQ(test::readFile(machineRoots.temp + "kivo-note.txt"), "the machine's own");
    // The QXR entry must not reach the client data folder either.
    EXPECT_FALSE(fs::exists(machineRoots.qxr + "pip.cfg"));
    EXPECT_TRUE(fs::is_empty(unpack));
}

// A payload nested far deeper than a path can name: its unpack folder still goes completely, and
// the file the walk cannot reach is reported, not silently left out of the configuration.
TEST_F(Generator, ADeepPayloadIsRemovedAndItsUnreachedFileReported)
{
    std::string deep = "InstallDir/7.3.0.1";
    // 3000 segments of "/d" add 6000 characters to the entry's path.
    for (int i = 0; i < 3000; ++i)
        deep += "/d";
    std::string archive;
    ASSERT_TRUE(write7zArchive({{"InstallDir/Launcher.xml", kLauncher},
                                {"InstallDir/7.3.0.1/readme.txt", "read me"},
                                {deep + "/deep.txt", "deep"}},
                               archive, "lzma2"));
    buildPackage(packages, "Kivo-7.3.0.1.exe", archive);
    const std::string report = runBuilder(packages);
    EXPECT_NE(report.find("Kivo-7.3.0.1.exe: 1 unpacked files lie deeper than the walk reaches"),
              std::string::npos)
        << report.substr(0, 2000);
    // Only readme.txt is counted, so the configuration holds 1 file.
    EXPECT_NE(report.find("(version 7.3.0.1, 1 files)"), std::string::npos) << report.substr(0, 2000);
    EXPECT_TRUE(fs::is_empty(unpack));
}

TEST_F(Generator, StopsAtTheFirstPackageWithoutPayload)
{
    // Kivo-0.exe is met before Kivo-9.exe. Once it fails, the valid package after it is never
    // used, and no configuration appears.
    writeFile(packages + "Kivo-0.exe", "not a PE file");
    buildPackage(packages, "Kivo-9.exe", payload());
    const std::string report = runBuilder(packages);
    EXPECT_NE(report.find("Kivo-0.exe: skipped: no \"zip\"/101 resource"), std::string::npos) << report;
    EXPECT_NE(report.find("stopped"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(program + "/localconfig/7.3.0.1.local"));
}

TEST_F(Generator, WhatItWritesIsWhatTheCheckAcceptsForTheUnpackedInstallation)
{
    const std::string archive = payload();
    buildPackage(packages, "Kivo-7.3.0.1.exe", archive);
    runBuilder(packages);

    // The installation as the installer lays it out.
    const std::string installBase = machine.path("Program Files/Kivo/");
    ASSERT_TRUE(extractPackage(archive.data(), archive.size(), installBase, kivo::client::packageRoots()));
    diag::IntegrityCheck check;
    diag::IntegrityPlaces places;
    places.readDirs << q(program + "/localconfig/");
    // The keep folder is the read folder itself. The download folder and server host are set so
    // that the check has every place it uses.
    places.keepDir = places.readDirs.front();
    places.downloadDir = q(dir + "download/");
    places.serverHost = "127.0.0.1:9";
    check.setPlaces(places);
    const diag::IntegrityLabels labels{"Invalid files are as follow:",
                                       "File Name:",
                                       "OriMd5:",
                                       "CurMd5:",
                                       "not in config:",
                                       "lost:",
                                       "All right",
                                       "No config"};
    const QString root = q(installBase + "7.3.0.1/");
    bool allRight = false;
    EXPECT_EQ(diag::integrityReport(check, check.checkFolder(root), labels, &allRight), "All right");
    EXPECT_TRUE(allRight);

    // One letter changed, so the digest no longer matches the generated entry.
    writeFile(installBase + "7.3.0.1/bin/a.dll", "library A");
    EXPECT_EQ(diag::integrityReport(check, check.checkFolder(root), labels),
              q("Invalid files are as follow:\r\nFile Name:bin\\\\a.dll\t\tOriMd5:" + md5("library a") +
                "\t\tCurMd5:" + md5("library A")));
}

TEST_F(Generator, TheProgramRunsItWithoutAWindowAndExitsWithOne)
{
    buildPackage(packages, "Kivo-7.3.0.1.exe", payload());
    fs::create_directories(program);
    // Placed in program, so the program writes its localconfig folder under program.
    const std::string exe = program + "/kivodiagnose";
    fs::copy_file(KIVO_BINARY_DIR "/src/kivodiagnose", exe);
    auto run = [&](const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KIVO_MACHINE_ROOT", q(machine.root()));
        // With both display variables removed, no display is available to the program.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        p.setProcessEnvironment(env);
        p.start(q(exe), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        // Both runs, the empty one and the real one, are expected to end with exit code 1.
        EXPECT_EQ(p.exitCode(), 1);
        return p.readAllStandardError().toStdString();
    };
    EXPECT_EQ(run({""}), ""); // an empty folder argument: nothing to do, nothing said
    EXPECT_FALSE(fs::exists(program + "/localconfig"));
    const std::string said = run({q(packages)});
    EXPECT_NE(said.find("wrote " + program + "/localconfig/7.3.0.1.local"), std::string::npos) << said;
    EXPECT_TRUE(decodeFile(program + "/localconfig/7.3.0.1.local").is_object());
    // Unpacked in the machine's temporary folder, which keeps nothing of it.
    EXPECT_TRUE(fs::is_empty(machine.temp()));
    // The program also logs to a file beside its executable, named with .qc.log appended.
    EXPECT_NE(test::readFile(exe + ".qc.log").find("Kivo-7.3.0.1.exe: wrote"), std::string::npos);
}

// The demo machine as a user meets it: its installer package gives back the configuration the
// installation was shipped with, also published on the configuration server.
TEST(GeneratorDemo, DemoPackageYieldsTheShippedConfiguration)
{
    test::SandboxMachine machine;
    ASSERT_EQ(test::runSim({"build-machine", machine.root(), "--with-packages"}), 0);
    const std::string package = machine.path("packages/Kivo-2.3.1.4567.exe");
    ASSERT_TRUE(fs::is_regular_file(package));
    const std::string shipped = machine.path("Program Files/KivoDiagnose/bin/localconfig/2.3.1.4567.local");
    // The server's published copy has to equal the configuration shipped with the installation.
    EXPECT_EQ(test::readFile(machine.path("servers/config/component/configs/kivodiagnose/2.3.1.4567.local")),
              test::readFile(shipped));

    const std::string program = test::makeScratchDir("demo-generator") + "bin";
    LocalConfigBuilder builder(q(machine.path("packages")));
    builder.setProgramFolder(q(program));
    // A null stream: the builder runs here with no report at all.
    builder.setReportStream(nullptr);
    builder.run();
    // Member order follows each writer's walk; the members are the same.
    const nlohmann::json generated = decodeFile(program + "/localconfig/2.3.1.4567.local");
    const nlohmann::json expected = decodeFile(shipped);
    ASSERT_TRUE(generated.is_object());
    // More than 300 members, so the demo package is far larger than the test payloads.
    EXPECT_GT(generated.size(), 300u);
    EXPECT_EQ(generated, expected);
}
