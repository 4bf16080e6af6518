/*
 * Checks the log writer: the exact layout of one line, how a compiler function signature is cut to
 * its qualified name, and what the writer does with a file. The file tests write through a CQcLog
 * into a scratch folder and close it by leaving a block. They then split the file on CRLF with
 * linesOf and match each line against kLine, whose groups hold the message, function, line number
 * and source file. The concurrent test forks processes that each run several threads on one shared
 * file, then counts the lines and checks each thread's padding.
 */
#include "platform/log/qclog.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kivo::CQcLog;
using kivo::test::makeScratchDir;
using kivo::test::readFile;

namespace {

// Splits only on CRLF, so a lone CR or LF inside a message stays inside its line. A text ending in
// CRLF yields no empty last element, and empty text yields none at all; a tail without CRLF
// becomes its own element, where it then fails to match kLine.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start)); // a torn tail, if any
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// Pid and Tid need at least five characters, four spaces-or-digits then one or more digits, so
// both "    4" and "123456" match. regex_match must cover the whole line, so any extra text after
// the closing parenthesis fails.
const std::regex
    kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3} Pid = [ \d]{4}\d+, Tid = [ \d]{4}\d+ ---- (.*) )"
          R"(\(func: ([^,]*), line: (\d+), file: (.*)\))");

} // namespace

TEST(QcLogLine, LayoutRightAlignsIdsAndNamesMissingParts)
{
    // A null and an empty function or file both print as Null, milliseconds are padded to three
    // digits (6 gives 006), and ids are right-aligned to width 5 unless wider.
    EXPECT_EQ(
        CQcLog::formatLine(2026, 1, 2, 3, 4, 5, 6, 4, 1234, "hello", nullptr, 16, nullptr),
        "2026-01-02 03:04:05 006 Pid =     4, Tid =  1234 ---- hello (func: Null, line: 16, file: Null)\r\n");
    EXPECT_EQ(
        CQcLog::formatLine(2026, 12, 31, 23, 59, 59, 999, 123456, 7, "m", "", 1, "a.cpp"),
        "2026-12-31 23:59:59 999 Pid = 123456, Tid =     7 ---- m (func: Null, line: 1, file: a.cpp)\r\n");
}

TEST(QcLogLine, QualifiedFunctionName)
{
    // Drops the return type, the parameter list and any trailing const, and keeps the namespace
    // and class qualifiers.
    EXPECT_EQ(kivo::qualifiedFunctionName("bool ClickHandler::_zipFile(const QStringList&, const QString&)"),
              "ClickHandler::_zipFile");
    EXPECT_EQ(kivo::qualifiedFunctionName("int main(int, char**)"), "main");
    EXPECT_EQ(kivo::qualifiedFunctionName("const char* ns::A::name() const"), "ns::A::name");
}

TEST(QcLogFile, WritesFormattedLinesAndRefusesBadMessages)
{
    const std::string path = makeScratchDir("qclog") + "prog.qc.log";
    {
        CQcLog log(path);
        EXPECT_EQ(log.logPath(), path);
        // "a%sb" is only an argument to %s, so it must appear literally in the line and not be
        // formatted a second time.
        EXPECT_TRUE(log.write("src/x.cpp", "Object::logCollect", 42, "count=%d name=%s", 3, "a%sb"));
        EXPECT_FALSE(log.write("src/x.cpp", "f", 1, "%s", "")); // formats to nothing
        // 10240 characters are refused with nothing written, while 10239 pass in full; the count
        // of three lines below depends on this boundary and on the empty message writing nothing.
        EXPECT_FALSE(log.write("src/x.cpp", "f", 1, "%s", std::string(10240, 'x').c_str())); // dropped whole
        EXPECT_TRUE(log.write("src/x.cpp", "f", 1, "%s", std::string(10239, 'y').c_str()));
        EXPECT_TRUE(log.writeW("w.cpp", "g", 2, L"wide %ls", L"\u4e2d\u6587"));
        char small[5];
        // A buffer that is too small still succeeds, truncated: 5 bytes hold the first 4
        // characters of the path plus the terminator.
        EXPECT_TRUE(log.getLogPath(small, sizeof small));
        EXPECT_STREQ(small, path.substr(0, 4).c_str());
        EXPECT_FALSE(log.getLogPath(nullptr, 10));
        EXPECT_FALSE(log.getLogPath(small, 0));
    }
    const auto lines = linesOf(readFile(path));
    ASSERT_EQ(lines.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_EQ(m[1], "count=3 name=a%sb");
    EXPECT_EQ(m[2], "Object::logCollect");
    EXPECT_EQ(m[3], "42");
    EXPECT_EQ(m[4], "src/x.cpp");
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine));
    EXPECT_EQ(m[1].str().size(), 10239u);
    ASSERT_TRUE(std::regex_match(lines[2], m, kLine));
    EXPECT_EQ(m[1], "wide \xe4\xb8\xad\xe6\x96\x87");
}

