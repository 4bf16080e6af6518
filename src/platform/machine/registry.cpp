#include "platform/machine/registry.h"

#include "platform/base/fsutil.h"
#include "platform/machine/machine.h"
#include "platform/os/os.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace kivo {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string normaliseKey(std::string key)
{
    // "HKCU\..." and "HKEY_CURRENT_USER\..." name the same key.
    static const std::pair<const char*, const char*> roots[] = {{"hkcu\\", "hkey_current_user\\"},
                                                                {"hklm\\", "hkey_local_machine\\"},
                                                                {"hkcr\\", "hkey_classes_root\\"},
                                                                {"hku\\", "hkey_users\\"}};
    key = lower(key);
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    for (const auto& [shortName, longName] : roots) {
        if (key.rfind(shortName, 0) == 0) {
            key = std::string(longName) + key.substr(std::char_traits<char>::length(shortName));
            break;
        }
    }
    return key;
}

constexpr std::size_t kMaxRegistryBytes = 16 * 1024 * 1024;

bool hasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

std::string rtrimCr(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

} // namespace

std::string RegFile::unescape(const std::string& body, bool* ok)
{
    std::string out;
    out.reserve(body.size());
    *ok = true;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\\') {
            if (i + 1 >= body.size()) {
                *ok = false;
                return {};
            }
            out.push_back(body[++i]);
        } else if (c == '"') {
            *ok = false; // an unescaped quote inside the value
            return {};
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string RegFile::escape(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size() + 8);
    for (char c : raw) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void RegFile::parse(const std::string& text)
{
    m_preamble.clear();
    m_sections.clear();
    std::istringstream in(text);
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        line = rtrimCr(line);
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            m_sections.push_back(Section{line.substr(1, line.size() - 2), {}});
            current = &m_sections.back();
            continue;
        }
        if (!current) {
            m_preamble.push_back(line);
            continue;
        }
        Line l;
        l.raw = line;
        // "name"="data" or @="data"
        std::string name;
        std::size_t pos = 0;
        bool parsed = false;
        if (!line.empty() && line[0] == '@') {
            name = "@";
            pos = 1;
            parsed = true;
        } else if (!line.empty() && line[0] == '"') {
            std::size_t i = 1;
            std::string raw;
            bool closed = false;
            for (; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    raw.push_back(line[++i]);
                } else if (line[i] == '"') {
                    closed = true;
                    break;
                } else {
                    raw.push_back(line[i]);
                }
            }
            if (closed) {
                name = lower(raw);
                pos = i + 1;
                parsed = true;
            }
        }
        if (parsed && pos + 2 <= line.size() && line[pos] == '=' && line[pos + 1] == '"' &&
            line.back() == '"' && line.size() >= pos + 3) {
            bool ok = false;
            std::string data = unescape(line.substr(pos + 2, line.size() - pos - 3), &ok);
            if (ok) {
                l.isValue = true;
                l.name = name;
                l.data = data;
            }
        }
        current->lines.push_back(std::move(l));
    }
}

std::string RegFile::serialize() const
{
    std::string out;
    bool hasHeader = !m_preamble.empty() && m_preamble.front().rfind("Windows Registry Editor", 0) == 0;
    if (!hasHeader)
        out += "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& p : m_preamble)
        out += p + "\r\n";
    for (const auto& s : m_sections) {
        out += "[" + s.header + "]\r\n";
        for (const auto& l : s.lines)
            out += l.raw + "\r\n";
    }
    return out;
}

RegFile::Section* RegFile::find(const std::string& key)
{
    const std::string want = normaliseKey(key);
    for (auto& s : m_sections)
        if (normaliseKey(s.header) == want)
            return &s;
    return nullptr;
}

const RegFile::Section* RegFile::find(const std::string& key) const
{
    return const_cast<RegFile*>(this)->find(key);
}

bool RegFile::hasKey(const std::string& key) const
{
    return find(key) != nullptr;
}

std::optional<std::string> RegFile::value(const std::string& key, const std::string& name) const
{
    const Section* s = find(key);
    if (!s)
        return std::nullopt;
    const std::string want = (name.empty() || name == "@") ? "@" : lower(name);
    // The last definition wins, as when the file is imported.
    for (auto it = s->lines.rbegin(); it != s->lines.rend(); ++it)
        if (it->isValue && it->name == want)
            return it->data;
    return std::nullopt;
}

void RegFile::setValue(const std::string& key, const std::string& name, const std::string& data)
{
    Section* s = find(key);
    if (!s) {
        // Blank line between sections, as an export has.
        if (!m_sections.empty() &&
            (m_sections.back().lines.empty() || !m_sections.back().lines.back().raw.empty()))
            m_sections.back().lines.push_back(Line{});
        m_sections.push_back(Section{key, {}});
        s = &m_sections.back();
    }
    const bool isDefault = name.empty() || name == "@";
    Line l;
    l.isValue = true;
    l.name = isDefault ? "@" : lower(name);
    l.data = data;
    l.raw = (isDefault ? std::string("@") : "\"" + escape(name) + "\"") + "=\"" + escape(data) + "\"";
    // Replace every earlier definition of the name.
    bool replaced = false;
    for (auto it = s->lines.begin(); it != s->lines.end();) {
        if (it->isValue && it->name == l.name) {
            if (!replaced) {
                *it = l;
                replaced = true;
                ++it;
            } else {
                it = s->lines.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!replaced) {
        auto pos = s->lines.end();
        while (pos != s->lines.begin() && std::prev(pos)->raw.empty() && !std::prev(pos)->isValue)
            --pos;
        s->lines.insert(pos, l);
    }
}

namespace registry {

std::optional<std::string> readString(const std::string& key, const std::string& name)
{
    std::string text;
    if (!fsutil::readWholeFile(Machine::instance().registryFile(), text, kMaxRegistryBytes))
        return std::nullopt;
    RegFile reg;
    reg.parse(text);
    return reg.value(key, name);
}

bool writeString(const std::string& key, const std::string& name, const std::string& data)
{
    const std::string path = Machine::instance().registryFile();
    // The format has no way to carry a line break: the rest would be read as lines of their own.
    if (path.empty() || hasLineBreak(key) || hasLineBreak(name) || hasLineBreak(data))
        return false;
    // Read, change and replace under one lock, so two writers never lose each other's value.
    fsutil::makeDirs(std::filesystem::path(path).parent_path().string());
    os::ScopedFileLock lock(path + ".lock");
    if (!lock.locked())
        return false;
    std::string text;
    if (!fsutil::readWholeFile(path, text, kMaxRegistryBytes)) {
        // A missing file starts empty; one that is there but cannot be read is not replaced.
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
            return false;
    }
    RegFile reg;
    reg.parse(text);
    reg.setValue(key, name, data);
    return fsutil::writeFileAtomically(path, reg.serialize());
}

} // namespace registry

} // namespace kivo
