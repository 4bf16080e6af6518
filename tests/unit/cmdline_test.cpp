#include "platform/formats/cmdline.h"
#include "platform/machine/machine.h"
#include "platform/machine/winpath.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <map>

using kivo::cmdline::commandLineToArgv;
using kivo::cmdline::expandEnvironmentStrings;

namespace {

struct SplitCase
{
    const wchar_t* line;
    std::vector<std::wstring> args;
};

class CommandLineSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(CommandLineSplit, SplitsAsTheShellDoes)
{
    EXPECT_EQ(commandLineToArgv(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineSplit,
    ::testing::Values(SplitCase{L"", {}},
                      SplitCase{L"\"C:\\Program Files\\IE\\iexplore.exe\" -nohome",
                                {L"C:\\Program Files\\IE\\iexplore.exe", L"-nohome"}},
                      SplitCase{L"C:\\a\\b.exe %1", {L"C:\\a\\b.exe", L"%1"}},
                      SplitCase{L"\"C:\\a b\\c.exe\"", {L"C:\\a b\\c.exe"}},
                      // The program ends at the first blank: leading white space gives an empty program.
                      SplitCase{L"   x.exe", {L"", L"x.exe"}}, SplitCase{L" \t ", {L""}},
                      // The program takes no quote or backslash rules.
                      SplitCase{L"C:\\dir\\\"x\" y", {L"C:\\dir\\\"x\"", L"y"}},
                      SplitCase{L"\"C:\\x.exe\"more args", {L"C:\\x.exe", L"more", L"args"}},
                      SplitCase{L"\"unterminated path", {L"unterminated path"}},
                      SplitCase{L"a \"b c\" d", {L"a", L"b c", L"d"}}, SplitCase{L"a\t\tb  ", {L"a", L"b"}},
                      SplitCase{L"a \"\"", {L"a", L""}},
                      // 2n+1 backslashes before a quote: n backslashes and a literal quote.
                      SplitCase{L"a \\\"b", {L"a", L"\"b"}}, SplitCase{L"a \\\\\\\"b", {L"a", L"\\\"b"}},
                      // 2n backslashes before a quote: n backslashes, the quote opens a quoted part.
                      SplitCase{L"a \\\\\"b c\"", {L"a", L"\\b c"}},
                      // Backslashes not before a quote stay as they are.
                      SplitCase{L"a b\\c\\\\d\\", {L"a", L"b\\c\\\\d\\"}},
                      // A doubled quote inside a quoted part is a literal quote; three in a row give one.
                      SplitCase{L"a \"b\"\"c\" d", {L"a", L"b\"c d"}},
                      SplitCase{L"a \"\"\"b\"\"\" c", {L"a", L"\"b\"", L"c"}}));

std::optional<std::wstring> tableLookup(const std::wstring& name)
{
    static const std::map<std::wstring, std::wstring> vars = {
        {L"PROGRAMFILES", L"C:\\Program Files"}, {L"A", L"1"}, {L"EMPTY", L""}};
    std::wstring upper;
    for (wchar_t c : name)
        upper += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    auto it = vars.find(upper);
    if (it == vars.end())
        return std::nullopt;
    return it->second;
}

struct ExpandCase
{
    const wchar_t* text;
    std::size_t maxChars;
    std::optional<std::wstring> expected;
};

class Expansion : public ::testing::TestWithParam<ExpandCase>
{
};

TEST_P(Expansion, ExpandsDefinedNamesOnly)
{
    EXPECT_EQ(expandEnvironmentStrings(GetParam().text, tableLookup, GetParam().maxChars),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expansion,
    ::testing::Values(ExpandCase{L"%ProgramFiles%\\IE\\iexplore.exe", 1022,
                                 L"C:\\Program Files\\IE\\iexplore.exe"},
                      ExpandCase{L"%a%%A%x", 1022, L"11x"}, ExpandCase{L"pre%EMPTY%post", 1022, L"prepost"},
                      ExpandCase{L"%UNDEFINED%\\x", 1022, L"%UNDEFINED%\\x"},
                      // The closing "%" of an unknown name may open the next one.
                      ExpandCase{L"%UNDEF%A%", 1022, L"%UNDEF1"}, ExpandCase{L"100%", 1022, L"100%"},
                      ExpandCase{L"%%", 1022, L"%%"}, ExpandCase{L"", 1022, L""},
                      // The result must fit the caller's buffer.
                      ExpandCase{L"%A%%A%%A%", 3, L"111"}, ExpandCase{L"%A%%A%%A%", 2, std::nullopt},
                      ExpandCase{L"abcd", 3, std::nullopt}));

TEST(WindowsPaths, MapDrivesOntoTheSandboxMachine)
{
    kivo::test::SandboxMachine machine;
    const std::string root = machine.root();
    EXPECT_EQ(kivo::winpath::toHostPath("C:\\Program Files\\x.exe"), root + "Program Files/x.exe");
    EXPECT_EQ(kivo::winpath::toHostPath("c:/Windows\\System32"), root + "Windows/System32");
    EXPECT_EQ(kivo::winpath::toHostPath("C:"), root);
    EXPECT_EQ(kivo::winpath::toHostPath("d:\\data\\f.txt"), root + "D/data/f.txt");
    EXPECT_EQ(kivo::winpath::toHostPath("/usr/bin/firefox"), "/usr/bin/firefox");
    // Nothing climbs above a drive's root, so no drive path leaves the machine.
    EXPECT_EQ(kivo::winpath::toHostPath("C:\\..\\..\\etc\\passwd"), root + "etc/passwd");
    EXPECT_EQ(kivo::winpath::toHostPath("C:\\Windows\\..\\.\\Program Files\\"), root + "Program Files/");
    EXPECT_EQ(kivo::winpath::toHostPath("D:\\.."), root + "D/");
    EXPECT_EQ(kivo::winpath::toHostPath("bin\\a.dll"), "bin/a.dll");
}

TEST(WindowsPaths, DrivesAreAbsentOnTheHost)
{
    ASSERT_FALSE(kivo::Machine::instance().isSandbox());
    EXPECT_EQ(kivo::winpath::toHostPath("C:\\Program Files\\x.exe"), "");
    EXPECT_EQ(kivo::winpath::toHostPath("/usr/bin/firefox"), "/usr/bin/firefox");
    EXPECT_FALSE(kivo::winpath::machineVariable("ProgramFiles").has_value());
}

TEST(WindowsPaths, MachineVariablesNameTheSandboxFolders)
{
    kivo::test::SandboxMachine machine;
    machine.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    const std::string user = kivo::Machine::instance().userName();
    EXPECT_EQ(kivo::winpath::machineVariable("programfiles").value_or("?"), "C:\\Program Files");
    EXPECT_EQ(kivo::winpath::machineVariable("ProgramFiles(x86)").value_or("?"), "C:\\Program Files (x86)");
    EXPECT_EQ(kivo::winpath::machineVariable("APPDATA").value_or("?"),
              "C:\\Users\\" + user + "\\AppData\\Roaming");
    // The variable names a folder that the mapping finds on this machine.
    EXPECT_EQ(kivo::winpath::toHostPath(*kivo::winpath::machineVariable("TEMP")),
              machine.temp().substr(0, machine.temp().size() - 1));
    EXPECT_FALSE(kivo::winpath::machineVariable("PATH").has_value());
    EXPECT_EQ(kivo::winpath::environmentLookup(L"SystemRoot").value_or(L"?"), L"C:\\Windows");
}

} // namespace
