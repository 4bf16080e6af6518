// Redaction of a package's texts: the machine's known values and every network address give way
// to stable placeholders, in one piece or streamed, and the mapping back stays in a private file.
#include "collect/redact.h"
#include "collect/redacttokens.h"
#include "platform/base/text.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivo::collect::AddressKind;
using kivo::collect::RedactionValues;
using kivo::collect::Redactor;
using kivo::collect::Replacement;

namespace {

// Windows and POSIX home paths (the second with a trailing slash), a short and a full host name,
// two accounts, and a keyword with a space: each kind of value the Redactor takes.
RedactionValues machineValues()
{
    RedactionValues v;
    v.userNames = {"Alice"};
    v.homePaths = {"C:\\Users\\Alice", "/home/alice/"};
    v.hostNames = {"KIVO-PC", "kivo-pc.corp.example"};
    v.accountIds = {"10001", "20002"};
    v.keywords = {"Project Falcon"};
    return v;
}

// Uses the project's ASCII-only lowering, so non-ASCII bytes pass through unchanged.
std::string lower(std::string s)
{
    for (char& c : s)
        c = kivo::text::asciiLower(c);
    return s;
}

// lstat reports a link itself rather than its target. Masking with 07777 keeps the set-id and
// sticky bits, so an unexpected one would fail the comparison.
mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The client's log and the report, as a package would hold them.
const std::string kLog =
    "2014-05-21 09:30:05 [INFO] user ALICE on kivo-pc.corp.example started from "
    "C:\\Users\\alice\\AppData\\Roaming\\Kivo\n"
    "2014-05-21 09:30:06 [INFO] login account=10001 server=10.1.2.3:8000 "
    "relay=[2a00:1450:4001:81c::200e]:443\n"
    "2014-05-21 09:30:07 [WARN] p2p peer 192.168.0.7 via FE80:0:0:0:1C2B:3AFF:FE4D:5E6F%eth0 "
    "mac 00:1A:2B:3C:4D:5E\n"
    "2014-05-21 09:30:08 [INFO] account 20002 joined channel project falcon\n";
// JSON-escaped backslashes, a dash-separated MAC, an account glued after "uid" and a home path
// with a trailing part.
const std::string kReport =
    "{\"home\": \"C:\\\\Users\\\\Alice\\\\Documents\", \"host\": \"KIVO-PC\",\n"
    " \"ip\": \"10.1.2.3\", \"ipv6\": \"fe80::1c2b:3aff:fe4d:5e6f\",\n"
    " \"mac\": \"00-1a-2b-3c-4d-5e\", \"dump\": \"/home/alice/dumps/10001_kivo.dmp\",\n"
    " \"account\": \"uid20002\", \"note\": \"Project Falcon\"}\n";

} // namespace

