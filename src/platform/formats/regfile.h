#pragma once
// A registry kept as a text file in the Windows .reg export syntax:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\velmor\kivo]
//   "InstallDir"="C:\\Program Files\\Kivo"
//   @="default value"
//
// Key paths and value names compare without regard to case, as Windows does. Lines that do not
// parse are ignored when reading and kept as they are when the file is written back.
//
// The text is held as read, with one small index record per key header and per string value and
// none for any other line, so memory follows the content (a file of blank lines costs its bytes).
// A change rewrites only the lines it touches: every other line keeps its bytes and its own line
// end, and new lines take the line end of the file.
//
// A file is UTF-8 (with or without a byte-order mark) or, as regedit exports, UTF-16LE with its
// byte-order mark; it is held as UTF-8 and written back in the encoding it was read in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

class RegFile
{
public:
    // What a reader accepts; a text over either bound is not read, and a change that would make it
    // larger is refused.
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxLines = 1024 * 1024;

    // Takes the file's bytes; false (and empty) when they are over a bound. What does not parse is kept but
    // not understood.
    bool parse(std::string text);
    // The bytes to write: as read with the changes, under the editor's header line when it had
    // none, in the encoding the file was read in.
    std::string serialize() const;
    bool isUtf16() const { return m_utf16; }
    // Whether serialize() stays within both bounds.
    bool withinBounds() const;

    enum class Status { Found, NoKey, NoValue };
    struct Lookup
    {
        Status status = Status::NoKey;
        std::string data; // the unescaped string when Found
    };
    // Name "" (or "@") is the key's default value. Only string values are found: a key whose value
    // of that name is of another type, or does not parse, has NoValue.
    Lookup lookup(const std::string& key, const std::string& name) const;
    std::optional<std::string> value(const std::string& key, const std::string& name) const;
    void setValue(const std::string& key, const std::string& name, const std::string& data);

    static std::string unescape(const std::string& quoted, bool* ok); // body of "..."
    static std::string escape(const std::string& raw);

private:
    struct Section
    {
        std::uint64_t keyHash; // of the normalised key path
        std::uint32_t begin;   // offset of the header line
        std::uint32_t end;     // offset after the section's last line
    };
    struct ValueRef
    {
        std::uint32_t section;
        std::uint64_t nameHash; // of the lower-cased name, "@" for the default
        std::uint32_t line;     // offset of the value line
    };
    std::string m_text;
    std::size_t m_lines = 0;
    std::vector<Section> m_sections; // in file order
    std::vector<ValueRef> m_values;  // sorted by section, name hash, line
    bool m_tooLarge = false;         // a change was refused as larger than any file read
    bool m_utf16 = false;            // read from UTF-16LE with a byte-order mark; m_text is UTF-8

    void index();
    const Section* findSection(const std::string& normalisedKey, std::size_t* at) const;
    // The value lines of a section whose name hashes as `normalisedName`'s, in file order; a caller
    // compares the parsed name, since hashes may collide.
    std::pair<std::vector<ValueRef>::const_iterator, std::vector<ValueRef>::const_iterator>
    valuesHashedAs(std::size_t section, const std::string& normalisedName) const;
    std::string lineEnding() const;
    std::string serializeUtf8() const;
    bool hasEditorHeader() const;
    bool endsInBlankLine() const;
};

} // namespace kivo
