#include "platform/formats/cmdline.h"

#include "platform/base/text.h"

namespace kivo::cmdline {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> commandLineToArgv(std::string_view commandLine)
{
    std::vector<std::string> args;
    if (commandLine.empty())
        return args;

    const std::size_t n = commandLine.size();
    std::size_t i = 0;

    // The program: up to the closing quote, or up to the first blank.
    std::string program;
    if (commandLine[0] == '"') {
        i = 1;
        while (i < n && commandLine[i] != '"')
            program += commandLine[i++];
        if (i < n)
            ++i; // the closing quote
    } else {
        while (i < n && !isBlank(commandLine[i]))
            program += commandLine[i++];
    }
    args.push_back(program);

    while (i < n && isBlank(commandLine[i]))
        ++i;

    // The other arguments. quotes: 0 outside a quoted part, 1 inside; a run of quotes counts
    // modulo 3 as the original does, so "" inside a quoted part yields one literal quote.
    std::string current;
    bool haveArg = i < n;
    int quotes = 0;
    std::size_t backslashes = 0;
    while (i < n) {
        const char c = commandLine[i];
        if (isBlank(c) && quotes == 0) {
            args.push_back(current);
            current.clear();
            backslashes = 0;
            while (i < n && isBlank(commandLine[i]))
                ++i;
            haveArg = i < n;
        } else if (c == '\\') {
            current += c;
            ++backslashes;
            ++i;
        } else if (c == '"') {
            // The backslashes just copied: half of them stay; an odd one escapes this quote.
            current.resize(current.size() - backslashes / 2);
            if (backslashes % 2 == 0) {
                ++quotes;
            } else {
                current.back() = '"';
            }
            backslashes = 0;
            ++i;
            while (i < n && commandLine[i] == '"') {
                if (++quotes == 3) {
                    current += '"';
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2)
                quotes = 0;
        } else {
            current += c;
            backslashes = 0;
            ++i;
        }
    }
    if (haveArg)
        args.push_back(current);
    return args;
}

std::optional<std::string> expandEnvironmentStrings(std::string_view text, const VariableLookup& lookup,
                                                    std::size_t maxChars)
{
    std::string out;
    std::size_t outChars = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Parts are cut at "%" only, so no character is split between two of them.
    auto append = [&](std::string_view part) {
        const std::size_t chars = text::utf8Length(part);
        if (outChars + chars > maxChars)
            return false;
        out += part;
        outChars += chars;
        return true;
    };
    while (i < n) {
        if (text[i] != '%') {
            const std::size_t next = text.find('%', i);
            const std::size_t end = next == std::string_view::npos ? n : next;
            if (!append(text.substr(i, end - i)))
                return std::nullopt;
            i = end;
            continue;
        }
        const std::size_t close = text.find('%', i + 1);
        if (close == std::string_view::npos) {
            if (!append(text.substr(i)))
                return std::nullopt;
            break;
        }
        const std::string name(text.substr(i + 1, close - i - 1));
        std::optional<std::string> value;
        if (!name.empty() && lookup)
            value = lookup(name);
        if (value) {
            if (!append(*value))
                return std::nullopt;
            i = close + 1;
        } else {
            // Not a variable: keep "%NAME" and let the closing "%" start the next name.
            if (!append(text.substr(i, close - i)))
                return std::nullopt;
            i = close;
        }
    }
    return out;
}

} // namespace kivo::cmdline
