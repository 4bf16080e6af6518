/*
 * Checks the hosts-file diagnosis and the default-browser lookup against a sandbox machine. A
 * hosts line is tested on its own, then as text fed to HostsScanner in chunks of many sizes, then
 * as whole files through checkHostsFile. The browser cases write the HTTP open command into the
 * sandbox registry and check lookUpDefaultBrowser's status and program. They also check
 * browserProgramExists's disk check and the bare file name from defaultBrowserFileName.
 */
#include "diagnose/browserhosts.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

using namespace kivo::diag;
using kivo::test::SandboxMachine;

namespace {

TEST(HostsLine, CommentsBlankLinesAndCaseFollowTheRule)
{
    struct Case
    {
        const char* line;
        bool suspicious;
    };
    const Case cases[] = {
        {"127.0.0.1 localhost", false},
        {"", false},
        {"   \t\r", false},
        {"# 10.0.0.1 www.kivo.example", false},
        {"   #10.0.0.1 kivo.example", false},
        {"10.0.0.1 www.kivo.example", true},
        {"  10.0.0.1 update.velmor.example\r", true},
        {"10.0.0.1 WWW.KIVO.EXAMPLE", false},
        {"10.0.0.1 Velmor.example", false},
        // Anywhere in the line, the address part too.
        {"kivo 10.0.0.1", true},
        {"10.0.0.1 example.org # kivo", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSuspiciousHostsLine(c.line), c.suspicious) << c.line;
}

TEST(HostsScanner, FindsNamesSplitBetweenChunksAndIgnoresCommentsOfAnyLength)
{
    // The " kivo" inside the 200000-character comment arrives many feeds after its "#" for every
    // chunk size but the last. So the scanner must remember across feeds that the line is a
    // comment.
    const std::string text =
        "127.0.0.1 localhost\n#" + std::string(200000, 'x') + " kivo\n10.0.0.1 a.velmor.b\n";
    // Sizes run from one byte, which splits every name, up to more than the whole text, where a
    // single feed does it all.
    for (std::size_t chunk : {1u, 3u, 7u, 4096u, 1000000u}) {
        HostsScanner scanner;
        bool seenBeforeLast = false;
        for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
            if (pos + chunk < text.find("10.0.0.1"))
                seenBeforeLast = seenBeforeLast || scanner.suspicious();
            scanner.feed(std::string_view(text).substr(pos, chunk));
        }
        EXPECT_FALSE(seenBeforeLast) << chunk;
        EXPECT_TRUE(scanner.suspicious()) << chunk;
    }
    HostsScanner clean;
    // "kiv" and "o" are separated by a newline across the two feeds, so a partial name must not
    // carry over a line end.
    clean.feed("# kivo\n  # velmor\n127.0.0.1 localhost\nkiv");
    clean.feed("\no\n");
    EXPECT_FALSE(clean.suspicious());
}

TEST(HostsFile, DefaultSuspiciousOrUnreadable)
{
    SandboxMachine machine;
    // CRLF line ends, with the entry commented out, still give Default.
    const std::string ok = machine.writeFile("ok", "127.0.0.1 localhost\r\n# 10.1.1.1 www.kivo.example\r\n");
    const std::string bad = machine.writeFile("bad", "127.0.0.1 localhost\r\n10.1.1.1 www.kivo.example\r\n");
    EXPECT_EQ(checkHostsFile(ok), HostsResult::Default);
    EXPECT_EQ(checkHostsFile(bad), HostsResult::Suspicious);
    // A missing path, a folder's path and an empty path all come back as Unreadable rather than
    // Default.
    EXPECT_EQ(checkHostsFile(machine.path("missing")), HostsResult::Unreadable);
    EXPECT_EQ(checkHostsFile(machine.path("Program Files")), HostsResult::Unreadable);
    EXPECT_EQ(checkHostsFile(""), HostsResult::Unreadable);
}

class BrowserCommand : public ::testing::Test
{
protected:
    SandboxMachine machine;
    // The empty value name writes the key's default value, the one shown as "@" in the registry
    // file below.
    void setCommand(const std::string& value) const { machine.setRegistry(kHttpCommandKey, "", value); }
};

TEST_F(BrowserCommand, ExpandedQuotedProgramThatExistsIsFound)
{
    machine.writeFile("Program Files/Internet Explorer/iexplore.exe", "MZ");
    // %ProgramFiles% expands to "C:\Program Files"; the quotes and the trailing arguments are
    // dropped from program.
    setCommand("\"%ProgramFiles%\\Internet Explorer\\iexplore.exe\" -nohome \"%1\"");
    const BrowserLookup lookup = lookUpDefaultBrowser();
    EXPECT_EQ(lookup.status, BrowserLookup::Status::Found);
    EXPECT_EQ(lookup.program, "C:\\Program Files\\Internet Explorer\\iexplore.exe");
    EXPECT_TRUE(browserProgramExists(lookup));
    EXPECT_EQ(defaultBrowserFileName(), "iexplore.exe");
}

TEST_F(BrowserCommand, DeletedProgramIsNotFoundOnDisk)
{
    // Found only means a program could be parsed; whether the file is on disk is decided
    // separately by browserProgramExists.
    setCommand("\"C:\\Program Files\\Gone\\gone.exe\" \"%1\"");
    const BrowserLookup lookup = lookUpDefaultBrowser();
    EXPECT_EQ(lookup.status, BrowserLookup::Status::Found);
    EXPECT_FALSE(browserProgramExists(lookup));
    // The report still names it.
    EXPECT_EQ(defaultBrowserFileName(), "gone.exe");
}

TEST_F(BrowserCommand, MissingKeyValueOrProgram)
{
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoKey);
    EXPECT_EQ(defaultBrowserFileName(), "");
    // The key now exists but has no default value, so the status moves from NoKey to NoValue.
    machine.setRegistry(kHttpCommandKey, "Other", "x");
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoValue);
    setCommand("");
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoValue);
    // One character over the bound is treated as no value at all.
    setCommand(std::string(kHttpCommandMaxChars + 1, 'a'));
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoValue);
    machine.writeFile("registry.reg",
                      "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n@=hex(2):41,00\r\n");
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoValue); // not a string
    // Blanks parse to an empty program, which gives NoProgram and no file name.
    setCommand("   ");
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoProgram);
    EXPECT_FALSE(browserProgramExists(lookUpDefaultBrowser()));
    EXPECT_EQ(defaultBrowserFileName(), "");
}

