#include "platform/formats/xmlreader.h"
#include "support/sandbox.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// UTF-16 to UTF-8 for readable failure messages.
std::string u8(const std::u16string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string w(const std::string& utf8)
{
    return XmlReader::utf8ToUtf16(utf8.data(), utf8.size());
}

struct ParseCase
{
    const char* doc;
    bool ok;
    const char* result;
};

const ParseCase kParseCases[] = {
    {"<a/>", true, ""},
    {"<?xml version=\"1.0\"?>\r\n<!-- c > d -->\n<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a "
     "x='>'><![CDATA[<no>]]></a>",
     true, ""},
    {"<a><b>text</b><c/></a>  ", true, ""},
    {"", false, "Empty document"},
    {" \r\n\t ", false, "No root element"},
    {"just text", false, "No root element"},
    {"<a/><b/>", false, "Root element has sibling"},
    {"<a>", false, "Element 'a' at offset 0 not ended"},
    {"<a><b></a>", false, "End tag 'a' at offset 6 does not match start tag 'b' at offset 3"},
    {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
    {"<a><1/></a>", false, "Incorrect tag name character at offset 3"},
    {"<a></ 1></a>", false, "Incorrect tag name character at offset 3"},
    {"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
    {"<a><!-x--></a>", false, "Incorrect comment tag at offset 3"},
    {"<a><![CDAT[x]]></a>", false, "Incorrect tag at offset 3"},
    {"<a></a", false, "Element end tag at offset 3 unterminated"},
    {"<a><b c='>", false, "Element tag at offset 3 unterminated"},
    {"<a x=\"1\"", false, "Element tag at offset 0 unterminated"},
    {"<a><![CDATA[x]]", false, "CDATA Section at offset 3 unterminated"},
    {"<a><![CD", false, "CDATA Section at offset 3 unterminated"},
    {"<?xml version='1.0'", false, "Processing instruction at offset 0 unterminated"},
    {"<a><!-- x --", false, "Comment at offset 3 unterminated"},
    {"<!DOCTYPE a [ <!ENTITY x '>'> ", false, "Doctype at offset 0 unterminated"},
    {"<a/><", false, "tag at offset 4 unterminated"},
    {"<a><!", false, "tag at offset 3 unterminated"},
    // Only the first error is kept.
    {"<a></b><c>", false, "No start tag for end tag 'b' at offset 3"},
    // Names compare case-sensitively.
    {"<a></A>", false, "No start tag for end tag 'A' at offset 3"},
};

class XmlParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(XmlParse, ResultAndText)
{
    const ParseCase& c = GetParam();
    XmlReader x;
    EXPECT_EQ(x.setDocument(w(c.doc)), c.ok) << c.doc;
    EXPECT_EQ(u8(x.getResult()), c.result) << c.doc;
    EXPECT_EQ(x.isWellFormed(), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Table, XmlParse, ::testing::ValuesIn(kParseCases));

TEST(XmlReader, NullDocumentIsEmpty)
{
    XmlReader x;
    EXPECT_FALSE(x.setDocument(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(u8(x.getResult()), "Empty document");
    EXPECT_FALSE(x.findElem());
}

TEST(XmlReader, IgnoreCaseFlagMatchesEndTags)
{
    XmlReader x;
    x.setDocFlags(XmlReader::kIgnoreCase);
    EXPECT_TRUE(x.setDocument(u"<a></A>"));
    EXPECT_TRUE(x.findElem(u"A"));
}

const char* const kLauncher = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<LauncherInfo>\n"
                              "  <VersionInfo No=\"3.2.1.45\"/>\n"
                              "  <Other/>\n"
                              "  <VersionInfo No='3.2.1.46' Extra=x>\n"
                              "    <VersionInfo No=\"inner\"/>\n"
                              "  </VersionInfo>\n"
                              "</LauncherInfo>\n";

TEST(XmlReader, WalksLauncherInfoChildrenInOrder)
{
    XmlReader x;
    ASSERT_TRUE(x.setDocument(w(kLauncher))) << u8(x.getResult());
    EXPECT_TRUE(x.findElem(u"LauncherInfo"));
    EXPECT_EQ(u8(x.getTagName()), "LauncherInfo");
    EXPECT_TRUE(x.intoElem());
    ASSERT_TRUE(x.findElem(u"VersionInfo"));
    EXPECT_EQ(u8(x.getAttrib(u"No")), "3.2.1.45");
    ASSERT_TRUE(x.findElem(u"VersionInfo"));
    EXPECT_EQ(u8(x.getAttrib(u"No")), "3.2.1.46");
    EXPECT_EQ(u8(x.getAttrib(u"Extra")), "x");
    EXPECT_FALSE(x.findElem(u"VersionInfo"));     // the nested one is a grandchild
    EXPECT_EQ(u8(x.getTagName()), "VersionInfo"); // a failed find keeps the position
}

TEST(XmlReader, NavigationRules)
{
    XmlReader x;
    ASSERT_TRUE(x.setDocument(u"<r><a/><ab/><b><c/></b></r>"));
    EXPECT_FALSE(x.findElem(u"a")); // only the root is on the top level
    EXPECT_TRUE(x.findElem(u"r"));
    EXPECT_FALSE(x.findElem(u"r")); // the root has no sibling
    EXPECT_TRUE(x.intoElem());
    EXPECT_TRUE(x.findElem(u"ab")); // "a" is not "ab"
    EXPECT_TRUE(x.findElem());      // empty name: any element
    EXPECT_EQ(u8(x.getTagName()), "b");
    EXPECT_TRUE(x.intoElem());
    EXPECT_TRUE(x.findElem(u"c"));
    EXPECT_TRUE(x.intoElem()); // into an empty element: no current element afterwards
    EXPECT_FALSE(x.intoElem());
    EXPECT_TRUE(x.getAttrib(u"x").empty());
    x.resetPos();
    EXPECT_TRUE(x.findElem(u"r[1]")); // the name may continue with " =/[]"
    x.resetPos();
    EXPECT_FALSE(x.findElem(u"rx"));
}

TEST(XmlReader, IntoElemNeedsACurrentElement)
{
    XmlReader x;
    EXPECT_FALSE(x.intoElem());
    ASSERT_TRUE(x.setDocument(u"<r/>"));
    EXPECT_FALSE(x.intoElem());
}

TEST(XmlReader, IndexRecords)
{
    XmlReader x;
    ASSERT_TRUE(x.setDocument(u"<r><a></a><b/></r>"));
    ASSERT_EQ(x.recordCount(), 4);
    const auto& r = x.record(1);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.length, 18);
    EXPECT_EQ(r.startTagLen, 3);
    EXPECT_EQ(r.endTagLen, 4);
    EXPECT_EQ(r.flags & XmlReader::kLevelMask, 0u);
    const auto& a = x.record(2);
    EXPECT_EQ(a.start, 3);
    EXPECT_EQ(a.length, 7);
    EXPECT_TRUE(a.flags & XmlReader::kFirst);
    EXPECT_EQ(a.flags & XmlReader::kLevelMask, 1u);
    EXPECT_EQ(a.next, 3);
    EXPECT_EQ(a.prev, 3); // the first child's prev is the last sibling
    const auto& b = x.record(3);
    EXPECT_TRUE(b.flags & XmlReader::kEmpty);
    EXPECT_EQ(b.endTagLen, 0);
    EXPECT_EQ(b.parent, 1);
}

TEST(XmlReader, UnendedInnerElementsEndWithTheirParent)
{
    XmlReader x;
    EXPECT_FALSE(x.setDocument(u"<r><a><b></r>"));
    EXPECT_TRUE(x.record(0).flags & XmlReader::kIllFormed);
    for (int inner : {2, 3}) {
        EXPECT_TRUE(x.record(inner).flags & XmlReader::kEndedByParent);
        EXPECT_EQ(x.record(inner).start + x.record(inner).length, 9); // up to the parent's end tag
    }
    EXPECT_EQ(x.record(1).length, 13);
    // Navigation still works over what was indexed.
    EXPECT_TRUE(x.findElem(u"r"));
    EXPECT_TRUE(x.intoElem());
    EXPECT_TRUE(x.findElem(u"a"));
}

struct AttribCase
{
    const char16_t* tag;
    const char16_t* name;
    const char16_t* value;
};

const AttribCase kAttribCases[] = {
    {u"<e a=\"1\" b='2' c=3></e>", u"b", u"2"},
    {u"<e a=\"1\" b='2' c=3></e>", u"c", u"3"},
    {u"<e a = \"sp\"/>", u"a", u"sp"},
    {u"<e a=\"x>y\"/>", u"a", u"x>y"},
    {u"<e ab=\"1\" a=\"2\"/>", u"a", u"2"},
    {u"<e a=\"1\" a=\"2\"/>", u"a", u"1"},
    {u"<e flag a=\"2\"/>", u"flag", u""},
    {u"<e flag a=\"2\"/>", u"a", u"2"},
    {u"<e a=\"1\"/>", u"missing", u""},
    {u"<e a=\"&amp;lt;\"/>", u"a", u"&lt;"},
    {u"<e a=\"&lt;&gt;&apos;&quot;&amp;\"/>", u"a", u"<>'\"&"},
    {u"<e a=\"&#65;&#x42;&#x4a;\"/>", u"a", u"ABJ"},
    {u"<e a=\"x&#0;y\"/>", u"a", u"x"},
    {u"<e a=\"&#12345678;\"/>", u"a", u"&#12345678;"},
    {u"<e a=\"&#x1F600;\"/>", u"a", u"\U0001F600"},
    {u"<e a=\"&#;&#x;&#zz;&nope;&\"/>", u"a", u"&#;&#x;&#zz;&nope;&"},
    {u"<e a=\"&lt\"/>", u"a", u"&lt"},
};

class XmlAttrib : public ::testing::TestWithParam<AttribCase>
{
};

TEST_P(XmlAttrib, Value)
{
    const AttribCase& c = GetParam();
    XmlReader x;
    ASSERT_TRUE(x.setDocument(c.tag)) << u8(c.tag);
    ASSERT_TRUE(x.findElem(u"e"));
    EXPECT_EQ(u8(x.getAttrib(c.name)), u8(c.value)) << u8(c.tag);
}

INSTANTIATE_TEST_SUITE_P(Table, XmlAttrib, ::testing::ValuesIn(kAttribCases));

struct Utf8Case
{
    std::string bytes;
    std::u16string text;
};

const std::vector<Utf8Case> kUtf8Cases = {
    {"abc", u"abc"},
    {"\xC3\xA9", u"\u00E9"},
    {"\xE4\xB8\xAD", u"\u4E2D"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"a\xF8z", u"a?z"},                // no such lead byte
    {"a\x80z", u"a?z"},                // a lone continuation byte
    {"a\xE4\x41z", u"a?Az"},           // a broken sequence resumes at the breaking byte
    {"\xC0\xBC", u"?"},                // an overlong "<" stays harmless
    {"\xED\xA0\x80", u"?"},            // an encoded surrogate
    {"\xF4\x90\x80\x80", u"?"},        // beyond U+10FFFF
    {std::string("ab\0cd", 5), u"ab"}, // a zero byte ends the text
    {"ab\xE4\xB8", u"ab"},             // cut by the end: dropped
    {"ab\xF0\x9F\x98", u"ab"},
    {"ab\xE4\x41", u"ab?A"}, // not a clean cut
};

TEST(XmlUtf8, Table)
{
    for (const Utf8Case& c : kUtf8Cases)
        EXPECT_EQ(u8(XmlReader::utf8ToUtf16(c.bytes.data(), c.bytes.size())), u8(c.text));
}

class XmlLoad : public ::testing::Test
{
protected:
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir = kivo::test::makeScratchDir("xmlreader");
};

TEST_F(XmlLoad, MissingFileGivesTheSystemMessage)
{
    XmlReader x;
    EXPECT_FALSE(x.load(dir + "missing.xml"));
    EXPECT_EQ(u8(x.getResult()), "No such file or directory");
}

TEST_F(XmlLoad, SummaryAndError)
{
    XmlReader x;
    EXPECT_FALSE(x.load(write("ws.xml", "  \r\n ")));
    EXPECT_EQ(u8(x.getResult()), "5 bytes to 5 wide chars, No root element");
    EXPECT_FALSE(x.load(write("two.xml", "<a/><b/>")));
    EXPECT_EQ(u8(x.getResult()), "8 bytes to 8 wide chars, Root element has sibling");
    EXPECT_FALSE(x.load(write("empty.xml", "")));
    EXPECT_EQ(u8(x.getResult()), "0 bytes to 0 wide chars, Empty document");
}

TEST_F(XmlLoad, Utf8FileWithInvalidLeadByte)
{
    XmlReader x;
    const std::string doc = "<LauncherInfo><VersionInfo No=\"\xE4\xB8\xAD\xF8\"/></LauncherInfo>";
    ASSERT_TRUE(x.load(write("l.xml", doc)));
    // Three bytes become one unit, the bad lead byte one "?".
    EXPECT_EQ(u8(x.getResult()),
              std::to_string(doc.size()) + " bytes to " + std::to_string(doc.size() - 2) + " wide chars");
    ASSERT_TRUE(x.findElem(u"LauncherInfo"));
    ASSERT_TRUE(x.intoElem());
    ASSERT_TRUE(x.findElem(u"VersionInfo"));
    EXPECT_EQ(x.getAttrib(u"No"), u"\u4E2D?");
}

TEST_F(XmlLoad, LauncherFile)
{
    XmlReader x;
    ASSERT_TRUE(x.load(write("Launcher.xml", kLauncher)));
    ASSERT_TRUE(x.findElem(u"LauncherInfo"));
    ASSERT_TRUE(x.intoElem());
    int seen = 0;
    while (x.findElem(u"VersionInfo"))
        ++seen;
    EXPECT_EQ(seen, 2);
}

TEST(XmlReader, DeepAndWideDocumentsStayWithinBounds)
{
    // Far more elements than one index block, and nesting far deeper than any stack frame allows.
    std::u16string wide = u"<r>";
    for (int i = 0; i < 70000; ++i)
        wide += u"<e/>";
    wide += u"</r>";
    XmlReader x;
    ASSERT_TRUE(x.setDocument(wide));
    EXPECT_EQ(x.recordCount(), 70002);
    ASSERT_TRUE(x.findElem(u"r"));
    ASSERT_TRUE(x.intoElem());
    int n = 0;
    while (x.findElem(u"e"))
        ++n;
    EXPECT_EQ(n, 70000);

    std::u16string deep;
    for (int i = 0; i < 100000; ++i)
        deep += u"<d>";
    EXPECT_FALSE(x.setDocument(deep));
    EXPECT_EQ(u8(x.getResult()), "Element 'd' at offset 299997 not ended");
}

TEST(XmlReader, StrayEndTagsBehindDeepNestingStayLinear)
{
    // Every stray end tag used to search the whole stack of open elements: this document would
    // take hours that way, and takes milliseconds when names are looked up first.
    std::u16string doc;
    for (int i = 0; i < 200000; ++i)
        doc += u"<d>";
    for (int i = 0; i < 200000; ++i)
        doc += u"</x>";
    doc += u"</D>";
    XmlReader x;
    EXPECT_FALSE(x.setDocument(doc));
    EXPECT_EQ(u8(x.getResult()), "No start tag for end tag 'x' at offset 600000");
    EXPECT_EQ(x.recordCount(), 200001);

    // Under ignore-case the index lookup folds too: "</D>" ends the innermost "d".
    x.setDocFlags(XmlReader::kIgnoreCase);
    EXPECT_TRUE(x.setDocument(u"<d><d><e/></D></d>"));
}

} // namespace