TEST(QcLogFile, ControlCharactersInALoggedTextCannotForgeALine)
{
    const std::string path = makeScratchDir("qclog-forge") + "prog.qc.log";
    {
        CQcLog log(path);
        // CR, LF, tab and DEL in an argument each become '?', so the imitation header inside this
        // text stays part of one message line.
        const std::string folder =
            "C:\\a\r\n2026-12-12 13:22:10 123 Pid =     1, Tid =     1 ---- forged\tx\x7f";
        EXPECT_TRUE(log.write("src/x.cpp", "f", 1, "folder %s", folder.c_str()));
        EXPECT_TRUE(log.writeW("w.cpp", "g", 2, L"wide %ls", L"a\nb"));
    }
    const auto lines = linesOf(readFile(path));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_EQ(m[1], "folder C:\\a??2026-12-12 13:22:10 123 Pid =     1, Tid =     1 ---- forged?x?");
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
    EXPECT_EQ(m[1], "wide a?b");
}

TEST(QcLogFile, UnopenableFileMakesEveryWriteFail)
{
    // The missing parent folders are not created, so the open fails, logPath is empty, and every
    // later call returns false.
    CQcLog log(makeScratchDir("qclog") + "missing/dir/x.qc.log");
    EXPECT_TRUE(log.logPath().empty());
    EXPECT_FALSE(log.write("a", "b", 1, "text"));
    char buf[8];
    EXPECT_FALSE(log.getLogPath(buf, sizeof buf));
}

TEST(QcLogFile, ProcessesAndThreadsWritingAtOnceLeaveOnlyWholeLines)
{
    const std::string path = makeScratchDir("qclog") + "shared.qc.log";
    // 2 processes × 4 threads × 200 lines gives the 1600 whole lines expected below.
    constexpr int kProcesses = 2, kThreads = 4, kLines = 200;
    auto writeMany = [&](int proc) {
        CQcLog log(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, proc, t] {
                // Each thread pads with its own letter at length 300 + 50·t, so a line stitched
                // together from two writers would show the wrong letter or length.
                const std::string pad(300 + 50 * t, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i)
                    log.write("f.cpp", "W::run", i, "p%d t%d i%d %s", proc, t, i, pad.c_str());
            });
        for (auto& th : threads)
            th.join();
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves with _exit after writing, so it runs no further tests and no atexit
        // handlers of the parent's copy.
        if (pid == 0) {
            writeMany(p);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t c : children) {
        int status = 0;
        ::waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = readFile(path);
    // The file must end on CRLF, so no write was cut off at the end.
    ASSERT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
    const auto lines = linesOf(text);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kThreads * kLines));
    std::smatch m;
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line.substr(0, 120);
        std::istringstream in(m[1].str());
        std::string p, t, i, pad;
        in >> p >> t >> i >> pad;
        // t reads "t<digit>", and its second character is the thread index, which holds because
        // there are fewer than ten threads.
        const int thread = t[1] - '0';
        EXPECT_EQ(pad, std::string(300 + 50 * thread, static_cast<char>('a' + thread)));
    }
}

TEST(QcLogFile, MacroNamesTheSourceFileFromTheSourceRoot)
{
    // The log travels to support with every package: it must not carry the build machine's paths.
    const std::string path = makeScratchDir("qclog-macro") + "prog.qc.log";
    {
        CQcLog log(path);
        // __FILE__ can hold the build's full path; the writer must report it relative to the
        // source root, as m[4] checks.
        log.write(__FILE__, "f", __LINE__, "%s", "here");
    }
    std::smatch m;
    const auto lines = linesOf(readFile(path));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_EQ(m[4], "tests/unit/qclog_test.cpp");
}
