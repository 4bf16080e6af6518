#include "platform/base/text.h"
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
    const char* line;
    std::vector<std::string> args;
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
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"\"C:\\Program Files\\IE\\iexplore.exe\" -nohome",
                  {"C:\\Program Files\\IE\\iexplore.exe", "-nohome"}},
        SplitCase{"C:\\a\\b.exe %1", {"C:\\a\\b.exe", "%1"}},
        SplitCase{"\"C:\\a b\\c.exe\"", {"C:\\a b\\c.exe"}},
        // The program ends at the first blank: leading white space gives an empty program.
        SplitCase{"   x.exe", {"", "x.exe"}}, SplitCase{" \t ", {""}},
        // The program takes no quote or backslash rules.
        SplitCase{"C:\\dir\\\"x\" y", {"C:\\dir\\\"x\"", "y"}},
        SplitCase{"\"C:\\x.exe\"more args", {"C:\\x.exe", "more", "args"}},
        SplitCase{"\"unterminated path", {"unterminated path"}}, SplitCase{"a \"b c\" d", {"a", "b c", "d"}},
        SplitCase{"a\t\tb  ", {"a", "b"}}, SplitCase{"a \"\"", {"a", ""}},
        // 2n+1 backslashes before a quote: n backslashes and a literal quote.
        SplitCase{"a \\\"b", {"a", "\"b"}}, SplitCase{"a \\\\\\\"b", {"a", "\\\"b"}},
        // 2n backslashes before a quote: n backslashes, the quote opens a quoted part.
        SplitCase{"a \\\\\"b c\"", {"a", "\\b c"}},
        // Backslashes not before a quote stay as they are.
        SplitCase{"a b\\c\\\\d\\", {"a", "b\\c\\\\d\\"}},
        // A doubled quote inside a quoted part is a literal quote; three in a row give one.
        SplitCase{"a \"b\"\"c\" d", {"a", "b\"c d"}}, SplitCase{"a \"\"\"b\"\"\" c", {"a", "\"b\"", "c"}},
        // Other characters are bytes passed through whole, quoted or not.
        SplitCase{
            "\"C:\\\xe6\xb5\x8f \xe8\xa7\x88\\b.exe\" \xe4\xb8\xad\\\"\xe6\x96\x87 \"\xf0\x9f\x98\x80 x\"",
            {"C:\\\xe6\xb5\x8f \xe8\xa7\x88\\b.exe", "\xe4\xb8\xad\"\xe6\x96\x87", "\xf0\x9f\x98\x80 x"}}));

std::optional<std::string> tableLookup(const std::string& name)
{
    static const std::map<std::string, std::string> vars = {{"PROGRAMFILES", "C:\\Program Files"},
                                                            {"A", "1"},
                                                            {"EMPTY", ""},
                                                            {"CJK", "\xe4\xb8\xad\xe6\x96\x87"}};
    std::string upper;
    for (char c : name)
        upper += kivo::text::asciiUpper(c);
    auto it = vars.find(upper);
    if (it == vars.end())
        return std::nullopt;
    return it->second;
}

struct ExpandCase
{
    const char* text;
    std::size_t maxChars;
    std::optional<std::string> expected;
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
    ::testing::Values(
        ExpandCase{"%ProgramFiles%\\IE\\iexplore.exe", 1022, "C:\\Program Files\\IE\\iexplore.exe"},
        ExpandCase{"%a%%A%x", 1022, "11x"}, ExpandCase{"pre%EMPTY%post", 1022, "prepost"},
        ExpandCase{"%UNDEFINED%\\x", 1022, "%UNDEFINED%\\x"},
        // The closing "%" of an unknown name may open the next one.
        ExpandCase{"%UNDEF%A%", 1022, "%UNDEF1"}, ExpandCase{"100%", 1022, "100%"},
        ExpandCase{"%%", 1022, "%%"}, ExpandCase{"", 1022, ""},
        // The result must fit the caller's buffer.
        ExpandCase{"%A%%A%%A%", 3, "111"}, ExpandCase{"%A%%A%%A%", 2, std::nullopt},
        ExpandCase{"abcd", 3, std::nullopt},
        // The bound counts characters, not bytes: two Chinese characters are six bytes.
        ExpandCase{"%cjk%", 2, "\xe4\xb8\xad\xe6\x96\x87"}, ExpandCase{"%CJK%x", 2, std::nullopt},
        ExpandCase{"\xe4\xb8\xad%A%", 2,
                   "\xe4\xb8\xad"
                   "1"},
        ExpandCase{"\xe4\xb8\xad%A%", 1, std::nullopt},
        // Each byte that is no UTF-8 character counts as one, as its replacement would.
        ExpandCase{"\xff\xe4\xb8", 3, "\xff\xe4\xb8"}, ExpandCase{"\xff\xe4\xb8", 2, std::nullopt}));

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
    EXPECT_EQ(kivo::winpath::environmentLookup("SystemRoot").value_or("?"), "C:\\Windows");
}

} // namespace
