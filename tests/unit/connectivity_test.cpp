/*
 * Checks the connectivity diagnostics against fixed inputs. It covers parsing a business and host
 * list into a sorted, unique business list and a host-to-business map, and loading that list from
 * disk. It also covers picking the hosts of one business, formatting a padded ping report, and
 * cutting text out of a center tag. The parsing cases run as a parameterised table, with each row
 * naming its own test. The file cases build real files, a FIFO and a symlink in scratch or sandbox
 * folders, and no test depends on another's state.
 */
#include "diagnose/connectivity.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using kivo::diag::formatPingReport;
using kivo::diag::IpList;
using kivo::diag::parseIpList;
using kivo::diag::PingResults;

namespace {

using Map = QMap<QString, QString>;

// One table row: the input text, plus the business list and host map that parseIpList must yield.
// The name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
struct IpListCase
{
    const char* name;
    QString text;
    QStringList businesses;
    Map hosts;
};

class IpListRules : public ::testing::TestWithParam<IpListCase>
{
};

// Both outputs are compared as whole containers, so the order of businesses and every map entry
// count.
TEST_P(IpListRules, Parse)
{
    const IpListCase& c = GetParam();
    const IpList list = parseIpList(c.text);
    EXPECT_EQ(list.businesses, c.businesses);
    EXPECT_EQ(list.hostMap, c.hosts);
}

// Duplicates collapse in sorted order: Web, Voice, Voice, Login gives Login, Voice, Web. "Voice a
// b" splits at the first space only, so host "a b" maps to Voice. A later line for the same host
// does not replace the first, and CR LF endings and blank lines are skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, IpListRules,
    ::testing::Values(
        IpListCase{"Empty", "", {}, {}},
        IpListCase{"OneLine", "Voice a.example", {"Voice"}, {{"a.example", "Voice"}}},
        IpListCase{
            "SortedUniqueBusinesses",
            "Web w.example\nVoice v1.example\nVoice v2.example\nLogin l.example\n",
            {"Login", "Voice", "Web"},
            {{"w.example", "Web"}, {"v1.example", "Voice"}, {"v2.example", "Voice"}, {"l.example", "Login"}}},
        IpListCase{"FirstSpaceSplits", "Voice a b", {"Voice"}, {{"a b", "Voice"}}},
        IpListCase{"LineWithoutSpaceIsBoth",
                   "lonely.example\n",
                   {"lonely.example"},
                   {{"lonely.example", "lonely.example"}}},
        IpListCase{"FirstLineOfAHostWins",
                   "Voice shared.example\nWeb shared.example\n",
                   {"Voice", "Web"},
                   {{"shared.example", "Voice"}}},
        IpListCase{"CrLfAndEmptyLines",
                   "Voice a.example\r\n\r\nWeb b.example\r\n",
                   {"Voice", "Web"},
                   {{"a.example", "Voice"}, {"b.example", "Web"}}},
        IpListCase{"ChineseBusiness", "组件下载 127.0.0.2\n", {"组件下载"}, {{"127.0.0.2", "组件下载"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing path gives an empty list rather than an error. The file written Voice first still
// comes back as Login, Voice, because businesses are sorted.
TEST(IpListFile, MissingFileIsEmpty)
{
    const std::string dir = kivo::test::makeScratchDir("iplist");
    EXPECT_TRUE(kivo::diag::loadIpList(QString::fromStdString(dir + "none.txt")).businesses.isEmpty());
    kivo::test::SandboxMachine m;
    const std::string path = m.writeFile("iplist.txt", "Voice 127.0.0.1\nLogin 127.0.0.2\n");
    EXPECT_EQ(kivo::diag::loadIpList(QString::fromStdString(path)).businesses,
              QStringList({"Login", "Voice"}));
}

// Others may write where the list lies: a FIFO there must not hang the caller, and a link to a
// list is not followed; both read as a missing list.
TEST(IpListFile, AFifoOrALinkReadsAsAMissingList)
{
    // Reading real directly at the end shows that the empty results come from the FIFO and the
    // link, not from the content.
    kivo::test::SandboxMachine m;
    const std::string real = m.writeFile("elsewhere.txt", "Voice 127.0.0.1\n");
    const std::string fifo = m.path("iplist.txt");
    // The mkfifo call must succeed, or the next check would only test an ordinary missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_TRUE(kivo::diag::loadIpList(QString::fromStdString(fifo)).businesses.isEmpty());
    const std::string link = m.path("linked.txt");
    std::filesystem::create_symlink(real, link);
    EXPECT_TRUE(kivo::diag::loadIpList(QString::fromStdString(link)).businesses.isEmpty());
    EXPECT_EQ(kivo::diag::loadIpList(QString::fromStdString(real)).businesses, QStringList({"Voice"}));
}

TEST(IpListHosts, OfOneBusinessInHostOrder)
{
    const IpList list = parseIpList("B z.example\nA y.example\nB a.example\nBB b.example\n");
    EXPECT_EQ(kivo::diag::hostsOfBusiness(list.hostMap, "B"), QStringList({"a.example", "z.example"}));
    EXPECT_TRUE(kivo::diag::hostsOfBusiness(list.hostMap, "C").isEmpty());
}

TEST(PingReport, PadsToTheLongestHostPlusTwo)
{
    // Hosts of lengths 5 and 12: 9 and 2 spaces.
    const QStringList hosts{"a.com", "abcdefgh.com"};
    // Each result pairs the resolved address, or an error text, with replies out of 4. A line is
    // the host padded to the longest host plus two, a tab, "IP:" with the address and five spaces,
    // a tab, then the count over 4. Lines are joined by CR LF with no trailing separator.
    const PingResults results{{"1.2.3.4", "Wrong Domain Name"}, {4, 0}};
    EXPECT_EQ(formatPingReport(hosts, results), QString("a.com         \tIP:1.2.3.4     \t4/4\r\n"
                                                        "abcdefgh.com  \tIP:Wrong Domain Name     \t0/4"));
}

// With hosts "a" and "bb" the pad width is 2 + 2 = 4, so "a" gets three spaces. The "bb" row is
// dropped because the results hold only one entry.
TEST(PingReport, EmptyAndShortResults)
{
    // Empty hosts and results give an empty string, not a lone separator.
    EXPECT_EQ(formatPingReport({}, {}), QString());
    // Stopped after the first host: only what was pinged is reported.
    EXPECT_EQ(formatPingReport({"a", "bb"}, PingResults{{"127.0.0.1"}, {3}}),
              QString("a   \tIP:127.0.0.1     \t3/4"));
}

// The text after the first opening tag is cut at the next closing tag. With no closing tag it runs
// to the end, and with no tag at all the whole page comes back.
TEST(CenterText, CutsBetweenTheTags)
{
    struct Case
    {
        QString page, expected;
    } cases[] = {
        {"<html><body><center>1.2.3.4 Provider</center></body></html>", "1.2.3.4 Provider"},
        {"<center>a</center><center>b</center>", "a"},
        {"head<center>open only", "open only"},
        {"no tags at all", "no tags at all"},
        {"", ""},
        // Every copy of the leading text goes, as the lookup always did.
        {"x<center>x<center>y</center>", "y"},
    };
    // The page is streamed into the failure message because the rows carry no names.
    for (const Case& c : cases)
        EXPECT_EQ(kivo::diag::extractCenterText(c.page), c.expected) << c.page.toStdString();
}

} // namespace
