#include "platform/base/text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using kivo::text::equalsIgnoringAsciiCase;
using kivo::text::parseDecimal;

TEST(ParseDecimal, Table)
{
    constexpr std::uint64_t kAny = UINT64_MAX;
    struct Case
    {
        std::string text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    const std::vector<Case> cases = {
        {"0", kAny, 0},
        {"7", kAny, 7},
        {"0042", kAny, 42},
        {"1234567890", kAny, 1234567890u},
        {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu, std::nullopt},
        {"00000000000000000000004294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"18446744073709551615", kAny, UINT64_MAX},
        {"18446744073709551616", kAny, std::nullopt},
        {"99999999999999999999", kAny, std::nullopt},
        {"184467440737095516150", kAny, std::nullopt},
        {"65535", 65535, 65535},
        {"65536", 65535, std::nullopt},
        {"9", 8, std::nullopt},
        {"0", 0, 0},
        {"1", 0, std::nullopt},
        {"", kAny, std::nullopt},
        {"-1", kAny, std::nullopt},
        {"+1", kAny, std::nullopt},
        {" 1", kAny, std::nullopt},
        {"1 ", kAny, std::nullopt},
        {"12a", kAny, std::nullopt},
        {"0x10", kAny, std::nullopt},
        {"1.5", kAny, std::nullopt},
        {std::string("1\0"
                     "2",
                     3),
         kAny, std::nullopt},
        {"\xd9\xa1", kAny, std::nullopt}, // ARABIC-INDIC DIGIT ONE is no decimal digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDecimal(c.text, c.max), c.value) << '"' << c.text << "\" max " << c.max;
}

TEST(LeadingDigits, StopsAtTheFirstOtherCharacter)
{
    EXPECT_EQ(kivo::text::leadingDigits("7601.17514"), "7601");
    EXPECT_EQ(kivo::text::leadingDigits("x1"), "");
    EXPECT_EQ(kivo::text::leadingDigits(""), "");
    EXPECT_EQ(kivo::text::leadingDigits("123"), "123");
}

TEST(EqualsIgnoringAsciiCase, Table)
{
    struct Case
    {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Kivo.exe", "kivo.EXE", true},
        {"InstallDir", "INSTALLDIR", true},
        {"", "", true},
        {"a", "", false},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"@", "`", false},               // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},               // nor are 0x5B and 0x7B
        {"\xc3\x84", "\xc3\xa4", false}, // only ASCII letters fold: U+00C4 and U+00E4 stay apart
        {"\xc3\xa4", "\xc3\xa4", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(kivo::text::equalsIgnoringAsciiCase<char16_t>(u"ZiP", u"zip"));
    EXPECT_FALSE(kivo::text::equalsIgnoringAsciiCase<char16_t>(u"\u00c4", u"\u00e4"));
}
