#include "platform/base/syshelpers.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

using kivo::fileNameFromUrl;
using kivo::parseKeyValueLines;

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
        EXPECT_EQ(fileNameFromUrl(std::wstring(in.begin(), in.end())), std::wstring(out.begin(), out.end()));
    }
}

TEST(ParseKeyValueLines, Table)
{
    using Map = std::map<std::wstring, std::wstring>;
    struct Case
    {
        std::wstring text;
        bool ok;
        Map stored;
    };
    const std::vector<Case> cases = {
        // Two records: the final one ends the parse unstored.
        {L"KIVOID:123\nNAME:bob\n", true, {{L"KIVOID", L"123"}}},
        // A single record is the final record: valid, nothing stored.
        {L"KIVOID:123\n", true, {}},
        // Without its newline there is no record at all.
        {L"KIVOID:123", false, {}},
        {L"", false, {}},
        // A key repeating before the final record makes the answer invalid.
        {L"KIVOID:1\nKIVOID:2\nX:y\n", false, {{L"KIVOID", L"1"}}},
        // ... but the final record is never looked at.
        {L"KIVOID:1\nKIVOID:2\n", true, {{L"KIVOID", L"1"}}},
        // Values may hold colons; a key runs to the first colon.
        {L"url:http://x:80/\nend:1\n", true, {{L"url", L"http://x:80/"}}},
        // Text after the last newline: the last match is not at the end, search goes on and fails.
        {L"a:1\nb:2\ntrailing", false, {{L"a", L"1"}, {L"b", L"2"}}},
        // Carriage returns stay in values, as the pattern keeps them.
        {L"a:1\r\nb:2\r\n", true, {{L"a", L"1\r"}}},
        // An empty value does not match there: the key starts again on the newline.
        {L"a:\nb:2\nc:3\n", true, {{L"\nb", L"2"}}},
        // An empty key is skipped over.
        {L":x\na:1\nz:0\n", true, {{L"x\na", L"1"}}},
        // Lines without a colon become part of the next key.
        {L"junk\nKIVOID:7\nend:0\n", true, {{L"junk\nKIVOID", L"7"}}},
        {L"\n\n\n", false, {}},
        {L":::\n", false, {}},
    };
    for (const auto& c : cases) {
        Map map;
        EXPECT_EQ(parseKeyValueLines(c.text, map), c.ok) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(map, c.stored) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(ParseKeyValueLines, KeyAlreadyInTheMapIsRefused)
{
    std::map<std::wstring, std::wstring> map{{L"KIVOID", L"9"}};
    EXPECT_FALSE(parseKeyValueLines(L"KIVOID:1\nX:2\n", map));
    EXPECT_EQ(map.at(L"KIVOID"), L"9");
}

TEST(ParseKeyValueLines, LargeAndShapelessRepliesStayLinear)
{
    std::wstring many;
    for (int i = 0; i < 100000; ++i)
        many += L"k" + std::to_wstring(i) + L":v\n";
    std::map<std::wstring, std::wstring> map;
    EXPECT_TRUE(parseKeyValueLines(many, map));
    EXPECT_EQ(map.size(), 99999u);

    // Shapes that would make a backtracking matcher quadratic or recurse deeply.
    for (const std::wstring& text :
         {std::wstring(2000000, L':'), std::wstring(2000000, L'a'),
          std::wstring(1000000, L'a') + L":" + std::wstring(1000000, L'b'), std::wstring(2000000, L'\n')}) {
        map.clear();
        EXPECT_FALSE(parseKeyValueLines(text, map));
        EXPECT_TRUE(map.empty());
    }
}

namespace {

// The pattern's meaning, written with a regular-expression engine, for short texts only.
bool referenceParse(const std::wstring& text, std::map<std::wstring, std::wstring>& map)
{
    static const std::wregex pattern(L"([^:]+):([^\n]+)\n");
    auto begin = text.cbegin();
    std::wsmatch m;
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
    const wchar_t alphabet[] = {L'a', L':', L'\n'};
    for (int length = 0; length <= 9; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i)
            total *= 3;
        for (int code = 0; code < total; ++code) {
            std::wstring text;
            for (int i = 0, c = code; i < length; ++i, c /= 3)
                text.push_back(alphabet[c % 3]);
            std::map<std::wstring, std::wstring> expected, actual;
            const bool ok = referenceParse(text, expected);
            ASSERT_EQ(parseKeyValueLines(text, actual), ok) << std::string(text.begin(), text.end());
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
        EXPECT_EQ(kivo::isAllDigits(text), digits) << text;
        EXPECT_EQ(kivo::isAllDigits(std::wstring(text.begin(), text.end())), digits) << text;
    }
    EXPECT_FALSE(kivo::isAllDigits(std::wstring(L"\x0663")));
}

TEST(FormatToBuffer, FormatsAndTruncatesSafely)
{
    wchar_t buf[kivo::kFormatBufferChars];
    EXPECT_EQ(kivo::formatToBuffer(buf, kivo::kFormatBufferChars, L"%ls=%d", L"pid", 42), 6);
    EXPECT_EQ(std::wstring(buf), L"pid=42");

    const std::wstring longText(600, L'x');
    EXPECT_EQ(kivo::formatToBuffer(buf, kivo::kFormatBufferChars, L"%ls", longText.c_str()), -1);
    EXPECT_LT(std::wcslen(buf), kivo::kFormatBufferChars); // terminated inside the buffer

    wchar_t longBuf[kivo::kLongFormatBufferChars];
    EXPECT_EQ(
        kivo::formatToBuffer(longBuf, kivo::kLongFormatBufferChars, L"%ls", longText.substr(0, 520).c_str()),
        520);
    EXPECT_EQ(kivo::formatToBuffer(nullptr, 10, L"x"), -1);
    EXPECT_EQ(kivo::formatToBuffer(buf, 0, L"x"), -1);
}

TEST(LastErrorText, TheCLibrarysMessage)
{
    errno = ENOENT;
    // The text follows the locale, so it is compared with the C library's own.
    EXPECT_EQ(kivo::lastErrorText(), std::string(std::strerror(ENOENT)));
    EXPECT_EQ(kivo::errorText(EACCES), std::string(std::strerror(EACCES)));
    EXPECT_NE(kivo::errorText(EACCES), kivo::errorText(ENOENT));
    EXPECT_FALSE(kivo::errorText(99999).empty());
}
