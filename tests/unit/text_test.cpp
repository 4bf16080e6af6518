#include "platform/base/text.h"
#include "zozurired/text.h"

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

TEST(Utf8Length, CountsCharactersAndEachMalformedByte)
{
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"\xe4\xb8\xad\xe6\x96\x87", 2}, // two Chinese characters
        {"\xc3\xa4\xf0\x9f\x98\x80", 2}, // two and four bytes
        {"\x80", 1},                     // a continuation byte alone
        {"\xe4\xb8", 2},                 // a sequence cut by the end
        {"\xe4\xb8x", 3},                // ... or by an ASCII character
        {"\xc0\xaf", 2},                 // overlong
        {"\xe0\x80\x80", 3},             // overlong
        {"\xed\xa0\x80", 3},             // a surrogate
        {"\xf4\x90\x80\x80", 4},         // above U+10FFFF
        {"\xf5\x80", 2},                 // no lead byte
        {std::string("a\0b", 3), 3},     // NUL is a character
    };
    for (const auto& [text, length] : cases)
        EXPECT_EQ(kivo::text::utf8Length(text), length) << testing::PrintToString(text);
}

// The count is the length the text had as wide characters, so the bounds stated in wide
// characters keep their meaning: every text of up to three bytes from a set of interesting
// bytes agrees with the maker's library's conversion.
TEST(Utf8Length, AgreesWithTheWideConversion)
{
    const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                   0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    const std::size_t n = sizeof bytes;
    for (std::size_t length = 0; length <= 3; ++length) {
        std::size_t total = 1;
        for (std::size_t i = 0; i < length; ++i)
            total *= n;
        for (std::size_t code = 0; code < total; ++code) {
            std::string text;
            for (std::size_t i = 0, c = code; i < length; ++i, c /= n)
                text.push_back(static_cast<char>(bytes[c % n]));
            ASSERT_EQ(kivo::text::utf8Length(text), ZoZurired::text::toWideString(text).size())
                << testing::PrintToString(text);
        }
    }
    // Four-byte sequences, well-formed and not.
    for (const std::string text :
         {"\xf0\x9f\x98\x80", "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf0\x9f\x98x"})
        EXPECT_EQ(kivo::text::utf8Length(text), ZoZurired::text::toWideString(text).size())
            << testing::PrintToString(text);
}

TEST(Utf16ToUtf8, JoinsPairsAndReplacesLoneSurrogates)
{
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00e4\u4e2d", "\xc3\xa4\xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},                    // high alone
        {std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},                            // low alone
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xef\xbf\xbd\xef\xbf\xbd"}, // reversed
        {std::u16string(2, u'\0'), std::string(2, '\0')},
    };
    for (const auto& [utf16, utf8] : cases)
        EXPECT_EQ(kivo::text::utf16ToUtf8(utf16), utf8) << testing::PrintToString(utf8);
}

// Bad input: one U+FFFD for each maximal subpart of an ill-formed sequence, decoding going on at
// the byte that broke it.
TEST(Utf8ToUtf16, Table)
{
    struct Case
    {
        std::string bytes;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"", u""},
        {"abc", u"abc"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)}, // NUL is a character
        {"\xC3\xA9", u"\u00E9"},
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"}, // either side of the surrogates
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // four bytes: a surrogate pair
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // No lead byte.
        {"a\x80z", u"a\uFFFDz"},
        {"\xBF\x80", u"\uFFFD\uFFFD"},
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xFF", u"\uFFFD"},
        // Overlong forms.
        {"\xC0\xBC", u"\uFFFD\uFFFD"}, // "<" stays harmless
        {"\xC1\xBF", u"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Surrogates, alone or as an encoded pair.
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Above U+10FFFF.
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF7\xBF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Cut by the end or by another byte: the lead and its good continuations are one.
        {"\xC3", u"\uFFFD"},
        {"ab\xE4\xB8", u"ab\uFFFD"},
        {"ab\xF0\x9F\x98", u"ab\uFFFD"},
        {"\xE4\xB8\x41", u"\uFFFDA"},
        {"\xF0\x9F\x98x", u"\uFFFDx"},
        {"\xE4\xB8\xE4\xB8\xAD", u"\uFFFD\u4E2D"},
        {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        {"\xF0\x9F\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
        // The example of Unicode's own chapter on it.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kivo::text::utf8ToUtf16(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

// Every Unicode scalar value, written as UTF-8 by the maker's library, comes back as itself.
TEST(Utf8ToUtf16, EveryCharacterRoundTrips)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c == 0xD800)
            c = 0xE000;
        const std::string utf8 = ZoZurired::text::toNarrowString(std::wstring(1, static_cast<wchar_t>(c)));
        std::u16string expected;
        if (c < 0x10000) {
            expected.push_back(static_cast<char16_t>(c));
        } else {
            expected.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            expected.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        const std::u16string got = kivo::text::utf8ToUtf16(utf8);
        ASSERT_EQ(got, expected) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(kivo::text::utf16ToUtf8(got), utf8) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(AppendUtf16, OneUnitAPairOrTheReplacement)
{
    const std::vector<std::pair<char32_t, std::u16string>> cases = {
        {U'A', u"A"},
        {0xD7FF, u"\uD7FF"},
        {0xFFFF, u"\uFFFF"},
        {0x10000, u"\U00010000"},
        {0x1F600, u"\U0001F600"},
        {0x10FFFF, u"\U0010FFFF"},
        {0xD800, u"\uFFFD"}, // surrogates are no characters
        {0xDFFF, u"\uFFFD"},
        {0x110000, u"\uFFFD"},
        {0xFFFFFFFF, u"\uFFFD"},
    };
    for (const auto& [point, units] : cases) {
        std::u16string out = u"x";
        kivo::text::appendUtf16(out, point);
        EXPECT_EQ(out, u"x" + units) << std::hex << static_cast<unsigned>(point);
    }
}
