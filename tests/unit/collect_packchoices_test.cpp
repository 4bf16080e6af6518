// What the user holds back from a package of everything: parts left out, and redaction that leaves
// no identifying value in any byte of the package, inner archives included, while the mapping back
// stays outside it.
#include "collect/package.h"
#include "collect/packchoices.h"
#include "collect/redactmapping.h"
#include "collect/redactvalues.h"
#include "collect/zip.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using kivo::collect::PackageInputs;
using kivo::collect::PackChoices;
using kivo::collect::PackPart;
using kivo::test::readZip;

namespace {

const QDateTime kStamp(QDate(2026, 12, 13), QTime(9, 8, 7));

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Every entry of an archive as "<path>" -> bytes, the entries of archives inside it included
// ("outer.zip/inner.txt").
void flatten(const std::string& archive, const std::string& prefix, const std::string& scratch,
             std::vector<std::pair<std::string, std::string>>& out)
{
    const auto zip = readZip(archive);
    ASSERT_TRUE(zip.opened) << archive;
    for (const auto& e : zip.entries) {
        // A bad CRC would show an entry was corrupted when the package was rewritten or redacted.
        EXPECT_TRUE(e.crcOk) << e.name;
        const std::string name = prefix + e.name;
        out.emplace_back(name, e.data);
        // Only ".zip" entries bigger than 22 bytes are opened, the size of the smallest possible
        // zip (its end record alone), so a stub or empty entry is not recursed into.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0 && e.data.size() > 22) {
            // The running entry count makes each scratch copy's name unique during the recursion.
            const std::string copy = scratch + std::to_string(out.size()) + ".zip";
            std::ofstream(copy, std::ios::binary) << e.data;
            flatten(copy, name + "/", scratch, out);
        }
    }
}

