#include "platform/base/text.h"
#include "platform/formats/xmlreader.h"
#include "support/sandbox.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kivo::XmlReader;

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
    EXPECT_EQ(x.setDocument(c.doc), c.ok) << c.doc;
    EXPECT_EQ(x.getResult(), c.result) << c.doc;
    EXPECT_EQ(x.isWellFormed(), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Table, XmlParse, ::testing::ValuesIn(kParseCases));

TEST(XmlReader, NullDocumentIsEmpty)
{
    XmlReader x;
    EXPECT_FALSE(x.setDocument(static_cast<const char*>(nullptr)));
    EXPECT_EQ(x.getResult(), "Empty document");
    EXPECT_FALSE(x.findElem());
}

TEST(XmlReader, IgnoreCaseFlagMatchesEndTags)
{
    XmlReader x;
    x.setDocFlags(XmlReader::kIgnoreCase);
    EXPECT_TRUE(x.setDocument("<a></A>"));
    EXPECT_TRUE(x.findElem("A"));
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
    ASSERT_TRUE(x.setDocument(kLauncher)) << x.getResult();
    EXPECT_TRUE(x.findElem("LauncherInfo"));
    EXPECT_EQ(x.getTagName(), "LauncherInfo");
    EXPECT_TRUE(x.intoElem());
    ASSERT_TRUE(x.findElem("VersionInfo"));
    EXPECT_EQ(x.getAttrib("No"), "3.2.1.45");
    ASSERT_TRUE(x.findElem("VersionInfo"));
    EXPECT_EQ(x.getAttrib("No"), "3.2.1.46");
    EXPECT_EQ(x.getAttrib("Extra"), "x");
    EXPECT_FALSE(x.findElem("VersionInfo"));  // the nested one is a grandchild
    EXPECT_EQ(x.getTagName(), "VersionInfo"); // a failed find keeps the position
}

TEST(XmlReader, NavigationRules)
{
    XmlReader x;
    ASSERT_TRUE(x.setDocument("<r><a/><ab/><b><c/></b></r>"));
    EXPECT_FALSE(x.findElem("a")); // only the root is on the top level
    EXPECT_TRUE(x.findElem("r"));
    EXPECT_FALSE(x.findElem("r")); // the root has no sibling
    EXPECT_TRUE(x.intoElem());
    EXPECT_TRUE(x.findElem("ab")); // "a" is not "ab"
    EXPECT_TRUE(x.findElem());     // empty name: any element
    EXPECT_EQ(x.getTagName(), "b");
    EXPECT_TRUE(x.intoElem());
    EXPECT_TRUE(x.findElem("c"));
    EXPECT_TRUE(x.intoElem()); // into an empty element: no current element afterwards
    EXPECT_FALSE(x.intoElem());
    EXPECT_TRUE(x.getAttrib("x").empty());
    x.resetPos();
    EXPECT_TRUE(x.findElem("r[1]")); // the name may continue with " =/[]"
    x.resetPos();
    EXPECT_FALSE(x.findElem("rx"));
}

TEST(XmlReader, IntoElemNeedsACurrentElement)
{
    XmlReader x;
    EXPECT_FALSE(x.intoElem());
    ASSERT_TRUE(x.setDocument("<r/>"));
    EXPECT_FALSE(x.intoElem());
}

TEST(XmlReader, IndexRecords)
{
    XmlReader x;
    ASSERT_TRUE(x.setDocument("<r><a></a><b/></r>"));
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
    EXPECT_FALSE(x.setDocument("<r><a><b></r>"));
    EXPECT_TRUE(x.record(0).flags & XmlReader::kIllFormed);
    for (int inner : {2, 3}) {
        EXPECT_TRUE(x.record(inner).flags & XmlReader::kEndedByParent);
        EXPECT_EQ(x.record(inner).start + x.record(inner).length, 9); // up to the parent's end tag
    }
    EXPECT_EQ(x.record(1).length, 13);
    // Navigation still works over what was indexed.
    EXPECT_TRUE(x.findElem("r"));
    EXPECT_TRUE(x.intoElem());
    EXPECT_TRUE(x.findElem("a"));
}

struct AttribCase
{
    const char* tag;
    const char* name;
    const char* value;
};

