/*
 * Parses a UTF-16 copy of a UTF-8 document into a flat index of element records, then answers
 * cursor-style queries over that index. Tokenizer splits the text into text, start-tag, end-tag,
 * other and error tokens, each given by offsets. XmlIndexBuilder consumes those tokens in one
 * pass, keeping a stack of open elements, linking each new record to its parent and siblings, and
 * reporting errors to the reader. Records live in blocks of 2^16 owned by XmlReader, and record 0
 * stands for the whole document. After load or setDocument, findElem and intoElem move a
 * parent/current position over the records, while getTagName and getAttrib read names and values
 * straight from the stored text.
 */
#include "platform/formats/xmlreader.h"

#include "platform/base/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace kivo {

namespace {

using View = std::u16string_view;

// Widens each byte to one char16_t without decoding, so it only suits ASCII text such as the
// messages and digits built here.
std::u16string ascii(const char* text)
{
    std::u16string out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

std::u16string number(long long value)
{
    return ascii(std::to_string(value).c_str());
}

// Text handed in ends at its first NUL, as the C strings it once came as did; the rest goes
// through the one UTF-8 decoder (bad input becomes U+FFFD).
std::u16string fromUtf8(std::string_view text)
{
    return text::utf8ToUtf16(text.substr(0, text.find('\0')));
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isNameStart(char16_t c)
{
    // Accepts ASCII letters, ':' and '_', and every code unit from 0x7B up, which takes in all
    // non-ASCII characters.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u':' || c == u'_' || c >= 0x7B;
}

// Characters that end a tag name besides white space.
bool endsName(char16_t c)
{
    return isSpace(c) || c == u'<' || c == u'>' || c == u'=' || c == u'\\' || c == u'/' || c == u'?' ||
           c == u'!';
}

char16_t foldAscii(char16_t c)
{
    return text::asciiLower(c);
}

enum class Tok { End, Text, Element, EndTag, Other, Error };

// Offsets and lengths are UTF-16 code units into the document, and length runs through the closing
// ">". The name fields are set only for element and end tags.
struct Token
{
    Tok kind = Tok::End;
    int start = 0;
    int length = 0;
    int nameStart = 0;
    int nameLength = 0;
    bool empty = false;
    bool fatal = false;     // an error that ends the walk
    std::u16string message; // for Tok::Error
};

// Yields one token at a time from the document; never reads outside it.
class Tokenizer
{
public:
    explicit Tokenizer(View doc) : m_doc(doc), m_n(static_cast<int>(doc.size())) {}

    // Each call starts at m_pos and skips white space, so the token starts after it and white
    // space alone between tags yields no token. Text runs up to the next "<". An error either
    // jumps to the end (unterminated) or moves one past the "<" (incorrect), so every call moves
    // m_pos forward and the loop in XmlIndexBuilder::run ends.
    Token next()
    {
        Token t;
        while (m_pos < m_n && isSpace(m_doc[m_pos]))
            ++m_pos;
        t.start = m_pos;
        if (m_pos >= m_n)
            return t;
        if (m_doc[m_pos] != u'<') {
            while (m_pos < m_n && m_doc[m_pos] != u'<')
                ++m_pos;
            return done(t, Tok::Text);
        }
        if (m_pos + 1 >= m_n)
            return unterminated(t, "tag");
        const char16_t c = m_doc[m_pos + 1];
        if (c == u'/') {
            if (m_pos + 2 >= m_n)
                return unterminated(t, "Element end tag");
            if (!isNameStart(m_doc[m_pos + 2]))
                return incorrect(t, "tag name character");
            readName(t, m_pos + 2);
            if (!toTagEnd(t.nameStart + t.nameLength, false))
                return unterminated(t, "Element end tag");
            return done(t, Tok::EndTag);
        }
        if (c == u'?') {
            if (!toMarker(m_pos + 2, u"?>"))
                return unterminated(t, "Processing instruction");
            return done(t, Tok::Other);
        }
        if (c == u'!')
            return bang(t);
        if (!isNameStart(c))
            return incorrect(t, "tag name character");
        readName(t, m_pos + 1);
        if (!toTagEnd(t.nameStart + t.nameLength, true))
            return unterminated(t, "Element tag");
        // m_pos is just past ">", so m_pos - 2 is the character before it. For "<a/>" at offset 0,
        // m_pos is 4 and m_doc[2] is "/".
        t.empty = m_doc[m_pos - 2] == u'/';
        return done(t, Tok::Element);
    }

private:
    Token& done(Token& t, Tok kind)
    {
        t.kind = kind;
        t.length = m_pos - t.start;
        return t;
    }

    Token& unterminated(Token& t, const char* what)
    {
        t.kind = Tok::Error;
        t.fatal = true;
        t.message = ascii(what) + u" at offset " + number(t.start) + u" unterminated";
        // Jumping to the end makes the next call return Tok::End.
        m_pos = m_n;
        return t;
    }

    // The "<" is taken as text and the walk goes on after it.
    Token& incorrect(Token& t, const char* what)
    {
        t.kind = Tok::Error;
        t.message = u"Incorrect " + ascii(what) + u" at offset " + number(t.start);
        // m_pos still stands at the "<" here, so the next call starts one character later. For
        // "<1>", the next token is the text "1>".
        m_pos = t.start + 1;
        return t;
    }

    // Compares the ASCII keyword at `at`. isPrefix is written only when the document ends midway,
    // so callers must start it false.
    bool startsWith(int at, const char* text, bool* isPrefix) const
    {
        int i = 0;
        for (; text[i]; ++i) {
            if (at + i >= m_n) {
                *isPrefix = true; // the document ends inside the keyword
                return false;
            }
            if (m_doc[at + i] != static_cast<char16_t>(text[i]))
                return false;
        }
        return true;
    }

    // Handles "<!": comments run to "-->", CDATA sections to "]]>", plus DOCTYPE; anything else
    // after "<!" is an incorrect tag. p is the character after "!". "CDATA[" is six characters
    // after "[", so the section body starts at p + 7, just as a doctype's body starts after the
    // seven letters of "DOCTYPE".
    Token& bang(Token& t)
    {
        const int p = m_pos + 2;
        if (p >= m_n)
            return unterminated(t, "tag");
        bool cut = false;
        if (m_doc[p] == u'-') {
            if (p + 1 >= m_n)
                return unterminated(t, "Comment");
            if (m_doc[p + 1] != u'-')
                return incorrect(t, "comment tag");
            if (!toMarker(p + 2, u"-->"))
                return unterminated(t, "Comment");
            return done(t, Tok::Other);
        }
        if (m_doc[p] == u'[') {
            if (!startsWith(p + 1, "CDATA[", &cut))
                return cut ? unterminated(t, "CDATA Section") : incorrect(t, "tag");
            if (!toMarker(p + 7, u"]]>"))
                return unterminated(t, "CDATA Section");
            return done(t, Tok::Other);
        }
        if (!startsWith(p, "DOCTYPE", &cut))
            return cut ? unterminated(t, "Doctype") : incorrect(t, "! tag");
        // Up to ">", an internal subset in brackets and quoted literals allowed.
        int depth = 0;
        // Brackets nest by depth, and a stray "]" never takes depth below zero. A quote with no
        // closing partner breaks out and the doctype is reported unterminated.
        for (int i = p + 7; i < m_n; ++i) {
            const char16_t d = m_doc[i];
            if (d == u'"' || d == u'\'') {
                int q = i + 1;
                while (q < m_n && m_doc[q] != d)
                    ++q;
                if (q >= m_n)
                    break;
                i = q;
            } else if (d == u'[') {
                ++depth;
            } else if (d == u']') {
                if (depth > 0)
                    --depth;
            } else if (d == u'>' && depth == 0) {
                m_pos = i + 1;
                return done(t, Tok::Other);
            }
        }
        return unterminated(t, "Doctype");
    }

    // Only sets the name fields; m_pos stays at "<" until toTagEnd moves it.
    void readName(Token& t, int from)
    {
        int i = from;
        while (i < m_n && !endsName(m_doc[i]))
            ++i;
        t.nameStart = from;
        t.nameLength = i - from;
    }

    // Moves past the ">" that ends a tag; quoted values may hold ">".
    bool toTagEnd(int from, bool quotes)
    {
        for (int i = from; i < m_n; ++i) {
            const char16_t d = m_doc[i];
            if (quotes && (d == u'"' || d == u'\'')) {
                int q = i + 1;
                while (q < m_n && m_doc[q] != d)
                    ++q;
                if (q >= m_n)
                    return false;
                i = q;
            } else if (d == u'>') {
                m_pos = i + 1;
                return true;
            }
        }
        return false;
    }

    // The search starts after the opening, so the marker cannot overlap it. "<!-->" searches for
    // "-->" from offset 4 only, finds none and is unterminated.
    bool toMarker(int from, View marker)
    {
        if (from > m_n)
            return false;
        const std::size_t at = m_doc.find(marker, static_cast<std::size_t>(from));
        if (at == View::npos)
            return false;
        m_pos = static_cast<int>(at + marker.size());
        return true;
    }

    View m_doc;
    int m_n;
    // Index of the next unread code unit; every token moves it forward.
    int m_pos = 0;
};

} // namespace

// Builds the element index in one pass over the tokens.
class XmlIndexBuilder
{
public:
    explicit XmlIndexBuilder(XmlReader& r) : m_r(r) {}

    // Text and other tokens add nothing to the index; only element and end tags change it. A
    // non-fatal error lets the walk go on, while a fatal one stops it. Elements still open at the
    // end are closed at the document's length, but only the innermost one is named in the message.
    void run()
    {
        const View doc(m_r.m_doc);
        Tokenizer tokens(doc);
        // Stack of indices of elements whose end tag is still due; when it is empty, the parent is
        // the document record 0.
        std::vector<int> open;
        open.reserve(6);
        for (;;) {
            Token t = tokens.next();
            if (t.kind == Tok::End)
                break;
            if (t.kind == Tok::Error) {
                error(open, t.message);
                if (t.fatal)
                    break;
                continue;
            }
            if (t.kind == Tok::Element)
                startTag(open, t);
            else if (t.kind == Tok::EndTag)
                endTag(open, t, doc);
        }
        const int docLength = static_cast<int>(doc.size());
        if (!open.empty()) {
            const int inner = open.back();
            error(open, u"Element '" + std::u16string(m_r.tagName(inner)) + u"' at offset " +
                            number(m_r.elem(inner).start) + u" not ended");
            closeAsEndedByParent(open, 0, docLength);
        }
    }

private:
    void error(const std::vector<int>& open, const std::u16string& message)
    {
        // An error is marked on the innermost open element, or on the document record when none is
        // open.
        m_r.elem(open.empty() ? 0 : open.back()).flags |= XmlReader::kErrorInside;
        m_r.addError(message);
    }

    void startTag(std::vector<int>& open, const Token& t)
    {
        const int parent = open.empty() ? 0 : open.back();
        const int i = m_r.newRecord();
        XmlReader::ElemRecord& rec = m_r.elem(i);
        XmlReader::ElemRecord& par = m_r.elem(parent);
        rec.parent = parent;
        rec.start = t.start;
        rec.startTagLen = t.length;
        // Level is the nesting depth: the root is 0 and its children are 1.
        rec.flags = static_cast<unsigned>(open.size()) & XmlReader::kLevelMask;
        // Siblings form a next chain ending in 0, since record 0 is never a child, while prev is
        // circular. With children A and B, adding C sets B.next = C, C.prev = B and A.prev = C.
        if (par.child) {
            // The first child's prev is the last sibling, so appending is constant time.
            XmlReader::ElemRecord& first = m_r.elem(par.child);
            const int last = first.prev;
            m_r.elem(last).next = i;
            rec.prev = last;
            first.prev = i;
        } else {
            par.child = i;
            rec.prev = i;
            rec.flags |= XmlReader::kFirst;
        }
        // A self-closed element is complete at once and never goes on the stack; its length is
        // that of its tag.
        if (t.empty) {
            rec.flags |= XmlReader::kEmpty;
            rec.length = t.length;
        } else {
            open.push_back(i);
            // Counts open elements per name key, so a name open twice stays present until both
            // have been popped.
            ++m_openNames[key(m_r.tagName(i))];
        }
    }

    // With kIgnoreCase the key is ASCII-folded, so map lookups agree with sameName.
    std::u16string key(View name) const
    {
        std::u16string k(name);
        if (m_r.m_docFlags & XmlReader::kIgnoreCase)
            for (char16_t& c : k)
                c = foldAscii(c);
        return k;
    }

    // Pops the innermost open element.
    void pop(std::vector<int>& open)
    {
        const auto it = m_openNames.find(key(m_r.tagName(open.back())));
        // Erasing at zero keeps the map holding only names that are open now, which the fast
        // rejection in endTag relies on.
        if (it != m_openNames.end() && --it->second == 0)
            m_openNames.erase(it);
        open.pop_back();
    }

    void endTag(std::vector<int>& open, const Token& t, View doc)
    {
        const View name =
            doc.substr(static_cast<std::size_t>(t.nameStart), static_cast<std::size_t>(t.nameLength));
        // A name no open element has fails in constant time; searching the stack for it would make
        // a run of stray end tags behind deep nesting cost their product.
        int match = -1;
        // The search runs from the top of the stack, so the innermost match wins: in "<a><a></a>"
        // the inner a is closed.
        if (m_openNames.find(key(name)) != m_openNames.end()) {
            match = static_cast<int>(open.size()) - 1;
            while (match >= 0 && !sameName(m_r.tagName(open[static_cast<std::size_t>(match)]), name))
                --match;
        }
        // The stray end tag is reported and dropped, leaving the open stack unchanged.
        if (match < 0) {
            error(open,
                  u"No start tag for end tag '" + std::u16string(name) + u"' at offset " + number(t.start));
            return;
        }
        // Elements above the match end where this end tag starts. For "<a><b></a>", b (start 3)
        // gets length 6 - 3 = 3 and no end tag. Then a (start 0) gets 6 + 4 - 0 = 10.
        if (match != static_cast<int>(open.size()) - 1) {
            const int inner = open.back();
            error(open, u"End tag '" + std::u16string(name) + u"' at offset " + number(t.start) +
                            u" does not match start tag '" + std::u16string(m_r.tagName(inner)) +
                            u"' at offset " + number(m_r.elem(inner).start));
            closeAsEndedByParent(open, static_cast<std::size_t>(match) + 1, t.start);
        }
        XmlReader::ElemRecord& rec = m_r.elem(open.back());
        rec.endTagLen = t.length;
        // Length runs from the "<" of the start tag through the ">" of the end tag.
        rec.length = t.start + t.length - rec.start;
        pop(open);
    }

    // Closes open[keep..] where their parent ends, at offset `end`.
    void closeAsEndedByParent(std::vector<int>& open, std::size_t keep, int end)
    {
        // endTagLen 0 together with kEndedByParent marks an element closed without its own end
        // tag.
        while (open.size() > keep) {
            XmlReader::ElemRecord& rec = m_r.elem(open.back());
            rec.flags |= XmlReader::kEndedByParent;
            rec.endTagLen = 0;
            rec.length = end - rec.start;
            pop(open);
        }
    }

    bool sameName(View a, View b) const
    {
        if (a.size() != b.size())
            return false;
        if (!(m_r.m_docFlags & XmlReader::kIgnoreCase))
            return a == b;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (foldAscii(a[i]) != foldAscii(b[i]))
                return false;
        return true;
    }

    XmlReader& m_r;
    // Maps a name key to the number of open elements carrying it.
    std::unordered_map<std::u16string, int> m_openNames;
};

XmlReader::XmlReader() = default;
XmlReader::~XmlReader() = default;

// Clamps the request to the range 8..kBlockSize and only ever grows block 0. Existing records up
// to min(m_count, old capacity) are copied, so indices stay valid. References into block 0 taken
// before the call do not stay valid.
void XmlReader::reserveFirstBlock(int records)
{
    records = std::min(std::max(records, 8), kBlockSize);
    if (!m_blocks.empty() && m_firstCapacity >= records)
        return;
    auto block = std::make_unique_for_overwrite<ElemRecord[]>(static_cast<std::size_t>(records));
    if (!m_blocks.empty())
        std::copy(m_blocks[0].get(), m_blocks[0].get() + std::min(m_count, m_firstCapacity), block.get());
    else
        m_blocks.push_back(nullptr);
    m_blocks[0] = std::move(block);
    m_firstCapacity = records;
}

int XmlReader::newRecord()
{
    // The first block starts at the size the document suggests and grows once to a full block;
    // later blocks are full from the start and never move. bad_alloc when out of memory.
    const int i = m_count;
    // With block 0 holding 8 records, adding index 8 grows it to 32, index 32 grows it to 128, and
    // so on up to the clamp at kBlockSize. Index 65536 (i >> 16 == 1) then opens block 1.
    if (i < kBlockSize) {
        if (m_blocks.empty() || i >= m_firstCapacity)
            reserveFirstBlock(std::max(i * 4, 8));
    } else if ((i >> kBlockBits) >= static_cast<int>(m_blocks.size())) {
        m_blocks.push_back(std::make_unique_for_overwrite<ElemRecord[]>(kBlockSize));
    }
    // Blocks are not cleared, so each record is zeroed here; 0 in parent, child, next or prev
    // means none.
    elem(i) = ElemRecord{};
    ++m_count;
    return i;
}

// m_firstCapacity is kept along with block 0, so the next parse reuses that block without
// reallocating until it needs more.
void XmlReader::clearIndex()
{
    m_count = 0;
    // Keep the first block for the next parse, drop the rest.
    if (m_blocks.size() > 1)
        m_blocks.resize(1);
    resetPos();
}

void XmlReader::resetPos()
{
    m_parent = 0;
    m_current = 0;
    m_child = 0;
    m_nodeKind = 0;
}

// Once record 0 exists, each call marks it ill-formed, which isWellFormed reads. Only the first
// message of a parse is kept.
void XmlReader::addError(const std::u16string& message)
{
    if (m_count > 0)
        elem(0).flags |= kIllFormed;
    if (m_error.empty())
        m_error = message;
}

// Well-formed means no error was recorded and the document has exactly one top-level element.
bool XmlReader::isWellFormed() const
{
    return m_count > 0 && !(elem(0).flags & kIllFormed) && elem(0).child != 0 &&
           elem(elem(0).child).next == 0;
}

// The index is cleared and record 0 created before the builder runs, because the builder links
// top-level elements to record 0. The first block is sized at about one record per 64 code units:
// a 6400-unit document reserves 6400 / 64 + 8 = 108 records.
bool XmlReader::parseDocument(bool appendToResult)
{
    clearIndex();
    m_error.clear();
    reserveFirstBlock(static_cast<int>(std::min<std::size_t>(m_doc.size() / 64 + 8, kBlockSize)));
    newRecord(); // the document
    elem(0).length = static_cast<int>(m_doc.size());
    if (m_doc.empty()) {
        addError(u"Empty document");
    } else {
        XmlIndexBuilder(*this).run();
        const int root = elem(0).child;
        if (!root)
            addError(u"No root element");
        else if (elem(root).next)
            addError(u"Root element has sibling");
    }
    if (!m_error.empty()) {
        // load() passes true here, so its byte-count report stays in front of the error, joined by
        // ", ".
        if (appendToResult && !m_result.empty())
            m_result += u", ";
        m_result += m_error;
    }
    // Resetting the position means the first findElem finds the root.
    resetPos();
    return isWellFormed();
}

bool XmlReader::setDocument(const char* text)
{
    // A null pointer parses as an empty document and reports "Empty document".
    return setDocument(text ? std::string_view(text) : std::string_view());
}

bool XmlReader::setDocument(std::string_view text)
{
    return setDocumentUtf16(fromUtf8(text));
}

bool XmlReader::setDocumentUtf16(std::u16string text)
{
    m_result.clear();
    // On refusal the old document and index are dropped as well, so no stale records stay
    // readable.
    if (text.size() >= static_cast<std::size_t>(INT_MAX)) {
        // Offsets are int; nothing this large is a document we read.
        m_doc.clear();
        clearIndex();
        m_result = u"Document too large";
        return false;
    }
    m_doc = std::move(text);
    return parseDocument(false);
}

std::string XmlReader::getResult() const
{
    return text::utf16ToUtf8(m_result);
}

// The previous document and index are cleared first, so a failed load leaves nothing to walk. The
// file is read in 64 KiB chunks; a zero-byte read ends the loop, and ferror tells a read failure
// from end of file.
bool XmlReader::load(const std::string& path)
{
    m_result.clear();
    m_doc.clear();
    clearIndex();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::string message = std::strerror(errno);
        // strerror's text is cut at the first line break so the result stays one line.
        message = message.substr(0, message.find_first_of("\r\n"));
        m_result = fromUtf8(message);
        return false;
    }
    std::string bytes;
    char chunk[65536];
    bool tooLarge = false;
    bool readError = false;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got == 0) {
            readError = std::ferror(f) != 0;
            break;
        }
        // The limit is checked before appending: a file of exactly kMaxFileBytes is read, and one
        // byte more is refused without being held.
        if (bytes.size() + got > kMaxFileBytes) {
            tooLarge = true;
            break;
        }
        bytes.append(chunk, got);
    }
    std::fclose(f);
    if (tooLarge || readError) {
        m_result = tooLarge
                       ? u"File is larger than " + number(static_cast<long long>(kMaxFileBytes)) + u" bytes"
                       : u"Read error";
        return false;
    }
    m_doc = fromUtf8(bytes);
    // The report counts the bytes read and the UTF-16 code units after decoding; parse errors are
    // appended after it.
    m_result = number(static_cast<long long>(bytes.size())) + u" bytes to " +
               number(static_cast<long long>(m_doc.size())) + u" wide chars";
    return parseDocument(true);
}