// Both texts go through one Redactor, so values shared between them keep one placeholder.
TEST(Redact, KnownValuesAreGoneAndPlaceholdersHoldAcrossTexts)
{
    Redactor r(machineValues());
    const std::string log = r.redact(kLog);
    const std::string report = r.redact(kReport);

    for (const char* gone : {"alice", "kivo-pc", "10001", "20002", "falcon", "10.1.2.3", "192.168.0.7",
                             "2a00:1450", "fe80", "1c2b", "00:1a:2b", "00-1a-2b"}) {
        EXPECT_EQ(lower(log).find(gone), std::string::npos) << gone << " in\n" << log;
        EXPECT_EQ(lower(report).find(gone), std::string::npos) << gone << " in\n" << report;
    }
    // The full host name matches as a whole before the short name could, which gives host1. The
    // path's "\alice" matches the home value case-insensitively and becomes home1.
    EXPECT_EQ(log,
              "2014-05-21 09:30:05 [INFO] user user1 on host1 started from home1\\AppData\\Roaming\\Kivo\n"
              "2014-05-21 09:30:06 [INFO] login account=account1 server=192.0.2.1:8000 "
              "relay=[2001:db8::1]:443\n"
              "2014-05-21 09:30:07 [WARN] p2p peer 192.0.2.2 via 2001:db8::2%eth0 mac 02:00:00:00:00:01\n"
              "2014-05-21 09:30:08 [INFO] account account2 joined channel keyword1\n");
    // The same values in another text, spelled otherwise, get the same placeholders.
    EXPECT_EQ(report, "{\"home\": \"home1\\\\Documents\", \"host\": \"host2\",\n"
                      " \"ip\": \"192.0.2.1\", \"ipv6\": \"2001:db8::2\",\n"
                      " \"mac\": \"02:00:00:00:00:01\", \"dump\": \"home2/dumps/account1_kivo.dmp\",\n"
                      " \"account\": \"uidaccount2\", \"note\": \"keyword1\"}\n");

    // Kinds come in this fixed order, not in the order they were met.
    const std::vector<std::string> kinds = {"user",    "home", "host", "account",
                                            "keyword", "ipv4", "ipv6", "mac"};
    EXPECT_EQ(r.kinds(), kinds);
    // Grouped by kind, numbered within each kind. Addresses and MACs are stored in their canonical
    // lowercase short form, which is why the upper-case link-local form in the log and the short
    // form in the report share a placeholder.
    const std::vector<Replacement> expected = {
        {"user", "user1", "Alice"},
        {"home", "home1", "C:\\Users\\Alice"},
        {"home", "home2", "/home/alice/"},
        {"host", "host1", "kivo-pc.corp.example"},
        {"host", "host2", "KIVO-PC"},
        {"account", "account1", "10001"},
        {"account", "account2", "20002"},
        {"keyword", "keyword1", "Project Falcon"},
        {"ipv4", "192.0.2.1", "10.1.2.3"},
        {"ipv4", "192.0.2.2", "192.168.0.7"},
        {"ipv6", "2001:db8::1", "2a00:1450:4001:81c::200e"},
        {"ipv6", "2001:db8::2", "fe80::1c2b:3aff:fe4d:5e6f"},
        {"mac", "02:00:00:00:00:01", "00:1a:2b:3c:4d:5e"},
    };
    EXPECT_EQ(r.replacements(), expected);
}

TEST(Redact, KindsListOnlyWhatWasReplaced)
{
    Redactor r(machineValues());
    EXPECT_TRUE(r.kinds().empty());
    // Loopback and a version with a part above 255 are not addresses, so nothing changes and no
    // kind is recorded.
    EXPECT_EQ(r.redact("nothing here but 127.0.0.1 and version 2.3.1.4567"),
              "nothing here but 127.0.0.1 and version 2.3.1.4567");
    EXPECT_TRUE(r.kinds().empty());
    r.redact("peer 10.0.0.9 for alice");
    // The address comes first in the text, yet "user" is listed first, following the fixed kind
    // order.
    EXPECT_EQ(r.kinds(), (std::vector<std::string>{"user", "ipv4"}));
}