const AttribCase kAttribCases[] = {
    {"<e a=\"1\" b='2' c=3></e>", "b", "2"},
    {"<e a=\"1\" b='2' c=3></e>", "c", "3"},
    {"<e a = \"sp\"/>", "a", "sp"},
    {"<e a=\"x>y\"/>", "a", "x>y"},
    {"<e ab=\"1\" a=\"2\"/>", "a", "2"},
    {"<e a=\"1\" a=\"2\"/>", "a", "1"},
    {"<e flag a=\"2\"/>", "flag", ""},
    {"<e flag a=\"2\"/>", "a", "2"},
    {"<e a=\"1\"/>", "missing", ""},
    {"<e a=\"&amp;lt;\"/>", "a", "&lt;"},
    {"<e a=\"&lt;&gt;&apos;&quot;&amp;\"/>", "a", "<>'\"&"},
    {"<e a=\"&#65;&#x42;&#x4a;\"/>", "a", "ABJ"},
    {"<e a=\"x&#0;y\"/>", "a", "x"},
    {"<e a=\"&#12345678;\"/>", "a", "&#12345678;"},
    {"<e a=\"&#x1F600;\"/>", "a", "\xf0\x9f\x98\x80"},
    {"<e a=\"&#;&#x;&#zz;&nope;&\"/>", "a", "&#;&#x;&#zz;&nope;&"},
    {"<e a=\"&lt\"/>", "a", "&lt"},
    // Values come out in UTF-8: text beyond ASCII, entities and references beside it.
    {"<e a=\"\xe4\xb8\xad&amp;\xe6\x96\x87&#x4E2D;&#128512;\"/>", "a",
     "\xe4\xb8\xad&\xe6\x96\x87\xe4\xb8\xad\xf0\x9f\x98\x80"},
    {"<e \xe5\x90\x8d=\"&lt;\xe5\x80\xbc&gt;\"/>", "\xe5\x90\x8d", "<\xe5\x80\xbc>"},
    // A reference to a lone surrogate has no UTF-8 form: the replacement character stands in.
    {"<e a=\"&#xD800;x\"/>", "a", "\xef\xbf\xbdx"},
    // ... and a pair of them is two references to no character, not one to U+1F600.
    {"<e a=\"&#xD83D;&#xDE00;\"/>", "a", "\xef\xbf\xbd\xef\xbf\xbd"},
};

class XmlAttrib : public ::testing::TestWithParam<AttribCase>
{
};

TEST_P(XmlAttrib, Value)
{
    const AttribCase& c = GetParam();
    XmlReader x;
    ASSERT_TRUE(x.setDocument(c.tag)) << c.tag;
    ASSERT_TRUE(x.findElem("e"));
    EXPECT_EQ(x.getAttrib(c.name), c.value) << c.tag;
}

INSTANTIATE_TEST_SUITE_P(Table, XmlAttrib, ::testing::ValuesIn(kAttribCases));

TEST(XmlReader, DecodesEntitiesOfUtf8Text)
{
    EXPECT_EQ(XmlReader::decodeEntities("\xe4\xb8\xad&lt;&#x6587;&#0;gone"), "\xe4\xb8\xad<\xe6\x96\x87");
    EXPECT_EQ(XmlReader::decodeEntities(""), "");
}

// Names beyond ASCII are found and reported in UTF-8, while offsets keep counting UTF-16 units:
// a Chinese character is one unit (three bytes), U+1F600 two (four bytes).
TEST(XmlReader, NonAsciiNamesAndUtf16OffsetsInMessages)
{
    const std::string zhong = "\xe4\xb8\xad", grin = "\xf0\x9f\x98\x80";
    XmlReader x;
    ASSERT_TRUE(x.setDocument("<" + zhong + "><" + grin + " k='v'/></" + zhong + ">")) << x.getResult();
    ASSERT_TRUE(x.findElem(zhong));
    EXPECT_EQ(x.getTagName(), zhong);
    ASSERT_TRUE(x.intoElem());
    ASSERT_TRUE(x.findElem(grin));
    EXPECT_EQ(x.getTagName(), grin);
    EXPECT_EQ(x.getAttrib("k"), "v");
    EXPECT_EQ(x.record(2).start, 3);

    EXPECT_FALSE(x.setDocument("<" + grin + "><b></" + grin + ">"));
    EXPECT_EQ(x.getResult(), "End tag '" + grin + "' at offset 7 does not match start tag 'b' at offset 4");
    EXPECT_FALSE(x.setDocument("<" + zhong + "><" + zhong + ">"));
    EXPECT_EQ(x.getResult(), "Element '" + zhong + "' at offset 3 not ended");
}

// The reader decodes with text::utf8ToUtf16 (whose own table is in text_test); what is the
// reader's: bad bytes become U+FFFD without breaking the markup around them, and text handed in
// ends at its first NUL byte.
TEST(XmlUtf8, BadBytesBecomeReplacementCharacters)
{
    const std::string r = "\xef\xbf\xbd"; // U+FFFD
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xF8z", "a" + r + "z"},   // no such lead byte
        {"a\x80z", "a" + r + "z"},   // a lone continuation byte
        {"\xC0\xBC", r + r},         // an overlong "<" stays harmless
        {"\xED\xA0\x80", r + r + r}, // an encoded surrogate
        {"\xE4\xB8", r},             // cut short by the closing quote
        {"\xE4\xB8\x41", r + "A"},   // a broken sequence resumes at the breaking byte
    };
    for (const auto& [bytes, value] : cases) {
        XmlReader x;
        ASSERT_TRUE(x.setDocument("<e a=\"" + bytes + "\"/>")) << testing::PrintToString(bytes);
        ASSERT_TRUE(x.findElem("e"));
        EXPECT_EQ(x.getAttrib("a"), value) << testing::PrintToString(bytes);
    }
}

