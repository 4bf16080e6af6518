// The integrity check on small trees: configuration format, walk, case and backslash rules,
// ignored and hidden names, report texts, and the failures that keep no earlier findings.
#include "diagnose/integrity.h"
#include "logic/completecheck.h"
#include "object.h"
#include "support/sandbox.h"
#include "zozurired/encryption.h"

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kivo::diag;
namespace fs = std::filesystem;

namespace {

std::string md5(const std::string& bytes)
{
    std::wstring w;
    ZoZurired::encryption::MD5CryptW(bytes.data(), static_cast<unsigned>(bytes.size()), w);
    return std::string(w.begin(), w.end());
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

const IntegrityLabels kLabels{"Invalid files are as follow:",
                              "File Name:",
                              "OriMd5:",
                              "CurMd5:",
                              "The following files are not in the config file:",
                              "The following files are lost in your kivo:",
                              "All files in the folder which you select are right!",
                              "Input path do not exist!"};

// A client folder <dir>Kivo/1.0/ with Launcher.xml beside it, and a localconfig folder.
class IntegrityTest : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    // Members are initialised in declaration order, so dir must stay above root and configDir,
    // which append to it directly; the scratch path is therefore taken to end with a separator.
    std::string dir = kivo::test::makeScratchDir("integrity");
    std::string root = dir + "Kivo/1.0/";
    std::string configDir = dir + "localconfig/";

    // Launcher.xml sits in the parent of root, and its version "1.0" names the configuration file
    // 1.0.local that config() writes by default.
    IntegrityTest()
    {
        launcher("1.0");
        fs::create_directories(root);
    }

    void launcher(const std::string& version)
    {
        // The version is spliced into the XML as given, so a test can plant a value such as
        // "../../escape" and see the load refuse it.
        writeFile(dir + "Kivo/Launcher.xml", "<?xml version=\"1.0\"?>\n<LauncherInfo><VersionInfo No=\"" +
                                                 version + "\"/></LauncherInfo>\n");
    }
    static void writeFile(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any check reads it.
        std::ofstream(path, std::ios::binary) << content;
    }
    void file(const std::string& rel, const std::string& content) const { writeFile(root + rel, content); }
    void config(const std::vector<IntegrityEntry>& entries, const std::string& version = "1.0") const
    {
        writeFile(configDir + version + ".local", encodeConfig(entries));
    }
    // readDirs are searched in order for <version>.local. keepDir is where a fetched configuration
    // would be kept. serverHost points at a port with no listener, so a missing configuration is
    // never fetched.
    IntegrityPlaces places() const
    {
        IntegrityPlaces p;
        p.readDirs << q(configDir);
        p.keepDir = q(configDir);
        p.downloadDir = q(dir + "download/");
        p.serverHost = "127.0.0.1:9"; // nothing answers: a missing configuration stays missing
        return p;
    }
    // Places are set again before every check, so a fixture check can follow a hand-made
    // setPlaces. An empty folder means root, and allRight is filled only when a pointer is given.
    QString check(IntegrityCheck& c, bool* allRight = nullptr, const std::string& folder = {}) const
    {
        c.setPlaces(places());
        const bool ok = c.checkFolder(q(folder.empty() ? root : folder));
        return integrityReport(c, ok, kLabels, allRight);
    }
};

} // namespace

TEST(IntegrityFormat, EncodedConfigurationDecodesToTheSameEntriesInOrder)
{
    // "bin\\\\a.dll" in source is bin\\a.dll: stored names use a doubled backslash as their
    // separator, and a non-ASCII name must survive the round trip too.
    const std::vector<IntegrityEntry> in{{"b.dll", "00ff"}, {"bin\\\\a.dll", "ABCD"}, {"中文.txt", "1"}};
    std::vector<IntegrityEntry> out;
    ASSERT_TRUE(decodeConfig(encodeConfig(in), out));
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].name, in[i].name);
        EXPECT_EQ(out[i].digest, in[i].digest);
    }
    // The file is the codec over one flat JSON object.
    ZoZurired::encryption::KXEncrypt codec(1, "zqv", 64);
    // The decoded file is plain JSON, where each stored backslash appears escaped, so the raw
    // literal shows four.
    codec.addData(encodeConfig({{"bin\\\\a.dll", "ab"}}));
    EXPECT_EQ(codec.result(), R"({"bin\\\\a.dll":"ab"})");
}