// One fresh Redactor per line: placeholders count from 1.
TEST(Redact, AddressesTable)
{
    struct Case
    {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"ip 10.0.0.1:8080 ok", "ip 192.0.2.1:8080 ok"},
        {"http://172.16.5.4/x", "http://192.0.2.1/x"},
        {"end 10.0.0.1.", "end 192.0.2.1."},
        {"10.0.0.1-10.0.0.5", "192.0.2.1-192.0.2.2"},
        {"connecting...10.0.0.1", "connecting...192.0.2.1"},
        {"ip=010.000.000.001", "ip=192.0.2.1"},
        // Version numbers: four small parts read as an address; anything else stays.
        {"version 1.3.7.0", "version 192.0.2.1"},
        {"version 2.3.1.4567", "version 2.3.1.4567"},
        {"v1.3.7.0.5 and 1.2.3.4.5", "v1.3.7.0.5 and 1.2.3.4.5"},
        {"1.2.3.256 1.2.3 1.2..3.4", "1.2.3.256 1.2.3 1.2..3.4"},
        {"build1.2.3.4 1.2.3.4b", "build1.2.3.4 1.2.3.4b"},
        // Addresses that identify nothing stay.
        {"127.0.0.1 127.3.2.1 0.0.0.0 255.255.255.0 255.255.255.255",
         "127.0.0.1 127.3.2.1 0.0.0.0 255.255.255.0 255.255.255.255"},
        {"192.0.2.7 198.51.100.3 203.0.113.9 198.19.0.1", "192.0.2.7 198.51.100.3 203.0.113.9 198.19.0.1"},
        // IPv6.
        {"fe80::1%eth0", "2001:db8::1%eth0"},
        {"[2a00:1450::200e]:443", "[2001:db8::1]:443"},
        {"2a00:1450:4001:81c:0:0:0:200e.", "2001:db8::1."},
        {"::ffff:10.1.2.3 and ::ffff:10.1.2.3", "2001:db8::1 and 2001:db8::1"},
        {"ip6:fe80::1 addr:2a00::5", "ip6:2001:db8::1 addr:2001:db8::2"},
        {"fe80::1: timeout", "2001:db8::1: timeout"},
        {"::1 :: 2001:db8::5 2001:DB8:0:0:0:0:0:9", "::1 :: 2001:db8::5 2001:DB8:0:0:0:0:0:9"},
        {"std::string Bad::Add dead:beef Face::bar", "std::string Bad::Add dead:beef Face::bar"},
        {"at 09:12:45.123 or 12:34:56", "at 09:12:45.123 or 12:34:56"},
        {"1:2:3:4:5:6:7:8:9 1::2::3 12345::1", "1:2:3:4:5:6:7:8:9 1::2::3 12345::1"},
        {"fe80::1g fe80::1.5", "fe80::1g fe80::1.5"},
        // MAC.
        {"mac:00:1a:2b:3c:4d:5e", "mac:02:00:00:00:00:01"},
        {"00-1A-2B-3C-4D-5E, 00:1a:2b:3c:4d:5e", "02:00:00:00:00:01, 02:00:00:00:00:01"},
        {"aa:bb:cc:dd:ee:ff: link", "02:00:00:00:00:01: link"},
        {"00:11:22:33:44:55:66 11:22:33:44:55:66:77", "00:11:22:33:44:55:66 11:22:33:44:55:66:77"},
        {"00:11:22-33:44:55 0:11:22:33:44:55 00:11:22:33:44:5g",
         "00:11:22-33:44:55 0:11:22:33:44:55 00:11:22:33:44:5g"},
        {"ff:ff:ff:ff:ff:ff 00:00:00:00:00:00 02:00:00:00:00:07",
         "ff:ff:ff:ff:ff:ff 00:00:00:00:00:00 02:00:00:00:00:07"},
        {"2014-05-21 09:12:45 id=0a1b2c3d", "2014-05-21 09:12:45 id=0a1b2c3d"},
    };
    for (const Case& c : cases) {
        // No machine values: only addresses are matched, and numbering starts again for every
        // case.
        Redactor r({});
        EXPECT_EQ(r.redact(c.in), c.out) << c.in;
    }
}

TEST(Redact, ValuesTable)
{
    RedactionValues v;
    v.userNames = {"alice", "x", "张伟"}; // "x": one byte would match everywhere, so ignored
    v.homePaths = {"/home/alice"};
    v.hostNames = {"kivo-pc"};
    v.accountIds = {"10001"};
    v.keywords = {"falcon"};
    struct Case
    {
        std::string in, out;
    };
    // User names ignore case and need no letter or digit next to them: "alice2" and "malice" stay,
    // while "_" and "." count as borders, and so do CJK characters on either side. Home paths
    // match across either slash, doubled separators and case, but not as the prefix of a longer
    // name. Account ids must not touch digits, though letters may precede them. Keywords match
    // even inside words.
    const std::vector<Case> cases = {
        {"ALICE and Alice", "user1 and user1"},
        {"alice2 malice alice_pc alice.log", "alice2 malice user1_pc user1.log"},
        {"用户alice的", "用户user1的"},
        {"用户张伟登录, ZHANG张伟", "用户user1登录, ZHANGuser1"},
        {"/home/alice/x and alice", "home1/x and user1"},
        {"\\home\\\\alice\\x /HOME/ALICE", "home1\\x home1"},
        {"/home/alicebob/x", "/home/alicebob/x"},
        {"uid10001 110001 100012 10001.dmp", "uidaccount1 110001 100012 account1.dmp"},
        {"KIVO-PC kivo-pc.local kivo-pc2", "host1 host1.local kivo-pc2"},
        {"ProjectFalconX falcon", "Projectkeyword1X keyword1"},
        {"x marks", "x marks"},
    };
    for (const Case& c : cases) {
        Redactor r(v);
        EXPECT_EQ(r.redact(c.in), c.out) << c.in;
    }
}

