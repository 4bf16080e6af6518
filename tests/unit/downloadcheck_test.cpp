/*
 * Tests how the component download URL is found. extractTemplateUrl pulls a URL out of a
 * template's JSON, and componentDownloadUrl searches a folder tree for the newest template,
 * falling back to a default URL. downloadItems builds the fixed list of four download checks.
 * Extraction runs as a named parameter table. The discovery fixture writes JSON files with chosen
 * modification times into a fresh scratch folder per test, so the newest-file rule can be steered.
 */
#include "diagnose/downloadcheck.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QFile>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kivo::diag::componentDownloadUrl;
using kivo::diag::extractTemplateUrl;

namespace {

// One row: the JSON input and the URL expected back, which is empty when no URL is found.
struct ExtractCase
{
    const char* name;
    std::string json;
    std::string url;
};

class TemplateUrl : public ::testing::TestWithParam<ExtractCase>
{
};

TEST_P(TemplateUrl, Extract)
{
    EXPECT_EQ(extractTemplateUrl(GetParam().json), GetParam().url);
}

// A document nested n times in "json" strings, the innermost naming the URL (backslashes are
// removed whole, so one level is what a template can carry).
std::string nestedJson(int n)
{
    std::string text = R"({"common_url":"http://deep/x.7z"})";
    // Each round escapes quotes and backslashes, then wraps the text as the string value of a
    // "json" member. For n = 1, each of the four quotes of the inner document gets a backslash in
    // front.
    for (int i = 0; i < n; ++i) {
        std::string escaped;
        for (char c : text) {
            if (c == '"' || c == '\\')
                escaped += '\\';
            escaped += c;
        }
        text = R"({"json":")" + escaped + R"("})";
    }
    return text;
}

// A member name matches ignoring case, and the first recognised member decides. An empty
// version_info ahead of common_url therefore yields nothing, and a json string member is parsed as
// a nested document. A version_info list gives its first entry's URL, while unknown members, an
// empty object and non-JSON all give empty.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateUrl,
    ::testing::Values(
        ExtractCase{"CommonUrl", R"({"name":"t","common_url":"http://h/a.7z|md5|9"})", "http://h/a.7z|md5|9"},
        ExtractCase{"NameIgnoresCase", R"({"Common_URL":"http://h/b.7z"})", "http://h/b.7z"},
        ExtractCase{"FirstKnownMemberWins", R"({"version_info":{},"common_url":"http://h/c.7z"})", ""},
        ExtractCase{"NestedJsonWithBackslashes", R"({"json":"{\\\"common_url\\\":\\\"http://h/d.7z\\\"}"})",
                    "http://h/d.7z"},
        ExtractCase{"BuiltNestedJson", nestedJson(1), "http://deep/x.7z"},
        ExtractCase{
            "VersionInfo",
            R"({"version_info":{"list":[{"common_url":"http://h/e.7z"},{"common_url":"http://h/f.7z"}]}})",
            "http://h/e.7z"},
        ExtractCase{"NoKnownMember", R"({"other":"x"})", ""}, ExtractCase{"EmptyRoot", "{}", ""},
        ExtractCase{"NotJson", "<html>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test gets its own scratch folder. write() creates any subfolders and stamps the file time,
// and discovered() runs the search over the whole folder.
class TemplateDiscovery : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("templates");

    void write(const std::string& name, const std::string& json, const QDateTime& time)
    {
        const std::string path = dir + name;
        fs::create_directories(fs::path(path).parent_path());
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json.c_str());
        f.flush(); // a later flush would stamp the file with the present time
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    QString discovered() const { return componentDownloadUrl(QString::fromStdString(dir)); }
    static std::string url(const char* u) { return std::string(R"({"common_url":")") + u + "\"}"; }

    // The base time is whole to the second, so the addSecs and addMSecs offsets set a clear order.
    const QDateTime base = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30));
};

// A folder that does not exist and an empty folder both give the default URL, whose path ends in
// the basicvideo template archive.
TEST_F(TemplateDiscovery, NoFolderOrNoFileGivesTheDefault)
{
    EXPECT_EQ(componentDownloadUrl(QString::fromStdString(dir + "missing/")),
              kivo::diag::defaultComponentUrl());
    EXPECT_EQ(discovered(), kivo::diag::defaultComponentUrl());
    EXPECT_TRUE(kivo::diag::defaultComponentUrl().endsWith(
        "/component/basicvideo-template/66307/basicvideo-template_66307.7z"));
}

// The file two folders down, one second newer, wins, which shows the search recurses. Only the
// text before the first "|" is kept.
TEST_F(TemplateDiscovery, NewestBySecondAndTextBeforeTheBar)
{
    write("old.json", url("http://h/old.7z"), base);
    write("sub/deeper/new.json", url("http://h/new.7z|abc|123"), base.addSecs(1));
    EXPECT_EQ(discovered(), "http://h/new.7z");
}

// A file 900 ms newer falls in the same second, so the tie is settled by the order of discovery,
// not by the sub-second time.
TEST_F(TemplateDiscovery, FirstMetOnATie)
{
    write("b.json", url("http://h/b.7z"), base.addMSecs(900));
    write("a.json", url("http://h/a.7z"), base);
    EXPECT_EQ(discovered(), "http://h/a.7z");
}

// The newest file decides alone. An unparsable newest file gives the default rather than the older
// valid template.
TEST_F(TemplateDiscovery, UnrecognisedNewestFileKeepsTheDefault)
{
    write("old.json", url("http://h/old.7z"), base);
    write("new.html", "<html></html>", base.addSecs(60));
    EXPECT_EQ(discovered(), kivo::diag::defaultComponentUrl());
}

// The first item carries the URL passed in, and the other three end in fixed XML file names,
// checked in display order.
TEST(DownloadItems, FourInDisplayOrder)
{
    const auto items = kivo::diag::downloadItems("http://t/c.7z");
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].name, QString("组件下载"));
    EXPECT_EQ(items[0].url, QString("http://t/c.7z"));
    EXPECT_EQ(items[1].name, QString("迷你卡图标"));
    EXPECT_TRUE(items[1].url.endsWith("/minicard-lights.xml"));
    EXPECT_EQ(items[2].name, QString("图标管理 - 迷你卡图标"));
    EXPECT_TRUE(items[2].url.endsWith("/minicard-lights-v2.xml"));
    EXPECT_EQ(items[3].name, QString("图标管理 - 频道树尾灯"));
    EXPECT_TRUE(items[3].url.endsWith("/tail-lights.xml"));
}

} // namespace