TEST(IntegrityFormat, HostileConfigurationsDoNotLoad)
{
    std::vector<IntegrityEntry> out;
    EXPECT_FALSE(decodeConfig("not base64 at all!", out));
    // One byte over kMaxConfigBytes is refused whatever the content.
    EXPECT_FALSE(decodeConfig(std::string(kMaxConfigBytes + 1, 'A'), out));
    // More members than any installation has files: refused before the document is parsed.
    std::string json = "{";
    // Running i from 0 to kMaxConfigEntries inclusive gives one member over the limit, with keys
    // "0", "1", … each mapped to "0".
    for (int i = 0; i <= kMaxConfigEntries; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"0\"";
    ZoZurired::encryption::KXEncrypt codec(0, "zqv", 64);
    codec.addData(json + "}");
    EXPECT_FALSE(decodeConfig(codec.result(), out));
    // A refused load leaves the output empty rather than partly filled.
    EXPECT_TRUE(out.empty());
}

TEST(IntegrityFormat, NamesAndVersions)
{
    // Forward slashes become the doubled-backslash separator of stored names.
    EXPECT_EQ(configName("bin/sub/a.dll"), "bin\\\\sub\\\\a.dll");
    // Parent steps, a leading separator, a drive prefix or an absolute slash path all count as
    // leaving the folder.
    for (const char* name :
         {"..\\\\x", "bin\\\\..\\\\..\\\\x", "\\\\etc\\\\passwd", "C:\\\\x", "/etc/passwd"})
        EXPECT_TRUE(leavesFolder(name)) << name;
    // ".." counts only as a whole component, not inside or in front of a name.
    for (const char* name : {"a.dll", "bin\\\\a..dll", "..a"})
        EXPECT_FALSE(leavesFolder(name)) << name;
    // Dots, dashes, underscores and the empty string are accepted; a lone "." or "..", any
    // separator, space or newline is not.
    for (const char* v : {"7.3.0.1", "1.0-beta_2", ""})
        EXPECT_TRUE(isSafeVersion(v)) << v;
    for (const char* v : {"..", ".", "../x", "a/b", "a\\b", "1 2", "1\n"})
        EXPECT_FALSE(isSafeVersion(v)) << v;
}

TEST_F(IntegrityTest, IdenticalFolderIsAllRight)
{
    file("a.txt", "A");
    file("bin/b.dll", "B");
    config({{"bin\\\\b.dll", q(md5("B"))}, {"a.txt", q(md5("A"))}});
    IntegrityCheck c;
    bool allRight = false;
    EXPECT_EQ(check(c, &allRight), "All files in the folder which you select are right!");
    EXPECT_TRUE(allRight);
    EXPECT_EQ(c.version(), "1.0");
    // The walk lists a sub-folder's files before the folder's own, so bin\\b.dll comes first even
    // though the configuration lists it first as well.
    EXPECT_EQ(c.foundFiles(), QStringList({"bin\\\\b.dll", "a.txt"})); // sub-folders first
    // No entry is lost, so the installation is not incomplete.
    EXPECT_FALSE(c.isIncomplete());
}

TEST_F(IntegrityTest, ReportListsInvalidUnknownAndLostFilesInWalkOrder)
{
    file("z.dll", "changed");
    file("bin/y.dll", "also changed");
    file("bin/new.dll", "N");
    file("extra.txt", "E");
    config({{"z.dll", q(md5("Z"))},
            {"bin\\\\y.dll", q(md5("Y"))},
            {"gone.dll", "11"},
            {"bin\\\\gone2.dll", "22"}});
    IntegrityCheck c;
    bool allRight = true;
    // Invalid and unknown files follow walk order: bin\\y.dll precedes z.dll. Lost files follow
    // configuration order, so gone.dll precedes bin\\gone2.dll. Only a section after the first
    // starts with "\r\n", and each invalid line separates its two digests with two tabs.
    const QString expected = "Invalid files are as follow:"
                             "\r\nFile Name:bin\\\\y.dll\t\tOriMd5:" +
                             q(md5("Y")) + "\t\tCurMd5:" + q(md5("also changed")) +
                             "\r\nFile Name:z.dll\t\tOriMd5:" + q(md5("Z")) +
                             "\t\tCurMd5:" + q(md5("changed")) +
                             "\r\nThe following files are not in the config file:"
                             "\r\nFile Name:bin\\\\new.dll"
                             "\r\nFile Name:extra.txt"
                             "\r\nThe following files are lost in your kivo:"
                             "\r\nFile Name:gone.dll"
                             "\r\nFile Name:bin\\\\gone2.dll";
    EXPECT_EQ(check(c, &allRight), expected);
    EXPECT_FALSE(allRight);
    // Two listed files are missing, which makes the installation incomplete.
    EXPECT_TRUE(c.isIncomplete());
}

TEST_F(IntegrityTest, NamesAndDigestsCompareIgnoringCase)
{
    file("Bin/Sub/A.dll", "A");
    // Name and digest differ from the disk only in case, yet the check passes.
    config({{"bin\\\\SUB\\\\a.DLL", q(md5("A")).toUpper()}});
    IntegrityCheck c;
    EXPECT_EQ(check(c), "All files in the folder which you select are right!");
    // A single backslash is not the stored separator: the name is not the walked file's.
    config({{"Bin\\Sub\\A.dll", q(md5("A"))}});
    // The walked file turns up under its own doubled-backslash name as unknown, while the
    // single-backslash entry is lost.
    EXPECT_EQ(check(c), "\r\nThe following files are not in the config file:\r\nFile Name:Bin\\\\Sub\\\\A.dll"
                        "\r\nThe following files are lost in your kivo:\r\nFile Name:Bin\\Sub\\A.dll");
}

TEST_F(IntegrityTest, IgnoredNamesCountOnlyDirectlyInTheFolder)
{
    file("ReleaseNotes.txt", "notes");
    file("updateverify.xml", "v");
    file("docs/ReleaseNotes.txt", "notes");
    file("a.txt", "A");
    // The two listed files absent from disk are not reported lost, and the top-level
    // ReleaseNotes.txt and updateverify.xml are not reported unknown.
    config({{"a.txt", q(md5("A"))}, {"all_services_menu.xml", "00"}, {"localverInBin.xml", "00"}});
    IntegrityCheck c;
    // The same name one folder down is an ordinary file and is reported.
    EXPECT_EQ(check(c),
              "\r\nThe following files are not in the config file:\r\nFile Name:docs\\\\ReleaseNotes.txt");
}

TEST_F(IntegrityTest, HiddenFilesAreNeitherWalkedNorFound)
{
    file(".hidden.dll", "H");
    file(".cache/x.dll", "X");
    file("a.txt", "A");
    // A dot-name is skipped as a file and as a folder, so the listed .hidden.dll reads as lost
    // even though it exists.
    config({{"a.txt", q(md5("A"))}, {".hidden.dll", q(md5("H"))}});
    IntegrityCheck c;
    EXPECT_EQ(check(c), "\r\nThe following files are lost in your kivo:\r\nFile Name:.hidden.dll");
}

TEST_F(IntegrityTest, NamesLeadingOutOfTheFolderAreLostNeverHashed)
{
    writeFile(dir + "Kivo/secret.txt", "S");
    file("a.txt", "A");
    // Both the step to the parent and the leading separator are reported lost, even though
    // secret.txt and a.txt exist at the paths they would reach.
    config({{"a.txt", q(md5("A"))}, {"..\\\\secret.txt", q(md5("S"))}, {"\\\\a.txt", q(md5("A"))}});
    IntegrityCheck c;
    EXPECT_EQ(check(c), "\r\nThe following files are lost in your kivo:\r\nFile Name:..\\\\secret.txt"
                        "\r\nFile Name:\\\\a.txt");
}

TEST_F(IntegrityTest, UnreadableListedFileIsInvalidWithAnEmptyDigest)
{
    file("a.txt", "A");
    fs::permissions(root + "a.txt", fs::perms::none);
    config({{"a.txt", q(md5("A"))}});
    IntegrityCheck c;
    const QString report = check(c);
    // Permissions are restored before any expectation or skip, so the scratch folder stays
    // removable whatever follows.
    fs::permissions(root + "a.txt", fs::perms::owner_all);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    EXPECT_EQ(report,
              "Invalid files are as follow:\r\nFile Name:a.txt\t\tOriMd5:" + q(md5("A")) + "\t\tCurMd5:");
}

TEST_F(IntegrityTest, MissingFolderReportsEveryListedFileLost)
{
    config({{"a.txt", "00"}, {"updateverify.xml", "00"}});
    IntegrityCheck c;
    // updateverify.xml is an ignored name, so only a.txt is lost; the absent folder yields no
    // invalid or unknown section.
    EXPECT_EQ(check(c, nullptr, dir + "Kivo/absent/"),
              "\r\nThe following files are lost in your kivo:\r\nFile Name:a.txt");
}

TEST_F(IntegrityTest, FailedCheckAfterAGoodOneReportsOnlyTheMissingConfiguration)
{
    file("new.txt", "N");
    config({{"gone.txt", "00"}});
    IntegrityCheck c;
    // This first check has findings: new.txt is unknown and gone.txt is lost.
    EXPECT_NE(check(c), "Input path do not exist!");
    // Another folder whose parent has no Launcher.xml: nothing of the earlier folder is shown.
    const std::string other = kivo::test::makeScratchDir("integrity-other") + "x/";
    fs::create_directories(other);
    bool allRight = true;
    // Without a Launcher.xml beside the folder no version is known, so the report is only the
    // failure line.
    EXPECT_EQ(check(c, &allRight, other), "Input path do not exist!");
    EXPECT_FALSE(allRight);
    // The earlier check's found files are cleared, not carried over.
    EXPECT_TRUE(c.foundFiles().isEmpty());
}

TEST_F(IntegrityTest, ConfigurationFailuresFailTheLoad)
{
    IntegrityCheck c;
    c.setPlaces(places());
    // No configuration exists and the server does not answer.
    EXPECT_FALSE(c.loadConfig(q(root))); // no configuration, and the server does not answer
    EXPECT_FALSE(fs::exists(configDir + "1.0.local"));
    // is_empty throws on a missing path, so this also requires that the download folder exists.
    EXPECT_TRUE(fs::is_empty(dir + "download/")); // nothing of the failed download stays
    writeFile(configDir + "1.0.local", "garbage");
    // Each later step breaks one input in turn: the configuration bytes, an unsafe version, the
    // wrong root element, then XML that does not close.
    EXPECT_FALSE(c.loadConfig(q(root)));
    launcher("../../escape");
    EXPECT_FALSE(c.loadConfig(q(root)));
    writeFile(dir + "Kivo/Launcher.xml", "<Other><VersionInfo No=\"1.0\"/></Other>");
    EXPECT_FALSE(c.loadConfig(q(root)));
    writeFile(dir + "Kivo/Launcher.xml", "<LauncherInfo><VersionInfo No=\"1.0\"></LauncherInfo>");
    EXPECT_FALSE(c.loadConfig(q(root)));
}

// Files others may write: a FIFO in the place of Launcher.xml or of the configuration reads as a
// missing file and never holds the check.
TEST_F(IntegrityTest, FifosInPlaceOfItsFilesAreMissingFilesNotWaitedOn)
{
    config({{"a.dll", q(md5("a"))}});
    file("a.dll", "a");
    IntegrityCheck c;
    c.setPlaces(places());
    // The load succeeds first, so each later failure is due only to the FIFO.
    ASSERT_TRUE(c.loadConfig(q(root)));
    fs::remove(dir + "Kivo/Launcher.xml");
    ASSERT_EQ(::mkfifo((dir + "Kivo/Launcher.xml").c_str(), 0666), 0);
    EXPECT_FALSE(c.loadConfig(q(root)));
    fs::remove(dir + "Kivo/Launcher.xml");
    // Launcher.xml is restored before the configuration is replaced, so the second failure can
    // come only from the configuration FIFO.
    launcher("1.0");
    fs::remove(configDir + "1.0.local");
    ASSERT_EQ(::mkfifo((configDir + "1.0.local").c_str(), 0666), 0);
    EXPECT_FALSE(c.loadConfig(q(root)));
}

TEST_F(IntegrityTest, LaterLocalconfigFoldersAreReadWhenTheFirstLacksTheFile)
{
    file("a.txt", "A");
    const std::string cache = dir + "cache/";
    writeFile(cache + "1.0.local", encodeConfig({{"a.txt", q(md5("A"))}}));
    IntegrityCheck c;
    IntegrityPlaces p = places();
    // configDir comes first and has no 1.0.local, so the load must go on to this second folder.
    p.readDirs << q(cache);
    c.setPlaces(p);
    EXPECT_TRUE(c.checkFolder(q(root)));
    EXPECT_EQ(c.config().size(), 1u);
}

// The two workers: the same report in their own translation contexts, the folder flag and the
// signal order of the task protocol.
TEST_F(IntegrityTest, CompleteCheckFinishesThenReports)
{
    file("a.txt", "A");
    config({{"a.txt", q(md5("B"))}});
    CompleteCheck worker;
    worker.m_handler.integrity().setPlaces(places());
    worker.setFolder(q(root));
    std::vector<std::string> events;
    // The worker must signal completion before sending its report, so "finish" is expected first.
    QObject::connect(&worker, &CompleteCheck::sigFinish, [&] { events.push_back("finish"); });
    QObject::connect(&worker, &CompleteCheck::sig,
                     [&](const QString& t) { events.push_back(t.toStdString()); });
    worker.execute();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "finish");
    EXPECT_EQ(events[1].rfind("Invalid files are as follow:", 0), 0u);
    EXPECT_TRUE(worker.isFinished());
    EXPECT_TRUE(worker.isIncomplete());
    EXPECT_FALSE(worker.isAllRight());
    // The folder existed, so the flag stays set although the digest differs.
    EXPECT_TRUE(worker.m_handler.m_isFolderOk);

    worker.setFolder(q(dir + "nowhere"));
    worker.execute();
    EXPECT_EQ(events.back(), "Input path do not exist!");
    EXPECT_FALSE(worker.m_handler.m_isFolderOk);
    // A failed check reports nothing lost, so the installation is not called incomplete.
    EXPECT_FALSE(worker.isIncomplete());
}