TEST(XmlUtf8, TextEndsAtTheFirstNulByte)
{
    XmlReader x;
    EXPECT_TRUE(x.setDocument(std::string("<e a='1'/>\0<f", 13))) << x.getResult();
    EXPECT_EQ(x.document(), u"<e a='1'/>");
    EXPECT_TRUE(x.findElem(std::string("e\0f", 3)));
    EXPECT_EQ(x.getAttrib(std::string("a\0b", 3)), "1");
    EXPECT_EQ(XmlReader::decodeEntities(std::string("ab\0cd", 5)), "ab");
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
    EXPECT_EQ(x.getResult(), "No such file or directory");
}

TEST_F(XmlLoad, SummaryAndError)
{
    XmlReader x;
    EXPECT_FALSE(x.load(write("ws.xml", "  \r\n ")));
    EXPECT_EQ(x.getResult(), "5 bytes to 5 wide chars, No root element");
    EXPECT_FALSE(x.load(write("two.xml", "<a/><b/>")));
    EXPECT_EQ(x.getResult(), "8 bytes to 8 wide chars, Root element has sibling");
    EXPECT_FALSE(x.load(write("empty.xml", "")));
    EXPECT_EQ(x.getResult(), "0 bytes to 0 wide chars, Empty document");
}

TEST_F(XmlLoad, Utf8FileWithInvalidLeadByte)
{
    XmlReader x;
    const std::string doc = "<LauncherInfo><VersionInfo No=\"\xE4\xB8\xAD\xF8\"/></LauncherInfo>";
    ASSERT_TRUE(x.load(write("l.xml", doc)));
    // Three bytes become one unit, the bad lead byte one U+FFFD.
    EXPECT_EQ(x.getResult(),
              std::to_string(doc.size()) + " bytes to " + std::to_string(doc.size() - 2) + " wide chars");
    ASSERT_TRUE(x.findElem("LauncherInfo"));
    ASSERT_TRUE(x.intoElem());
    ASSERT_TRUE(x.findElem("VersionInfo"));
    EXPECT_EQ(x.getAttrib("No"), "\xe4\xb8\xad\xef\xbf\xbd");
}

TEST_F(XmlLoad, LauncherFile)
{
    XmlReader x;
    ASSERT_TRUE(x.load(write("Launcher.xml", kLauncher)));
    ASSERT_TRUE(x.findElem("LauncherInfo"));
    ASSERT_TRUE(x.intoElem());
    int seen = 0;
    while (x.findElem("VersionInfo"))
        ++seen;
    EXPECT_EQ(seen, 2);
}

TEST(XmlReader, DeepAndWideDocumentsStayWithinBounds)
{
    // Far more elements than one index block, and nesting far deeper than any stack frame allows.
    std::string wide = "<r>";
    for (int i = 0; i < 70000; ++i)
        wide += "<e/>";
    wide += "</r>";
    XmlReader x;
    ASSERT_TRUE(x.setDocument(wide));
    EXPECT_EQ(x.recordCount(), 70002);
    ASSERT_TRUE(x.findElem("r"));
    ASSERT_TRUE(x.intoElem());
    int n = 0;
    while (x.findElem("e"))
        ++n;
    EXPECT_EQ(n, 70000);

    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<d>";
    EXPECT_FALSE(x.setDocument(deep));
    EXPECT_EQ(x.getResult(), "Element 'd' at offset 299997 not ended");
}

TEST(XmlReader, StrayEndTagsBehindDeepNestingStayLinear)
{
    // Every stray end tag used to search the whole stack of open elements: this document would
    // take hours that way, and takes milliseconds when names are looked up first.
    std::string doc;
    for (int i = 0; i < 200000; ++i)
        doc += "<d>";
    for (int i = 0; i < 200000; ++i)
        doc += "</x>";
    doc += "</D>";
    XmlReader x;
    EXPECT_FALSE(x.setDocument(doc));
    EXPECT_EQ(x.getResult(), "No start tag for end tag 'x' at offset 600000");
    EXPECT_EQ(x.recordCount(), 200001);

    // Under ignore-case the index lookup folds too: "</D>" ends the innermost "d".
    x.setDocFlags(XmlReader::kIgnoreCase);
    EXPECT_TRUE(x.setDocument("<d><d><e/></D></d>"));
}

} // namespace
