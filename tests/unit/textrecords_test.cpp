#include "platform/base/text.h"
#include "platform/os/errortext.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

using kivo::text::fileNameFromUrl;
using kivo::text::parseKeyValueLines;

TEST(FileNameFromUrl, PartAfterTheLastSeparator)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://host.example/dl/setup.exe", "setup.exe"},
        {"C:\\a\\b\\c.txt", "c.txt"},
        {"mixed/a\\b", "b"},
        {"http://host.example/dir/", ""},
        {"noseparator", ""},
        {"", ""},
        {"/", ""},
        {"\\x", "x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(fileNameFromUrl(in), out) << in;
    }
}

TEST(ParseKeyValueLines, Table)
{
    using Map = std::map<std::string, std::string>;
    struct Case
    {
        std::string text;
        bool ok;
        Map stored;
    };
    const std::vector<Case> cases = {
        // Two records: the final one ends the parse unstored.
        {"KIVOID:123\nNAME:bob\n", true, {{"KIVOID", "123"}}},
        // A single record is the final record: valid, nothing stored.
        {"KIVOID:123\n", true, {}},
        // Without its newline there is no record at all.
        {"KIVOID:123", false, {}},
        {"", false, {}},
        // A key repeating before the final record makes the answer invalid.
        {"KIVOID:1\nKIVOID:2\nX:y\n", false, {{"KIVOID", "1"}}},
        // ... but the final record is never looked at.
        {"KIVOID:1\nKIVOID:2\n", true, {{"KIVOID", "1"}}},
        // Values may hold colons; a key runs to the first colon.
        {"url:http://x:80/\nend:1\n", true, {{"url", "http://x:80/"}}},
        // Text after the last newline: the last match is not at the end, search goes on and fails.
        {"a:1\nb:2\ntrailing", false, {{"a", "1"}, {"b", "2"}}},
        // Carriage returns stay in values, as the pattern keeps them.
        {"a:1\r\nb:2\r\n", true, {{"a", "1\r"}}},
        // An empty value does not match there: the key starts again on the newline.
        {"a:\nb:2\nc:3\n", true, {{"\nb", "2"}}},
        // An empty key is skipped over.
        {":x\na:1\nz:0\n", true, {{"x\na", "1"}}},
        // Lines without a colon become part of the next key.
        {"junk\nKIVOID:7\nend:0\n", true, {{"junk\nKIVOID", "7"}}},
        {"\n\n\n", false, {}},
        {":::\n", false, {}},
        // Other characters are bytes of UTF-8 text, never a separator.
        {"\xe5\x90\x8d:\xe5\xbc\xa0\xe4\xb8\x89\nKIVOID:5\n",
         true,
         {{"\xe5\x90\x8d", "\xe5\xbc\xa0\xe4\xb8\x89"}}},
    };
    for (const auto& c : cases) {
        Map map;
        EXPECT_EQ(parseKeyValueLines(c.text, map), c.ok) << c.text;
        EXPECT_EQ(map, c.stored) << c.text;
    }
}

TEST(ParseKeyValueLines, KeyAlreadyInTheMapIsRefused)
{
    std::map<std::string, std::string> map{{"KIVOID", "9"}};
    EXPECT_FALSE(parseKeyValueLines("KIVOID:1\nX:2\n", map));
    EXPECT_EQ(map.at("KIVOID"), "9");
}

TEST(ParseKeyValueLines, LargeAndShapelessRepliesStayLinear)
{
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "k" + std::to_string(i) + ":v\n";
    std::map<std::string, std::string> map;
    EXPECT_TRUE(parseKeyValueLines(many, map));
    EXPECT_EQ(map.size(), 99999u);

    // Shapes that would make a backtracking matcher quadratic or recurse deeply.
    for (const std::string& text :
         {std::string(2000000, ':'), std::string(2000000, 'a'),
          std::string(1000000, 'a') + ":" + std::string(1000000, 'b'), std::string(2000000, '\n')}) {
        map.clear();
        EXPECT_FALSE(parseKeyValueLines(text, map));
        EXPECT_TRUE(map.empty());
    }
}

namespace {

// The pattern's meaning, written with a regular-expression engine, for short texts only.
bool referenceParse(const std::string& text, std::map<std::string, std::string>& map)
{
    static const std::regex pattern("([^:]+):([^\n]+)\n");
    auto begin = text.cbegin();
    std::smatch m;
    while (std::regex_search(begin, text.cend(), m, pattern)) {
        if (m[0].second == text.cend())
            return true;
        if (map.count(m.str(1)))
            return false;
        map.emplace(m.str(1), m.str(2));
        begin = m[0].second;
    }
    return false;
}

} // namespace

TEST(ParseKeyValueLines, AgreesWithTheRegularExpressionOnEveryShortText)
{
    const char alphabet[] = {'a', ':', '\n'};
    for (int length = 0; length <= 9; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i)
            total *= 3;
        for (int code = 0; code < total; ++code) {
            std::string text;
            for (int i = 0, c = code; i < length; ++i, c /= 3)
                text.push_back(alphabet[c % 3]);
            std::map<std::string, std::string> expected, actual;
            const bool ok = referenceParse(text, expected);
            ASSERT_EQ(parseKeyValueLines(text, actual), ok) << text;
            ASSERT_EQ(actual, expected);
        }
    }
}

TEST(IsAllDigits, Table)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},   {"0", true},    {"0123456789", true}, {"12a", false}, {" 12", false},
        {"-1", false}, {"1.5", false}, {"\xd9\xa3", false}, // Arabic-Indic three is not a digit here
    };
    for (const auto& [text, digits] : cases) {
        EXPECT_EQ(kivo::text::isAllDigits(text), digits) << text;
    }
}

TEST(LastErrorText, TheCLibrarysMessage)
{
    errno = ENOENT;
    // The text follows the locale, so it is compared with the C library's own.
    EXPECT_EQ(kivo::os::lastErrorText(), std::string(std::strerror(ENOENT)));
    EXPECT_EQ(kivo::os::errorText(EACCES), std::string(std::strerror(EACCES)));
    EXPECT_NE(kivo::os::errorText(EACCES), kivo::os::errorText(ENOENT));
    EXPECT_FALSE(kivo::os::errorText(99999).empty());
}