TEST_F(IntegrityTest, ObjectMd5CheckStartsEachCheckWithTheFolderFlagSet)
{
    file("a.txt", "A");
    config({{"a.txt", q(md5("A"))}});
    Object worker;
    worker.m_handler.integrity().setPlaces(places());
    QSignalSpy reports(&worker, &Object::sig);
    worker.m_md5Folder = q(dir + "nowhere");
    // The first call clears the flag. The second check still passes, so each md5Check starts with
    // the flag set again.
    worker.md5Check();
    EXPECT_FALSE(worker.m_handler.m_isFolderOk);
    worker.m_md5Folder = q(root);
    worker.md5Check();
    ASSERT_EQ(reports.count(), 2);
    EXPECT_EQ(reports.at(0).at(0).toString(), "Input path do not exist!");
    EXPECT_EQ(reports.at(1).at(0).toString(), "All files in the folder which you select are right!");
    EXPECT_TRUE(worker.m_isMd5CheckDone);
    EXPECT_TRUE(worker.m_isAllFileOk);
    EXPECT_FALSE(worker.m_isFileIncomplete);
}

TEST_F(IntegrityTest, DigestsOnEveryCoreLandInTheirPathsSlots)
{
    QStringList paths;
    std::vector<std::string> contents;
    for (int i = 0; i < 50; ++i) {
        contents.push_back("file " + std::to_string(i));
        file("f" + std::to_string(i), contents.back());
        paths << q(root + "f" + std::to_string(i));
    }
    // A path that does not exist still takes a slot, at the end.
    paths << q(root + "missing");
    const FileDigests all = digestFiles(paths);
    // There is one digest per path, in the order of the paths.
    ASSERT_EQ(all.digests.size(), paths.size());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(all.digests[i], q(md5(contents[static_cast<std::size_t>(i)])));
        EXPECT_TRUE(all.hashed[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(all.digests.back(), "");
    // The missing file counts as done, with an empty digest.
    EXPECT_TRUE(all.hashed.back());

    // Asked to stop at once: whatever was hashed is right, and the calling thread took nothing.
    const FileDigests stopped = digestFiles(paths, [] { return true; });
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (stopped.hashed[static_cast<std::size_t>(i)])
            EXPECT_EQ(stopped.digests[i], all.digests[i]);
        else
            EXPECT_TRUE(stopped.digests[i].isEmpty());
    }
}

TEST_F(IntegrityTest, ProgressCountsFilesAndBytesUpToTheTotal)
{
    QStringList paths;
    qint64 bytes = 0;
    // The sizes run from 100 to 119 bytes, so the total is 20·100 + (0+…+19) = 2190 bytes.
    for (int i = 0; i < 20; ++i) {
        const std::string content(static_cast<std::size_t>(100 + i), 'x');
        bytes += static_cast<qint64>(content.size());
        file("p" + std::to_string(i), content);
        paths << q(root + "p" + std::to_string(i));
    }
    QList<std::pair<qsizetype, qint64>> reports;
    // Each report carries files done, the fixed total of 20 paths, and the bytes hashed so far.
    digestFiles(paths, {}, [&](qsizetype done, qsizetype total, qint64 hashed) {
        EXPECT_EQ(total, paths.size());
        reports.append({done, hashed});
    });
    ASSERT_FALSE(reports.isEmpty());
    // Files done and bytes hashed never go down between reports.
    for (qsizetype i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].first, reports[i - 1].first);
        EXPECT_GE(reports[i].second, reports[i - 1].second);
    }
    EXPECT_EQ(reports.last().first, paths.size());
    // The last report covers every file and all 2190 bytes.
    EXPECT_EQ(reports.last().second, bytes);
}
