#include "platform/base/syshelpers.h"

#include <cerrno>
#include <cstring>

namespace kivo {

std::string fileNameFromUrl(const std::string& urlOrPath)
{
    const std::size_t pos = urlOrPath.find_last_of("/\\");
    if (pos == std::string::npos)
        return {};
    return urlOrPath.substr(pos + 1);
}

bool parseKeyValueLines(std::string_view text, std::map<std::string, std::string>& map)
{
    // A hand-written equivalent of a leftmost search for ([^:]+):([^\n]+)\n. For a start before
    // the next ':' the key runs to that ':' and the value to the next '\n', whatever the start,
    // so a failed attempt lets the search jump past that ':'. No backtracking, no recursion.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t colon = text.find(':', pos);
        if (colon == std::string_view::npos)
            return false;
        if (colon == pos) { // empty key
            pos = colon + 1;
            continue;
        }
        const std::size_t newline = text.find('\n', colon + 1);
        if (newline == std::string_view::npos)
            return false;
        if (newline == colon + 1) { // empty value; a key may start on the newline itself
            pos = colon + 1;
            continue;
        }
        if (newline + 1 == text.size())
            return true; // the final record ends the parse unstored
        std::string key(text.substr(pos, colon - pos));
        if (map.count(key))
            return false;
        map.emplace(std::move(key), std::string(text.substr(colon + 1, newline - colon - 1)));
        pos = newline + 1;
    }
    return false;
}

std::string errorText(int code)
{
    char buf[256];
    // GNU strerror_r returns the message, in buf or in static storage; either way thread-safe.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

std::string lastErrorText()
{
    return errorText(errno);
}

bool isAllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace kivo