namespace {

// Replaces "&name;" for the five named entities and "&#N;" or "&#xH;" references; only a lowercase
// "x" selects hex. When what follows "&" does not decode, the "&" is kept and the rest is copied
// as text. So "&#65;" and "&#x41;" give "A", while "&#;" and "&#x4G;" stay as written.
std::u16string decodeEntitiesUtf16(View text)
{
    static const struct
    {
        View name;
        char16_t ch;
    } named[] = {{u"lt;", u'<'}, {u"amp;", u'&'}, {u"gt;", u'>'}, {u"apos;", u'\''}, {u"quot;", u'"'}};
    std::u16string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (text[i] != u'&') {
            out.push_back(text[i++]);
            continue;
        }
        bool replaced = false;
        for (const auto& e : named) {
            if (text.substr(i + 1, e.name.size()) == e.name) {
                out.push_back(e.ch);
                i += 1 + e.name.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        if (i + 1 < n && text[i + 1] == u'#') {
            std::size_t digits = i + 2;
            unsigned base = 10;
            if (digits < n && text[digits] == u'x') {
                base = 16;
                ++digits;
            }
            // Digits up to a ";" within the next seven characters.
            std::size_t len = 0;
            // Seven characters allow "&#1114111;", which is 0x10FFFF in decimal. They also cap
            // value at 9999999 or 0xFFFFFFF, far inside the range of unsigned long.
            while (len < 7 && digits + len < n && text[digits + len] != u';')
                ++len;
            if (digits + len < n && text[digits + len] == u';' && len > 0) {
                unsigned long value = 0;
                bool ok = true;
                for (std::size_t k = 0; k < len && ok; ++k) {
                    const char16_t c = text[digits + k];
                    unsigned d;
                    if (c >= u'0' && c <= u'9')
                        d = c - u'0';
                    else if (base == 16 && c >= u'a' && c <= u'f')
                        d = c - u'a' + 10;
                    else if (base == 16 && c >= u'A' && c <= u'F')
                        d = c - u'A' + 10;
                    else
                        ok = false, d = 0;
                    value = value * base + d;
                }
                if (ok) {
                    if (value == 0)
                        return out; // a zero reference ends the text
                    // A value above 0x10FFFF is left in the output as written text.
                    if (value <= 0x10FFFF) {
                        // A reference to a surrogate is no character: U+FFFD stands in.
                        text::appendUtf16(out, static_cast<char32_t>(value));
                        i = digits + len + 1;
                        continue;
                    }
                }
            }
        }
        out.push_back(u'&');
        ++i;
    }
    return out;
}

} // namespace

std::string XmlReader::decodeEntities(std::string_view value)
{
    // The value is decoded as UTF-16 and converted back, so fromUtf8's rules apply to the input.
    return text::utf16ToUtf8(decodeEntitiesUtf16(fromUtf8(value)));
}

// The name is read from the stored text rather than kept in the record. It starts after "<" and
// stops at the first endsName character inside the start tag.
std::u16string_view XmlReader::tagName(int index) const
{
    const ElemRecord& rec = elem(index);
    const std::size_t from = static_cast<std::size_t>(rec.start) + 1;
    const std::size_t end = static_cast<std::size_t>(rec.start) + static_cast<std::size_t>(rec.startTagLen);
    std::size_t i = from;
    while (i < end && i < m_doc.size() && !endsName(m_doc[i]))
        ++i;
    return View(m_doc).substr(from, i - from);
}

// Matches when given starts with the whole tag name and then ends or continues with ' ', '=', '/',
// '[' or ']'. Tag "item" matches "item" and "item[2]" but not "items" or "ite". An empty given
// matches any tag, and an empty tag matches no non-empty given.
bool XmlReader::nameMatches(std::u16string_view tag, std::u16string_view given) const
{
    if (given.empty())
        return true;
    const std::size_t n = tag.size();
    if (given.size() < n || n == 0)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t a = tag[i];
        const char16_t b = given[i];
        if (a != b && !((m_docFlags & kIgnoreCase) && foldAscii(a) == foldAscii(b)))
            return false;
    }
    if (given.size() == n)
        return true;
    const char16_t c = given[n];
    return c == u' ' || c == u'=' || c == u'/' || c == u'[' || c == u']';
}