TEST(Redact, EntryNamesUseTheTextsPlaceholdersWithoutColons)
{
    Redactor r(machineValues());
    EXPECT_EQ(r.redact("account 20002 at fe80::5 00:1a:2b:3c:4d:5e"),
              "account account1 at 2001:db8::1 02:00:00:00:00:01");
    // Names reuse the text's placeholders: 20002 was met first and is already account1, so 10001
    // becomes account2 here.
    EXPECT_EQ(r.redactName("dumps/10001_kivo.dmp"), "dumps/account2_kivo.dmp");
    EXPECT_EQ(r.redactName("login_20002_fe80::5_00-1a-2b-3c-4d-5e.txt"),
              "login_account1_2001-db8--1_02-00-00-00-00-01.txt");
    // A 14-digit timestamp is not an account id, so archive names keep their stamp.
    EXPECT_EQ(r.redactName("kivo_log_20261213094512.zip"), "kivo_log_20261213094512.zip");
}

// A text redacted with the same values comes through a second redaction unchanged: the
// placeholder ranges are left alone, also past the first range.
TEST(Redact, PlaceholdersAreNotRedactedAgain)
{
    // 800 distinct IPv4 addresses use up the first three 254-address blocks and reach the fourth
    // range, so the check covers placeholders past the first block.
    std::string text;
    for (int i = 0; i < 800; ++i)
        text += "peer 10." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                ".9 fe80::" + std::to_string(i) + " 00:1a:2b:3c:" + std::to_string(10 + i / 100) + ":" +
                std::to_string(10 + i % 90) + " alice\n";
    Redactor first(machineValues());
    const std::string once = first.redact(text);
    Redactor second(machineValues());
    EXPECT_EQ(second.redact(once), once);
    EXPECT_TRUE(second.kinds().empty());
    // The trailing spaces make sure each whole placeholder (number 255, 509 and 763) is found, not
    // just a prefix of a longer one.
    EXPECT_NE(once.find("198.51.100.1 "), std::string::npos);
    EXPECT_NE(once.find("203.0.113.1 "), std::string::npos);
    EXPECT_NE(once.find("198.18.0.1 "), std::string::npos);
}