std::string lower(std::string s)
{
    // Casting to unsigned char keeps std::tolower defined for bytes above 127, which UTF-8 text
    // and binary entries contain.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class PackChoicesTest : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("packchoices");
    std::string out = dir + "temp/velmor/kivo/";
    std::string src = dir + "src/";

    // src holds the originals that are zipped into the archives. The output folder is made
    // owner-only.
    void SetUp() override
    {
        fs::create_directories(out);
        fs::create_directories(src);
        ::chmod(out.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(dir); }

    QString write(const std::string& path, const std::string& content) const
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return q(path);
    }
    // Packs the listed files into an archive at path and fails the test at once if no archive is
    // created.
    QString zip(const std::string& path, const QStringList& files) const
    {
        EXPECT_TRUE(kivo::collect::ZipPacker().pack(q(path), files).archiveCreated);
        return q(path);
    }

    // A run of a user "alice" on host "alice-pc" with accounts 10001 and 20002: every kind of value
    // in every kind of file the package takes.
    PackageInputs inputs()
    {
        // The explicit length keeps the embedded NULs; the user name and account inside let the
        // redaction test show that binary files are left out, not rewritten.
        const std::string binary("MDMP\0\0alice 10001", 17);
        // A crash report archive nested inside the crash archive, holding a text with user, host,
        // IPv4, MAC and account and a binary dump, so the redaction has to reach two levels deep.
        const QString crashReport =
            zip(src + "kivo_crash_20261201_093000.zip",
                {write(src + "crash/crash.txt",
                       "user alice at ALICE-PC 10.1.2.3 mac 00:1a:2b:3c:4d:5e account 20002\n"),
                 write(src + "crash/crash.dmp", binary)});
        PackageInputs in;
        in.outputFolder = q(out);
        in.dataDir = q(dir + "appdata/velmor/kivo/");
        in.localTime = kStamp;
        in.packScreenshots = true;
        // The crash archive mixes the login history (the history part), a history text, the nested
        // report and a DLL, so one archive holds entries that are kept, redacted and left out.
        in.lastCrashArchive =
            zip(out + "kivo_crash_20261213090000.zip",
                {write(src + "login_history.txt", "10001\n20002\n"),
                 write(src + "history.txt", "2026-12-01 09:00 login 10001 from 192.168.7.21\n"), crashReport,
                 write(src + "iezxlhk.dll", std::string("MZ\0\0", 4))});
        // The log archive carries the home path, the full host name, IPv4 and IPv6 in one line, a
        // file of the history part, and a file whose name holds an account id.
        in.lastLogArchive = zip(
            out + "kivo_log_20261213090001.zip",
            {write(src + "Kivo.lg", "alice logged in from /home/alice/.kivo on alice-pc.example.org "
                                    "172.16.0.9 and 2a00:1450:4001:82b::200e account 10001\n"),
             write(src + "uauth.log", "auth 10001 ok\n"), write(src + "log_10001.lg", "entry for 20002\n")});
        in.dumps = {write(out + "Kivo_10001.dmp", binary)};
        in.dumpConfig = write(out + "config.txt", "memory 16 GB, user alice\n");
        in.screenshots = {write(out + "20261213090002.bmp", "BMshot")};
        in.windowScreenshot = write(out + "20261213090003.bmp", "BMwindow");
        // Two runs in one log; the second run's Pid matches processId, which is how the lines of
        // this run are told apart when old logs are left out.
        in.diagnosticLog =
            write(dir + "kivodiagnose.qc.log",
                  "2026-12-12 10:00:00 000 Pid = 11111, Tid = 11111 ---- start... (func: main)\r\n"
                  "2026-12-12 10:00:01 000 Pid = 11111, Tid = 11111 ---- OLDRUN /home/alice\r\n"
                  "2026-12-13 09:00:00 000 Pid = 22222, Tid = 22222 ---- start... (func: main)\r\n"
                  "2026-12-13 09:00:01 000 Pid = 22222, Tid = 22222 ---- this run, alice\r\n");
        in.processId = 22222;
        in.reportText = QStringLiteral("Processing系统信息\r\nuser alice, home /home/alice, 10.1.2.3\r\n");
        // The manifest summary also holds a home path, so the manifest itself has to be redacted.
        in.manifest.summary.installFolder = QStringLiteral("/home/alice/Kivo");
        in.manifest.summary.clients = {{4711, 10001, false}};
        in.redaction.userNames = {"alice"};
        in.redaction.homePaths = {"/home/alice"};
        // Both the full host name and its short form are given, so each gets its own placeholder.
        in.redaction.hostNames = {"alice-pc.example.org", "alice-pc"};
        in.redaction.accountIds = {"10001", "20002"};
        // The mapping folder lies outside the output folder, away from the package.
        in.mappingFolder = q(dir + "state/kivodiagnose/redactions/");
        return in;
    }
};

} // namespace

// Names are comma-separated and may have spaces around them; they must be lowercase. An empty list
// fails. An unknown name fails and is returned in bad, but names before it have already been set.
// The excluded array is ordered dumps, screenshots, history, oldlogs.
TEST(PackChoices, ExcludeListsAreParsedByName)
{
    struct Case
    {
        const char* list;
        bool ok;
        std::array<bool, 4> excluded;
        const char* bad;
    } cases[] = {
        {"dumps", true, {true, false, false, false}, ""},
        {"screenshots, history", true, {false, true, true, false}, ""},
        {"oldlogs,dumps,screenshots,history", true, {true, true, true, true}, ""},
        {"dumps,passwords", false, {true, false, false, false}, "passwords"},
        {"", false, {}, ""},
        {"Dumps", false, {}, "Dumps"},
    };
    for (const Case& c : cases) {
        PackChoices choices;
        QString bad;
        EXPECT_EQ(choices.parseExclude(QString::fromLatin1(c.list), bad), c.ok) << c.list;
        EXPECT_EQ(choices.excluded, c.excluded) << c.list;
        EXPECT_EQ(bad, QString::fromLatin1(c.bad)) << c.list;
    }
}