// The value's bound counts characters: 1022 Chinese characters (three UTF-8 bytes each) fit.
TEST_F(BrowserCommand, NonAsciiCommandsCountCharacters)
{
    const std::string browser = "\xe6\xb5\x8f\xe8\xa7\x88\xe5\x99\xa8"; // three characters
    machine.writeFile("Program Files/" + browser + "/b.exe", "MZ");
    setCommand("\"%ProgramFiles%\\" + browser + "\\b.exe\" \"%1\"");
    const BrowserLookup lookup = lookUpDefaultBrowser();
    EXPECT_EQ(lookup.status, BrowserLookup::Status::Found);
    EXPECT_EQ(lookup.program, "C:\\Program Files\\" + browser + "\\b.exe");
    EXPECT_TRUE(browserProgramExists(lookup));

    std::string longest;
    // With a bound of 1022 characters, 340 copies give 1020 characters, and "ab" brings the total
    // to exactly 1022 characters. That is 3062 bytes, so only a character count lets it pass.
    for (std::size_t i = 0; i < kHttpCommandMaxChars / 3; ++i)
        longest += browser;
    longest += "ab";
    ASSERT_GT(longest.size(), kHttpCommandMaxChars); // in bytes
    setCommand(longest);
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::Found);
    EXPECT_EQ(defaultBrowserFileName(), longest);
    setCommand(longest + "c");
    EXPECT_EQ(lookUpDefaultBrowser().status, BrowserLookup::Status::NoValue);
}

TEST_F(BrowserCommand, PlainFileNameWithoutFolder)
{
    // An unquoted program ends at the first blank; a name with no backslash is its own file name.
    setCommand("firefox.exe %1");
    EXPECT_EQ(defaultBrowserFileName(), "firefox.exe");
}

} // namespace
