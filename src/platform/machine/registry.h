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
#include <optional>
#include <string>
#include <vector>

namespace kivo {

class RegFile
{
public:
    // Parses text; never fails: what does not parse is kept but not understood.
    void parse(const std::string& text);
    std::string serialize() const;

    // Name "" (or "@") is the key's default value. Only string values are returned.
    std::optional<std::string> value(const std::string& key, const std::string& name) const;
    void setValue(const std::string& key, const std::string& name, const std::string& data);
    bool hasKey(const std::string& key) const;

    static std::string unescape(const std::string& quoted, bool* ok); // body of "..."
    static std::string escape(const std::string& raw);

private:
    struct Line
    {
        std::string raw;  // the line as read (or as it will be written)
        std::string name; // lower-cased value name when the line is a string value; "@" default
        bool isValue = false;
        std::string data; // unescaped string value
    };
    struct Section
    {
        std::string header; // the key path as written
        std::vector<Line> lines;
    };
    std::vector<std::string> m_preamble;
    std::vector<Section> m_sections;

    Section* find(const std::string& key);
    const Section* find(const std::string& key) const;
};

// The machine's registry file: each read loads the file anew (other processes may change it),
// each write replaces it atomically.
namespace registry {
std::optional<std::string> readString(const std::string& key, const std::string& name);
bool writeString(const std::string& key, const std::string& name, const std::string& data);
} // namespace registry

} // namespace kivo