TEST(PackChoices, AccountIdsOfALoginHistory)
{
    // Repeated ids come back once, in the order they first appear, and a trailing "\r" is
    // stripped.
    EXPECT_EQ(kivo::collect::historyAccountIds("10001\n20002\r\n10001\n"),
              (QList<QString>{"10001", "20002"}));
    // Dates, times and short numbers are not accounts; neither is a number glued to a word.
    EXPECT_EQ(kivo::collect::historyAccountIds("2026-12-01 09:00 login 123456789 v2 build77777"),
              (QList<QString>{"123456789"}));
    // Thirteen digits are too long for an account, while five and nine digits pass.
    EXPECT_EQ(kivo::collect::historyAccountIds("1234567890123"), QList<QString>{});
}

TEST(PackChoices, TheListNamesEachPartAndWhatIsLeftOut)
{
    // The second argument set to true marks an entry taken from inside an archive. Kivo.lg, marked
    // the same way, belongs to no part, so it can never be left out by choice.
    const QList<kivo::collect::PlannedEntry> plan = {
        kivo::collect::classify("login_history.txt", true), kivo::collect::classify("uauth.log", true),
        kivo::collect::classify("Kivo_10001.dmp"),          kivo::collect::classify("20261213090002.bmp"),
        kivo::collect::classify("kivodiagnose.qc.log"),     kivo::collect::classify("Kivo.lg", true)};
    const std::optional<PackPart> parts[] = {PackPart::History,     PackPart::History, PackPart::Dumps,
                                             PackPart::Screenshots, PackPart::OldLogs, std::nullopt};
    for (qsizetype i = 0; i < plan.size(); ++i)
        EXPECT_EQ(plan[i].part, parts[i]) << plan[i].name.toStdString();

    PackChoices choices;
    choices.setExcluded(PackPart::History, true);
    // One line per planned entry, in plan order, indented four spaces, with a marker for what will
    // not go in.
    const QStringList lines = kivo::collect::planLines(plan, choices);
    ASSERT_EQ(lines.size(), plan.size());
    EXPECT_TRUE(lines[0].startsWith("    login_history.txt")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("(left out)"));
    EXPECT_FALSE(lines[2].contains("left out"));
    // With redaction on, a dump is left out even though the dumps part was not excluded, because
    // binary files cannot be redacted.
    choices.redact = true;
    EXPECT_TRUE(kivo::collect::planLines(plan, choices)[2].endsWith("(left out: cannot be redacted)"));
    EXPECT_FALSE(kivo::collect::planLines(plan, choices)[5].contains("left out"));
}

