#pragma once
// A small non-validating XML reader: loads a UTF-8 file as UTF-16, indexes every element in one
// pass and walks the element tree with a current position. Reading only.
//
// Names, values and reports go in and out as UTF-8; the document is held as UTF-16 inside, and
// offsets in messages are UTF-16 code units from the start of the document, pointing at the "<"
// of the tag concerned. Only the first well-formedness error is kept in the result text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class XmlReader
{
public:
    // Document flag: compare element and attribute names ignoring ASCII case.
    static constexpr unsigned kIgnoreCase = 8;
    // Files larger than this are refused by load().
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Reads a UTF-8 file and parses it; true only for a well-formed document with one root.
    bool load(const std::string& path);
    // Parses the given UTF-8 text, converted as load() converts a file (null means empty); same
    // result rule as load(). Text in (documents, files, names) ends at its first NUL byte; bad
    // UTF-8 in it becomes U+FFFD by text::utf8ToUtf16's rule.
    bool setDocument(const char* text);
    bool setDocument(std::string_view text);

    // Moves to the next element on the current level whose name matches (empty = any).
    bool findElem(std::string_view name = {});
    // Makes the current element the parent, so findElem searches its children.
    bool intoElem();
    // The decoded value of the current element's attribute; empty when absent.
    std::string getAttrib(std::string_view name) const;
    // The current element's tag name; empty when there is no current element.
    std::string getTagName() const;
    // Back to the top level (the next findElem finds the root).
    void resetPos();

    // The report of the last load or parse.
    std::string getResult() const;
    // The document as indexed (UTF-16), which the records' offsets count in; for checks of the
    // index.
    const std::u16string& document() const { return m_doc; }
    bool isWellFormed() const;
    void setDocFlags(unsigned flags) { m_docFlags = flags; }
    unsigned docFlags() const { return m_docFlags; }

    // Number of element records, the document's pseudo-element included.
    int recordCount() const { return m_count; }

    // Replaces the five named entities and numeric references (&#N; &#xH;) in a value, as
    // getAttrib does.
    static std::string decodeEntities(std::string_view text);

    // Plain data, so a fresh block is not cleared up front; each record is set when it is added.
    struct ElemRecord
    {
        int start;
        int length;
        int startTagLen;
        int endTagLen;
        unsigned flags; // level in the low 16 bits, kFirst, kEmpty, ...
        int parent;
        int child;
        int next;
        int prev;
    };
    static constexpr unsigned kLevelMask = 0xffff;
    static constexpr unsigned kFirst = 0x10000;
    static constexpr unsigned kEmpty = 0x20000;
    static constexpr unsigned kEndedByParent = 0x40000;
    static constexpr unsigned kErrorInside = 0x80000;
    static constexpr unsigned kIllFormed = 0x100000;

    // A record by index (0 = the document); for checks of the index.
    const ElemRecord& record(int index) const { return elem(index); }

private:
    static constexpr int kBlockBits = 16;
    static constexpr int kBlockSize = 1 << kBlockBits;

    ElemRecord& elem(int i) { return m_blocks[i >> kBlockBits][i & (kBlockSize - 1)]; }
    const ElemRecord& elem(int i) const { return m_blocks[i >> kBlockBits][i & (kBlockSize - 1)]; }
    int newRecord();
    void reserveFirstBlock(int records);
    void clearIndex();
    bool setDocumentUtf16(std::u16string text);
    bool parseDocument(bool appendToResult);
    void addError(const std::u16string& message);
    std::u16string_view tagName(int index) const;
    bool nameMatches(std::u16string_view tag, std::u16string_view given) const;

    std::u16string m_doc;
    std::u16string m_result;
    std::u16string m_error; // first error of the current parse
    unsigned m_docFlags = 0;
    std::vector<std::unique_ptr<ElemRecord[]>> m_blocks;
    int m_count = 0;
    int m_firstCapacity = 0;
    int m_parent = 0;
    int m_current = 0;
    int m_child = 0;
    int m_nodeKind = 0;

    friend class XmlIndexBuilder;
};

} // namespace kivo
