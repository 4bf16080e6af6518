#include "platform/base/syshelpers.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace kivo {

namespace {

template <class S> S fileNameFromUrlT(const S& urlOrPath)
{
    const auto pos = urlOrPath.find_last_of(S{'/', '\\'});
    if (pos == S::npos)
        return {};
    return urlOrPath.substr(pos + 1);
}

} // namespace

std::string fileNameFromUrl(const std::string& urlOrPath)
{
    return fileNameFromUrlT(urlOrPath);
}
std::wstring fileNameFromUrl(const std::wstring& urlOrPath)
{
    return fileNameFromUrlT(urlOrPath);
}

bool parseKeyValueLines(const std::wstring& text, std::map<std::wstring, std::wstring>& map)
{
    // A hand-written equivalent of a leftmost search for ([^:]+):([^\n]+)\n. For a start before
    // the next ':' the key runs to that ':' and the value to the next '\n', whatever the start,
    // so a failed attempt lets the search jump past that ':'. No backtracking, no recursion.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t colon = text.find(L':', pos);
        if (colon == std::wstring::npos)
            return false;
        if (colon == pos) { // empty key
            pos = colon + 1;
            continue;
        }
        const std::size_t newline = text.find(L'\n', colon + 1);
        if (newline == std::wstring::npos)
            return false;
        if (newline == colon + 1) { // empty value; a key may start on the newline itself
            pos = colon + 1;
            continue;
        }
        if (newline + 1 == text.size())
            return true; // the final record ends the parse unstored
        std::wstring key = text.substr(pos, colon - pos);
        if (map.count(key))
            return false;
        map.emplace(std::move(key), text.substr(colon + 1, newline - colon - 1));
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

bool isAllDigits(const std::wstring& text)
{
    if (text.empty())
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

int vformatToBuffer(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args)
{
    if (!buffer || count == 0)
        return -1;
    buffer[0] = L'\0';
    if (!format)
        return -1;
    const int n = std::vswprintf(buffer, count, format, args);
    buffer[count - 1] = L'\0'; // terminated whatever the C library left on overflow
    return n;
}

int formatToBuffer(wchar_t* buffer, std::size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vformatToBuffer(buffer, count, format, args);
    va_end(args);
    return n;
}

} // namespace kivo