// The search starts at the sibling after the current element, or at the parent's first child when
// there is none. Repeated calls therefore visit each match on a level once. A failed search leaves
// the position unchanged.
bool XmlReader::findElem(std::string_view nameUtf8)
{
    if (m_count == 0)
        return false;
    const std::u16string name = fromUtf8(nameUtf8);
    int candidate = m_current ? elem(m_current).next : elem(m_parent).child;
    while (candidate) {
        if (nameMatches(tagName(candidate), name)) {
            m_current = candidate;
            m_child = 0;
            m_nodeKind = 1;
            return true;
        }
        candidate = elem(candidate).next;
    }
    return false;
}

// findElem and resetPos always leave m_child at 0, so m_current becomes 0 here. The next findElem
// then starts at the new parent's first child.
bool XmlReader::intoElem()
{
    if (!m_current || m_nodeKind != 1)
        return false;
    m_parent = m_current;
    m_current = m_child;
    m_child = 0;
    m_nodeKind = m_current ? 1 : 0;
    return true;
}

std::string XmlReader::getTagName() const
{
    if (!m_current)
        return {};
    return text::utf16ToUtf8(tagName(m_current));
}

// Scans the current start tag from just after its name to its end and returns the first attribute
// whose name passes nameMatches, decoded. An attribute name stops at '=', white space, '>', '/' or
// '?'. An empty name returns empty, since nameMatches would accept any attribute.
std::string XmlReader::getAttrib(std::string_view nameUtf8) const
{
    const std::u16string name = fromUtf8(nameUtf8);
    if (!m_current || name.empty())
        return {};
    const ElemRecord& rec = elem(m_current);
    const View doc(m_doc);
    std::size_t pos = static_cast<std::size_t>(rec.start) + 1 + tagName(m_current).size();
    const std::size_t end =
        std::min(doc.size(), static_cast<std::size_t>(rec.start) + static_cast<std::size_t>(rec.startTagLen));
    auto skipSpace = [&] {
        while (pos < end && isSpace(doc[pos]))
            ++pos;
    };
    while (pos < end) {
        skipSpace();
        if (pos >= end || doc[pos] == u'>')
            break;
        const std::size_t nameStart = pos;
        while (pos < end) {
            const char16_t c = doc[pos];
            if (c == u'=' || isSpace(c) || c == u'>' || c == u'/' || c == u'?')
                break;
            ++pos;
        }
        const View attr = doc.substr(nameStart, pos - nameStart);
        if (attr.empty()) {
            ++pos; // a stray "/", "?" or "="
            continue;
        }
        skipSpace();
        View value;
        if (pos < end && doc[pos] == u'=') {
            ++pos;
            skipSpace();
            // For `a='x>y' b=c`, the values read are "x>y" and "c". An unquoted value ends at
            // white space or ">", and an unclosed quote runs to the end of the tag.
            if (pos < end && (doc[pos] == u'"' || doc[pos] == u'\'')) {
                const char16_t quote = doc[pos++];
                const std::size_t valueStart = pos;
                while (pos < end && doc[pos] != quote)
                    ++pos;
                value = doc.substr(valueStart, pos - valueStart);
                if (pos < end)
                    ++pos;
            } else {
                const std::size_t valueStart = pos;
                while (pos < end && !isSpace(doc[pos]) && doc[pos] != u'>')
                    ++pos;
                value = doc.substr(valueStart, pos - valueStart);
            }
        }
        // An attribute written without "=" and value reads as empty.
        if (nameMatches(attr, name))
            return text::utf16ToUtf8(decodeEntitiesUtf16(value));
    }
    return {};
}

} // namespace kivo
