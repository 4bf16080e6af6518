#pragma once
// Two Shell routines the checks use on registry commands, as our own pure functions:
// the argument splitting of CommandLineToArgvW and the %NAME% expansion of
// ExpandEnvironmentStringsW. The lookup that knows the machine is winpath::environmentLookup.
// Text is UTF-8; every rule looks at ASCII characters only, which never occur inside a multi-byte
// sequence, so the bytes of other characters pass through untouched.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::cmdline {

// Splits a command line as CommandLineToArgvW does:
// - the first argument (the program) ends at the next quote when it starts with one, else at the
//   first space or tab; no backslash or quote rules apply to it (leading white space therefore
//   gives an empty first argument);
// - later arguments are separated by spaces and tabs outside quotes; 2n backslashes before a
//   quote give n backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before
//   a quote give n backslashes and a literal quote; backslashes elsewhere are literal; inside a
//   quoted part a doubled quote gives a literal quote (three quotes in a row give one).
// An empty text gives no argument (Windows would return the calling program's own path).
std::vector<std::string> commandLineToArgv(std::string_view commandLine);

// Looks a variable up; nullopt when it is not defined.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces each %NAME% whose variable is defined by its value, as ExpandEnvironmentStringsW does;
// an undefined %NAME% stays as written (its closing "%" may open the next name), a lone "%" stays.
// nullopt when the result would be longer than maxChars characters (the caller's wide buffer,
// without its terminating NUL): characters, as text::utf8Length counts them, not bytes.
std::optional<std::string> expandEnvironmentStrings(std::string_view text, const VariableLookup& lookup,
                                                    std::size_t maxChars);

} // namespace kivo::cmdline