TEST_F(PackChoicesTest, RedactedPackageHoldsNoIdentifyingValueAnywhere)
{
    PackageInputs in = inputs();
    in.choices.redact = true;
    const auto run = kivo::collect::packageAll(in);
    ASSERT_FALSE(run.packagePath.isEmpty()) << run.failure.toStdString();

    std::vector<std::pair<std::string, std::string>> entries;
    fs::create_directories(dir + "flat/");
    flatten(run.packagePath.toStdString(), "", dir + "flat/", entries);
    std::map<std::string, std::string> byName(entries.begin(), entries.end());
    // Both names and bytes are lowercased before searching, so "ALICE-PC" or an upper-case MAC
    // would be caught too.
    for (const char* value : {"alice", "/home/alice", "10001", "20002", "192.168.7.21", "10.1.2.3",
                              "172.16.0.9", "00:1a:2b:3c:4d:5e", "2a00:1450:4001:82b::200e"}) {
        for (const auto& [name, data] : entries) {
            EXPECT_EQ(lower(name).find(value), std::string::npos) << value << " in the name " << name;
            EXPECT_EQ(lower(data).find(value), std::string::npos) << value << " in " << name;
        }
    }
    // The same value has the same placeholder in every entry: support can follow an account.
    const std::string crash = "kivo_crash_20261213090000.zip/";
    // Placeholders are numbered in the order values are first met: the login history is the first
    // text with 10001 and then 20002, which makes them account1 and account2 everywhere.
    EXPECT_EQ(byName[crash + "login_history.txt"], "account1\naccount2\n");
    // Only the prefix is checked, because the address's number depends on which addresses were met
    // before it.
    EXPECT_NE(byName[crash + "history.txt"].find("login account1 from 192.0.2."), std::string::npos);
    EXPECT_EQ(byName["kivo_log_20261213090001.zip/uauth.log"], "auth account1 ok\n");
    EXPECT_EQ(byName["kivo_log_20261213090001.zip/log_account1.lg"], "entry for account2\n");
    // Two archive levels down, the user and the upper-case host name are replaced as well.
    EXPECT_NE(byName[crash + "kivo_crash_20261201_093000.zip/crash.txt"].find("user user1 at host"),
              std::string::npos);

    // Binary files stay out: dumps, pictures, the system library, the dump inside the crash report.
    for (const auto& [name, data] : entries) {
        for (const char* suffix : {".dmp", ".bmp", ".dll"})
            EXPECT_FALSE(name.ends_with(suffix)) << name;
    }
    // leftOut names entries inside archives by their path within the package, prefixed with the
    // archive name.
    EXPECT_TRUE(run.leftOut.contains("Kivo_10001.dmp"));
    EXPECT_TRUE(run.leftOut.contains(crash.c_str() + QStringLiteral("iezxlhk.dll")));
    EXPECT_TRUE(
        run.leftOut.contains(crash.c_str() + QStringLiteral("kivo_crash_20261201_093000.zip/crash.dmp")));
    // The diagnostic log goes whole (earlier runs included), redacted.
    const std::string log = byName["kivodiagnose.qc.log"];
    // The home path is replaced together with its separators, so "/home/alice" becomes "home1"
    // with no leading slash.
    EXPECT_NE(log.find("OLDRUN home1"), std::string::npos) << log;

    const auto manifest = nlohmann::json::parse(byName["manifest.json"]);
    EXPECT_EQ(manifest["privacy"]["redacted"], true);
    const auto kinds = manifest["privacy"]["redactedKinds"].get<std::vector<std::string>>();
    for (const char* kind : {"user", "home", "host", "account", "ipv4", "ipv6", "mac"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    // The manifest uses the same placeholders as the files, so the install folder reads
    // "home1/Kivo".
    EXPECT_EQ(manifest["summary"]["installFolder"], "home1/Kivo") << manifest["summary"].dump();
    // The manifest's digests are of the entries as packed.
    for (const auto& entry : manifest["entries"]) {
        const std::string name = entry["name"];
        EXPECT_EQ(entry["size"].get<std::size_t>(), byName[name].size()) << name;
    }

    // The mapping stays outside the package, the user's alone.
    ASSERT_FALSE(run.mappingPath.isEmpty());
    EXPECT_EQ(run.mappingPath.toStdString(), dir + "state/kivodiagnose/redactions/" +
                                                 QFileInfo(run.packagePath).fileName().toStdString() +
                                                 ".json");
    struct stat st
    {
    };
    // Only the owner may read the mapping, because it turns placeholders back into real values.
    ASSERT_EQ(::stat(run.mappingPath.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<kivo::collect::Replacement> mapping;
    std::string why;
    ASSERT_TRUE(kivo::collect::loadMapping(run.mappingPath.toStdString(), mapping, why)) << why;
    // The mapping read back holds the account entry as kind, placeholder, original value.
    EXPECT_NE(
        std::find(mapping.begin(), mapping.end(), kivo::collect::Replacement{"account", "account1", "10001"}),
        mapping.end());

    // What stayed out stays on disk; the copies are gone; the originals that went are removed.
    EXPECT_TRUE(fs::exists(out + "Kivo_10001.dmp"));
    EXPECT_TRUE(fs::exists(out + "20261213090002.bmp"));
    EXPECT_TRUE(fs::exists(out + "20261213090003.bmp"));
    EXPECT_FALSE(fs::exists(out + "kivo_crash_20261213090000.zip"));
    // Temporary working copies prefixed "packing-" must not survive a successful run.
    for (const auto& e : fs::directory_iterator(out))
        EXPECT_FALSE(e.path().filename().string().starts_with("packing-")) << e.path();
}

TEST_F(PackChoicesTest, PartsLeftOutByChoice)
{
    PackageInputs in = inputs();
    // Every part is excluded but redaction is off, so no mapping file is made.
    for (PackPart part : kivo::collect::kPackParts)
        in.choices.setExcluded(part, true);
    const auto run = kivo::collect::packageAll(in);
    ASSERT_FALSE(run.packagePath.isEmpty()) << run.failure.toStdString();
    EXPECT_TRUE(run.mappingPath.isEmpty());

    std::vector<std::pair<std::string, std::string>> entries;
    fs::create_directories(dir + "flat/");
    flatten(run.packagePath.toStdString(), "", dir + "flat/", entries);
    std::vector<std::string> names;
    for (const auto& [name, data] : entries)
        names.push_back(name);
    // History files, dumps, the config and all screenshots are gone, along with the dump and
    // screenshot archives. The dump inside the nested crash report and the DLL stay, because only
    // redaction removes binary entries from inside archives.
    const std::vector<std::string> expected = {
        "kivo_crash_20261213090000.zip",
        "kivo_crash_20261213090000.zip/kivo_crash_20261201_093000.zip",
        "kivo_crash_20261213090000.zip/kivo_crash_20261201_093000.zip/crash.txt",
        "kivo_crash_20261213090000.zip/kivo_crash_20261201_093000.zip/crash.dmp",
        "kivo_crash_20261213090000.zip/iezxlhk.dll",
        "kivo_log_20261213090001.zip",
        "kivo_log_20261213090001.zip/Kivo.lg",
        "kivo_log_20261213090001.zip/log_10001.lg",
        "kivodiagnose.qc.log",
        "20261213090807.log",
        "manifest.json"};
    EXPECT_EQ(names, expected);
    // Only this run's lines of the diagnostic log.
    const std::string log = entries[8].second;
    EXPECT_EQ(log.find("OLDRUN"), std::string::npos) << log;
    // rfind starting at 0 is a starts-with test: the log must begin at this run's "start..." line.
    EXPECT_EQ(log.rfind("2026-12-13 09:00:00 000 Pid = 22222", 0), 0u) << log;

    const auto manifest = nlohmann::json::parse(entries.back().second);
    EXPECT_EQ(manifest["privacy"]["redacted"], false);
    // Parts are listed in the order of kPackParts, the same order as the excluded array.
    EXPECT_EQ(manifest["privacy"]["excluded"],
              (std::vector<std::string>{"dumps", "screenshots", "history", "oldlogs"}));
    const auto leftOut = manifest["privacy"]["leftOut"].get<std::vector<std::string>>();
    for (const char* name :
         {"Kivo_10001.dmp", "config.txt", "20261213090002.bmp", "20261213090003.bmp",
          "kivo_crash_20261213090000.zip/login_history.txt", "kivo_log_20261213090001.zip/uauth.log"})
        EXPECT_NE(std::find(leftOut.begin(), leftOut.end(), name), leftOut.end()) << name;
    // The user's files held back are still there.
    for (const char* kept : {"Kivo_10001.dmp", "config.txt", "20261213090002.bmp", "20261213090003.bmp"})
        EXPECT_TRUE(fs::exists(out + kept)) << kept;
}

TEST_F(PackChoicesTest, ACopyThatCannotBeMadeFailsThePackageAndKeepsTheEvidence)
{
    PackageInputs in = inputs();
    in.choices.setExcluded(PackPart::History, true);
    // Not an archive: it cannot be read, so its history cannot be taken out of it.
    in.lastCrashArchive = write(out + "kivo_crash_20261213090000.zip", "not a zip");
    const auto run = kivo::collect::packageAll(in);
    EXPECT_TRUE(run.packagePath.isEmpty());
    EXPECT_FALSE(run.failure.isEmpty());
    EXPECT_TRUE(fs::exists(out + "kivo_crash_20261213090000.zip"));
    EXPECT_TRUE(fs::exists(out + "kivo_log_20261213090001.zip"));
    // No timestamp-named package of any kind was left behind by the failed run.
    EXPECT_TRUE(QDir(q(out)).entryList({"2*.zip"}, QDir::Files).isEmpty());
}