TEST(RedactTokens, PlaceholderRanges)
{
    using kivo::collect::placeholderAddress;
    struct Case
    {
        AddressKind kind;
        std::uint64_t n;
        std::string text;
    };
    // IPv4 placeholders fill three blocks of 254 hosts (n 1 to 254, 255 to 508, 509 to 762), then
    // a larger range holding 131070 more; n 762 + 131071 = 131833 is past all of them and is
    // written as "ipv4-" followed by n. For IPv6 and MAC, n is written in hex in the low groups or
    // bytes, so 0x10000 carries into the next group.
    const std::vector<Case> cases = {
        {AddressKind::IPv4, 1, "192.0.2.1"},
        {AddressKind::IPv4, 254, "192.0.2.254"},
        {AddressKind::IPv4, 255, "198.51.100.1"},
        {AddressKind::IPv4, 508, "198.51.100.254"},
        {AddressKind::IPv4, 509, "203.0.113.1"},
        {AddressKind::IPv4, 762, "203.0.113.254"},
        {AddressKind::IPv4, 763, "198.18.0.1"},
        {AddressKind::IPv4, 762 + 131070, "198.19.255.254"},
        {AddressKind::IPv4, 762 + 131071, "ipv4-131833"},
        {AddressKind::IPv6, 1, "2001:db8::1"},
        {AddressKind::IPv6, 0x10000, "2001:db8::1:0"},
        {AddressKind::Mac, 1, "02:00:00:00:00:01"},
        {AddressKind::Mac, 65535, "02:00:00:00:ff:ff"},
        {AddressKind::Mac, 65536, "02:00:00:01:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeholderAddress(c.kind, c.n), c.text) << c.n;
}

TEST(RedactTokens, IPv6IsWrittenInItsShortestForm)
{
    struct Case
    {
        std::string in, canonical;
    };
    // Hex is lowercased and leading zeros are dropped. The longest run of zero groups is
    // compressed, the first one when two runs are equally long, and a single zero group is not. An
    // embedded IPv4 is written as two hex groups.
    const std::vector<Case> cases = {
        {"FE80:0000:0000:0000:0202:B3FF:FE1E:8329", "fe80::202:b3ff:fe1e:8329"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
        {"0:0:0:0:0:0:0:5a", "::5a"},
        {"5a:1::", "5a:1::"},
        {"::ffff:1.2.3.4", "::ffff:102:304"},
    };
    for (const Case& c : cases) {
        const auto m = kivo::collect::matchAddress(c.in, 0);
        ASSERT_EQ(m.kind, AddressKind::IPv6) << c.in;
        // The match must take the whole input, not stop at an embedded IPv4 or a trailing "::".
        EXPECT_EQ(m.length, c.in.size()) << c.in;
        EXPECT_EQ(kivo::collect::formatAddress(m.kind, m.bytes), c.canonical) << c.in;
    }
}

namespace {

// A text longer than the stream keeps back, with matches of every kind.
std::string streamText()
{
    // Six lines are more than the stream keeps back, so matches of every kind fall on both sides
    // of the held-back tail.
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += "line " + std::to_string(i) + " C:\\Users\\alice\\x alice@kivo-pc 10.0." + std::to_string(i) +
                ".1 fe80::" + std::to_string(i + 1) + " 00:1a:2b:3c:4d:" + std::to_string(50 + i) +
                " acct 10001 Project Falcon v1.3.7.0.5\n";
    return text;
}

// A fresh Redactor per call numbers placeholders from 1, just as the one-piece result does; cuts
// must be ascending, and finish flushes what was held back.
std::string streamed(const std::string& text, const std::vector<std::size_t>& cuts)
{
    Redactor r(machineValues());
    Redactor::Stream s(r);
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        s.write(std::string_view(text).substr(from, cut - from), out);
        from = cut;
    }
    s.write(std::string_view(text).substr(from), out);
    s.finish(out);
    return out;
}

} // namespace

TEST(RedactStream, EveryBorderGivesTheOnePieceResult)
{
    const std::string text = streamText();
    Redactor whole(machineValues());
    const std::string expected = whole.redact(text);
    ASSERT_NE(expected, text);
    // Every single cut position, including 0 and the full length, where one piece is empty.
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        ASSERT_EQ(streamed(text, {cut}), expected) << "cut at " << cut;
    for (const std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
        std::vector<std::size_t> cuts;
        for (std::size_t c = step; c < text.size(); c += step)
            cuts.push_back(c);
        EXPECT_EQ(streamed(text, cuts), expected) << "pieces of " << step;
    }
}

// Texts made of the characters addresses are made of, cut at random places: the checks that look
// before and after a position see the same bytes in pieces as in one.
TEST(RedactStream, RandomAddressLikeTextsStreamAsInOnePiece)
{
    // A fixed seed makes any failing text reproducible.
    std::mt19937 random(1213);
    // Hex digits, separators, a path slash, the zone sign and the user and account values, so
    // near-matches are frequent.
    const std::string alphabet = "0123456789abcdefABCDEF::..--/\\ x%alice10001";
    for (int round = 0; round < 300; ++round) {
        std::string text(400 + random() % 400, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        Redactor whole(machineValues());
        const std::string expected = whole.redact(text);
        std::vector<std::size_t> cuts;
        for (std::size_t c = random() % 50; c < text.size(); c += 1 + random() % 200)
            cuts.push_back(c);
        ASSERT_EQ(streamed(text, cuts), expected) << text;
    }
}

TEST(RedactStream, OutputFollowsTheInputAndANewTextStartsClean)
{
    Redactor r(machineValues());
    Redactor::Stream s(r);
    std::string out;
    const std::string line = "peer 10.9.8.7 alice ok\n";
    std::size_t in = 0;
    for (int i = 0; i < 50000; ++i) {
        s.write(line, out);
        in += line.size();
    }
    // Everything but the few hundred bytes kept back for a match across the next border.
    EXPECT_GT(out.size(), in - 1024);
    s.finish(out);
    // After finish nothing is held back: the output is exactly 50000 redacted lines.
    EXPECT_EQ(out.size(), 50000 * std::string("peer 192.0.2.1 user1 ok\n").size());

    // After finish() the next text does not see the end of the last as context.
    std::string next;
    s.write("x", next);
    s.write("10.9.8.7", next);
    s.finish(next);
    EXPECT_EQ(next, "x10.9.8.7");
    std::string fresh;
    // After finish, a new text is matched without any earlier context and is redacted.
    s.write("10.9.8.7", fresh);
    s.finish(fresh);
    EXPECT_EQ(fresh, "192.0.2.1");
}

// Bytes of any value pass through; only matches change. The junk between the matches holds no
// ASCII letter, digit or ':' so it cannot match by chance; it has NULs and invalid UTF-8.
TEST(Redact, BinaryAndInvalidUtf8PassThroughExceptMatches)
{
    std::mt19937 random(20261213);
    std::vector<unsigned char> junkBytes;
    // Letters, digits and ':' are excluded, because every match kind starts with or is made of
    // them.
    for (int b = 0; b < 256; ++b)
        if (!kivo::collect::isAsciiAlnum(static_cast<unsigned char>(b)) && b != ':')
            junkBytes.push_back(static_cast<unsigned char>(b));
    const auto junk = [&] {
        std::string s;
        const int n = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(junkBytes[random() % junkBytes.size()]);
        // Each piece of junk ends with an overlong encoding, a byte that is never valid UTF-8, and
        // a NUL.
        return s + "\xC0\x80\xFF" + std::string(1, '\0');
    };
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"alice", "user1"}, {"10.1.2.3", "192.0.2.1"}, {"10001", "account1"}, {"fe80::9", "2001:db8::1"}};
    std::string in, expected;
    for (int i = 0; i < 400; ++i) {
        const std::string j = junk();
        in += j;
        expected += j;
        in += tokens[i % tokens.size()].first;
        expected += tokens[i % tokens.size()].second;
    }
    Redactor r(machineValues());
    EXPECT_EQ(r.redact(in), expected);

    // Wholly random bytes: no crash, and streamed as in one piece.
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    Redactor one(machineValues());
    const std::string once = one.redact(noise);
    std::vector<std::size_t> cuts;
    // Cuts 4093 bytes apart fall at no power-of-two boundary that buffering could share.
    for (std::size_t c = 4093; c < noise.size(); c += 4093)
        cuts.push_back(c);
    EXPECT_EQ(streamed(noise, cuts), once);
}

class RedactMapping : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("redact");
    std::string folder = dir + "state/redactions/";
    void SetUp() override { fs::create_directories(dir + "state"); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(RedactMapping, SavedPrivatelyAndReadBack)
{
    Redactor r(machineValues());
    r.redact(kLog);
    // The mapping is named after the package file, with ".json" appended.
    const std::string path = kivo::collect::mappingPath(folder, "20261213094512.zip");
    EXPECT_EQ(path, folder + "20261213094512.zip.json");
    // With umask cleared, the modes checked below come from saveMapping itself; the old mask is
    // restored at once so other tests are not affected.
    const mode_t old = ::umask(0);
    const std::string why = r.saveMapping(path);
    ::umask(old);
    ASSERT_EQ(why, "");
    EXPECT_EQ(modeOf(path), 0600u);
    // The missing folder is created owner-only.
    EXPECT_EQ(modeOf(dir + "state/redactions"), 0700u);

    std::vector<Replacement> back;
    std::string error;
    ASSERT_TRUE(kivo::collect::loadMapping(path, back, error)) << error;
    EXPECT_EQ(back, r.replacements());
    // kLog yields 11 replacements: one user, one home, one host, two accounts, one keyword, two
    // IPv4, two IPv6 and one MAC.
    EXPECT_EQ(back.size(), 11u);
    EXPECT_NE(kivo::test::readFile(path).find("\"value\": \"kivo-pc.corp.example\""), std::string::npos);
}

TEST_F(RedactMapping, RefusesAnExistingFileOrLinkAndOpenFolders)
{
    Redactor r(machineValues());
    r.redact("alice 10.0.0.1");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder + "taken.zip.json") << "earlier";
    std::ofstream(dir + "target") << "precious";
    fs::create_symlink(dir + "target", folder + "link.zip.json");
    fs::create_symlink(dir + "missing", folder + "dangling.zip.json");

    // An existing file, a link to an existing file and a dangling link are all refused.
    for (const char* name : {"taken.zip", "link.zip", "dangling.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.saveMapping(kivo::collect::mappingPath(folder, name)), "");
    }
    EXPECT_EQ(kivo::test::readFile(folder + "taken.zip.json"), "earlier");
    EXPECT_EQ(kivo::test::readFile(dir + "target"), "precious");
    // The dangling link was not followed to create its target.
    EXPECT_FALSE(fs::exists(dir + "missing"));

    // A folder others can enter is not used.
    fs::permissions(folder, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    // The mapping is not written at all, rather than written and then refused.
    EXPECT_NE(r.saveMapping(folder + "fresh.zip.json"), "");
    EXPECT_FALSE(fs::exists(folder + "fresh.zip.json"));

    // Reading does not follow a link either.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // With the folder owner-only again, saving works; the link made next points to a valid
    // mapping.
    ASSERT_EQ(r.saveMapping(folder + "real.zip.json"), "");
    fs::create_symlink(folder + "real.zip.json", folder + "via-link.json");
    std::vector<Replacement> back;
    std::string error;
    EXPECT_FALSE(kivo::collect::loadMapping(folder + "via-link.json", back, error));
    EXPECT_NE(error, "");
}

TEST_F(RedactMapping, BadNamesAndBadFilesAreRefused)
{
    // Empty and dot names, and names holding a separator, would leave the folder or name it, so no
    // path is returned.
    for (const char* name : {"", ".", "..", "../x.zip", "a/b.zip"})
        EXPECT_EQ(kivo::collect::mappingPath(folder, name), "") << name;
    EXPECT_EQ(kivo::collect::mappingPath("", "x.zip"), "");

    fs::create_directories(folder);
    // In turn: invalid JSON, not an object, the wrong format, the wrong version, no replacements,
    // a replacement of the wrong type, and a format that is not a string.
    const std::vector<std::string> bad = {
        "not json",
        "[]",
        "{\"format\": \"other\", \"version\": 1, \"replacements\": []}",
        "{\"format\": \"kivodiagnose-redaction-mapping\", \"version\": 2, \"replacements\": []}",
        "{\"format\": \"kivodiagnose-redaction-mapping\", \"version\": 1}",
        "{\"format\": \"kivodiagnose-redaction-mapping\", \"version\": 1, \"replacements\": [{\"kind\": 1}]}",
        "{\"format\": 7, \"version\": 1, \"replacements\": []}",
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const std::string path = folder + "bad" + std::to_string(i) + ".json";
        std::ofstream(path) << bad[i];
        // The list is pre-filled so the test can show a failed load empties it rather than leaving
        // stale entries.
        std::vector<Replacement> back = {{"user", "user1", "stale"}};
        std::string error;
        EXPECT_FALSE(kivo::collect::loadMapping(path, back, error)) << bad[i];
        EXPECT_TRUE(back.empty()) << bad[i];
        EXPECT_NE(error, "") << bad[i];
    }
    std::vector<Replacement> back;
    std::string error;
    EXPECT_FALSE(kivo::collect::loadMapping(folder + "none.json", back, error));
}
