// kivodiagnose-cli's command line, its exit codes, and a check run on the worker's thread.
#include "cli/delivery.h"
#include "cli/options.h"
#include "cli/runner.h"
#include "support/fulldisk.h"
#include "support/manualclock.h"
#include "support/sandbox.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

using kivo::cli::Check;
using kivo::cli::CliOptions;
using kivo::cli::Command;
using kivo::onekey::StepResult;

namespace {

// Splitting on single spaces and dropping empty parts means no argument here can contain a space.
// "--output=" still reaches the parser with an empty value.
CliOptions parse(const QString& line)
{
    return CliOptions::parse(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

} // namespace

TEST(CliOptions, OneKeyWithItsOptions)
{
    // Names and numbers mix in --skip. "0" sets index 0, "hung" index 8 (shown as "[9/10] Hung
    // detect" below) and "bigfiles" index 9.
    const CliOptions o = parse("onekey --output /x/out --skip hung,0,bigfiles --json");
    ASSERT_TRUE(o.ok()) << o.error.toStdString();
    EXPECT_EQ(o.command, Command::OneKey);
    EXPECT_EQ(o.output, "/x/out");
    EXPECT_TRUE(o.json);
    for (int step = 0; step < kivo::onekey::kStepCount; ++step)
        EXPECT_EQ(o.skip[static_cast<std::size_t>(step)], step == 0 || step == 8 || step == 9) << step;

    // The "=" form parses the same as the spaced form; "integrity" is index 1.
    const CliOptions eq = parse("onekey --output=/y --skip=integrity");
    ASSERT_TRUE(eq.ok());
    EXPECT_EQ(eq.output, "/y");
    EXPECT_TRUE(eq.skip[1]);
    EXPECT_FALSE(eq.json);
    // By default there is no listing, no redaction and nothing excluded.
    EXPECT_FALSE(eq.list || eq.choices.redact || !eq.choices.excludedNames().isEmpty());

    const CliOptions privacy = parse("onekey --exclude=screenshots,oldlogs --redact --list");
    ASSERT_TRUE(privacy.ok()) << privacy.error.toStdString();
    EXPECT_TRUE(privacy.list);
    EXPECT_TRUE(privacy.choices.redact);
    EXPECT_EQ(privacy.choices.excludedNames(), (QStringList{"screenshots", "oldlogs"}));
    const CliOptions unredact = parse("unredact /x/20261213090807.zip");
    ASSERT_TRUE(unredact.ok());
    EXPECT_EQ(unredact.command, Command::Unredact);
    EXPECT_EQ(unredact.package, "/x/20261213090807.zip");
}

TEST(CliOptions, Checks)
{
    struct Case
    {
        const char* line;
        Check check;
        const char* argument;
    };
    // Only ping and download take an argument; an argument to any other check is an unknown
    // option.
    const Case cases[] = {
        {"check integrity", Check::Integrity, ""},  {"check hosts", Check::Hosts, ""},
        {"check browser", Check::Browser, ""},      {"check bigfiles", Check::BigFiles, ""},
        {"check ping Voice", Check::Ping, "Voice"}, {"check download 2", Check::Download, "2"}};
    for (const Case& c : cases) {
        const CliOptions o = parse(c.line);
        ASSERT_TRUE(o.ok()) << c.line << ": " << o.error.toStdString();
        EXPECT_EQ(o.command, Command::Check) << c.line;
        EXPECT_EQ(o.check, c.check) << c.line;
        EXPECT_EQ(o.argument, c.argument) << c.line;
    }
}

TEST(CliOptions, RepairIntegrityWithOrWithoutAPackage)
{
    struct Case
    {
        const char* line;
        const char* package;
        bool ok;
    };
    // repair accepts only "integrity", with an optional --package that must have a value; any
    // other option is rejected.
    const Case cases[] = {{"repair integrity", "", true},
                          {"repair integrity --package /x/Kivo-1.exe", "/x/Kivo-1.exe", true},
                          {"repair integrity --package=a.exe", "a.exe", true},
                          {"repair", "", false},
                          {"repair hosts", "", false},
                          {"repair integrity --package", "", false},
                          {"repair integrity --force", "", false}};
    for (const Case& c : cases) {
        const CliOptions o = parse(c.line);
        EXPECT_EQ(o.ok(), c.ok) << c.line << ": " << o.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(o.command, Command::RepairIntegrity) << c.line;
            EXPECT_EQ(o.package, c.package) << c.line;
        }
    }
    EXPECT_TRUE(CliOptions::helpText().contains("repair integrity [--package FILE]"));
}

TEST(CliOptions, WrongCommandLinesSayWhy)
{
    struct Case
    {
        const char* line;
        const char* error;
    };
    // Errors are compared as exact strings, so any change to their wording must be made here too;
    // the --exclude error lists the allowed parts.
    const Case cases[] = {
        {"", "A command is needed"},
        {"fix", "Unknown command: fix"},
        {"repair", "repair needs what to repair: integrity"},
        {"onekey --fast", "Unknown option: --fast"},
        {"onekey --skip network", "Unknown step: network"},
        {"onekey --skip 10", "Unknown step: 10"},
        {"onekey --output", "--output needs a value"},
        {"onekey --output=", "--output needs a value"},
        {"check", "check needs the name of a check"},
        {"check disk", "Unknown check: disk"},
        {"check ping", "check ping needs a business of iplist.txt"},
        {"check download", "check download needs a download item"},
        {"check hosts extra", "Unknown option: extra"},
        {"onekey --exclude dumps,passwords",
         "Unknown part to exclude: passwords (dumps, screenshots, history, oldlogs)"},
        {"onekey --exclude", "--exclude needs a value"},
        {"unredact", "unredact needs one package file"},
        {"unredact a.zip b.zip", "unredact needs one package file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.line).error, c.error) << c.line;
    // Help wins over everything else on the line.
    EXPECT_EQ(parse("onekey --fast --help").command, Command::Help);
    // "-h" alone is a complete, valid command line.
    EXPECT_TRUE(parse("-h").ok());
    const QString help = CliOptions::helpText();
    // The help text must mention every command and option, and also the numbers 64 and 130.
    for (const char* word :
         {"onekey", "--output", "--skip", "--json", "check ping", "check download", "64", "130"})
        EXPECT_TRUE(help.contains(word)) << word;
}

TEST(CliOptions, ExitCodeIsTheWorstResult)
{
    // The exit code follows the worst result: an empty list and NotRun count as ok, and Failed
    // outranks Finding.
    EXPECT_EQ(kivo::cli::exitCodeFor({}), kivo::cli::kExitOk);
    EXPECT_EQ(kivo::cli::exitCodeFor({StepResult::Ok, StepResult::NotRun}), kivo::cli::kExitOk);
    EXPECT_EQ(kivo::cli::exitCodeFor({StepResult::Ok, StepResult::Finding}), kivo::cli::kExitFinding);
    EXPECT_EQ(kivo::cli::exitCodeFor({StepResult::Failed, StepResult::Finding}), kivo::cli::kExitFailed);
}

TEST(CliRunner, AHostsCheckPrintsItsTextAndExitsByItsResult)
{
    struct Case
    {
        const char* hosts;
        int code;
        const char* text;
    };
    const Case cases[] = {{"127.0.0.1 localhost\n", 0, "Your hosts is OK"},
                          {"10.1.1.1 login.kivo.example\n", 1, "Your hosts is not default setting"}};
    for (const Case& c : cases) {
        // Each case gets a fresh sandbox, so the hosts file is the only one the runner can read.
        kivo::test::SandboxMachine machine;
        machine.writeFile("Windows/System32/drivers/etc/hosts", c.hosts);
        QStringList out;
        QStringList err;
        // The runner takes its parsed options and two line sinks, one for normal output and one
        // for errors; the lambdas collect both for checking.
        kivo::cli::CliRunner runner(
            parse("check hosts"), {[&](const QString& l) { out << l; }, [&](const QString& l) { err << l; }});
        // The spy is attached before start() so a finished signal sent right away is not missed.
        QSignalSpy finished(&runner, &kivo::cli::CliRunner::finished);
        runner.start();
        // wait() runs the event loop for up to 30 seconds while the check runs off this thread.
        // The first argument of the first emission is the exit code.
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(finished[0][0].toInt(), c.code);
        // A finding is followed by the hosts lines that make it.
        ASSERT_EQ(out.size(), 1);
        // All output arrives as one block whose first line is the verdict; the offending hosts
        // line follows only for code 1.
        EXPECT_EQ(out[0].split(QLatin1Char('\n')).first(), QString::fromUtf8(c.text));
        EXPECT_EQ(out[0].contains(QStringLiteral("\n10.1.1.1 login.kivo.example")), c.code == 1);
        EXPECT_TRUE(err.isEmpty()) << err.join('\n').toStdString();
    }
}

TEST(CliRunner, AnUnknownBusinessCannotBePinged)
{
    kivo::test::SandboxMachine machine;
    QStringList err;
    kivo::cli::CliRunner runner(parse("check ping Nowhere"),
                                {[](const QString&) {}, [&](const QString& l) { err << l; }});
    QSignalSpy finished(&runner, &kivo::cli::CliRunner::finished);
    runner.start();
    ASSERT_TRUE(finished.wait(30000));
    // An unknown business fails with exactly one error line and nothing else.
    EXPECT_EQ(finished[0][0].toInt(), kivo::cli::kExitFailed);
    EXPECT_EQ(err, QStringList{"No business \"Nowhere\" in iplist.txt"});
}

// A step that prints nothing gets a "still running" line once it has been quiet for the heartbeat's
// time, and again after each further quiet stretch; any printed line restarts the count.
TEST(CliHeartbeat, AQuietStepIsSaidToBeAliveWithinFiveSeconds)
{
    kivo::test::ManualClock clock;
    // Time comes from clock.advance while scoped is alive, so the five-second rule is checked
    // without waiting.
    kivo::test::ScopedClock scoped(clock);
    kivo::cli::Heartbeat beat;
    EXPECT_FALSE(beat.due()) << "no step, no line";
    beat.begin(QStringLiteral("[9/10] Hung detect"));
    struct Case
    {
        std::uint32_t advanceMs;
        bool print; // a line of the step's own went out first
        std::optional<std::uint32_t> due;
    };
    // Trace: quiet until 3999, due at 4000, and due again at 8000. The print at 10000 restarts the
    // count, so the next line is due at 14000. The value reported after the print is 14000, not
    // 4000, so a print resets when a line is due but not the number reported.
    const Case cases[] = {{3999, false, std::nullopt},
                          {1, false, 4000},
                          {3999, false, std::nullopt},
                          {1, false, 8000},
                          {2000, true, std::nullopt},
                          {3999, false, std::nullopt},
                          {1, false, 14000}};
    for (const Case& c : cases) {
        clock.advance(c.advanceMs);
        if (c.print)
            beat.printed();
        EXPECT_EQ(beat.due(), c.due) << "at " << clock.tickCount();
    }
    EXPECT_LE(kivo::cli::Heartbeat::kQuietMs, 5000u);
    beat.end();
    clock.advance(60000);
    EXPECT_FALSE(beat.due()) << "an ended step stays silent";
}

TEST(CliRunner, ResultWordsComeFromTheCatalogue)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(KIVO_QM_FILE)));
    // With no translator installed, resultWord gives the source English word.
    EXPECT_EQ(kivo::cli::CliRunner::resultWord(StepResult::Finding), "finding");
    QCoreApplication::installTranslator(&translator);
    const QString finding = kivo::cli::CliRunner::resultWord(StepResult::Finding);
    const QString failed = kivo::cli::CliRunner::resultWord(StepResult::Failed);
    const QString ok = kivo::cli::CliRunner::resultWord(StepResult::Ok);
    // The translator is removed before comparing, so a failed expectation cannot leave it
    // installed for other tests.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(finding, QString::fromUtf8("发现问题"));
    EXPECT_EQ(failed, QString::fromUtf8("失败"));
    EXPECT_EQ(ok, QString::fromUtf8("正常"));
}

namespace {

std::string slurp(const std::string& path)
{
    // A missing file yields an empty string, since the stream fails and the iterator range is
    // empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QStringList namesIn(const std::string& folder)
{
    // Hidden and system entries are listed too, so a leftover temporary cannot hide. The names are
    // sorted so they can be compared with a fixed list.
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// The package reaches a folder on another file system by a copy under a temporary name that is
// synced and renamed: whole under its name, or (a full disk) not there at all, the source kept.
TEST(CliDelivery, AcrossFileSystemsThePackageIsCopiedWholeOrNotAtAll)
{
    kivo::test::SandboxMachine machine;
    const std::string from = machine.path("run/20261213094512.zip");
    const std::string target = machine.path("elsewhere/");
    std::filesystem::create_directories(target);
    std::string bytes(300000, '\0');
    // A fixed seed gives the same 300000 varied bytes every run, so a partial or shifted copy
    // cannot match by chance.
    std::mt19937 rng(3);
    for (char& b : bytes)
        b = static_cast<char>(rng());
    machine.writeFile("run/20261213094512.zip", bytes);
    // A rename that cannot cross file systems, as between the temporary folder and a USB disk.
    int crossed = 0;
    // Only a rename from the source fails, with EXDEV, which forces placeFile to copy. The
    // temporary's rename into place goes through the real rename.
    const kivo::cli::RenameFn rename = [&](const std::string& a, const std::string& b) {
        if (a == from) {
            ++crossed;
            errno = EXDEV;
            return false;
        }
        std::error_code ec;
        std::filesystem::rename(a, b, ec);
        return !ec;
    };
    const QString to = QString::fromStdString(target + "20261213094512.zip");
    QString why;
    {
        // While the full-disk object lives, the copy cannot finish. Afterwards the target folder
        // must be empty, with no temporary left, and the source unchanged.
        kivo::test::FullDisk full(100000);
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(kivo::cli::placeFile(QString::fromStdString(from), to, why, rename));
    }
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(namesIn(target).isEmpty()) << namesIn(target).join(' ').toStdString();
    EXPECT_EQ(slurp(from), bytes);

    why.clear();
    // A stale, cut package already at the target must be replaced by the whole one.
    std::ofstream(target + "20261213094512.zip") << "an older, cut package";
    ASSERT_TRUE(kivo::cli::placeFile(QString::fromStdString(from), to, why, rename)) << why.toStdString();
    // Each of the two placeFile calls tries the direct rename once before copying.
    EXPECT_EQ(crossed, 2);
    EXPECT_EQ(slurp(to.toStdString()), bytes);
    EXPECT_EQ(namesIn(target), QStringList{"20261213094512.zip"});
    // A successful placement moves the package, so the source is gone.
    EXPECT_FALSE(std::filesystem::exists(from));
}

// What killed runs left is swept at the next start: their unfinished folders (at any depth) and
// the temporaries of cut copies; a live run's folder, a kept one and the user's files stay.
TEST(CliDelivery, AKilledRunsWorkIsSweptAtTheNextStart)
{
    kivo::test::SandboxMachine machine;
    const std::string out = machine.path("output/");
    // writeFile takes paths relative to the sandbox root, hence the prefix is cut off.
    machine.writeFile(out.substr(machine.root().size()) + "unfinished-run-4001/kivo_log_1.zip", "cut");
    machine.writeFile(out.substr(machine.root().size()) + "unfinished-run-4001/deep/er/report.log", "r");
    machine.writeFile(out.substr(machine.root().size()) + "unfinished-run-4002/20261213.zip", "live");
    machine.writeFile(out.substr(machine.root().size()) + "kept-run-4003/20261213.log", "kept");
    machine.writeFile(out.substr(machine.root().size()) + "unfinished-run-x/mine.txt", "not a run");
    machine.writeFile(out.substr(machine.root().size()) + "20261213.zip", "a finished package");
    const QString folder = QString::fromStdString(out);
    // Only pid 4002 counts as alive, so the single folder swept is unfinished-run-4001 with its
    // nested files. "kept-run-4003" has another prefix, and "unfinished-run-x" carries no number.
    EXPECT_EQ(kivo::cli::sweepDeadRuns(folder, [](unsigned pid) { return pid == 4002; }), 1);
    EXPECT_EQ(namesIn(out),
              (QStringList{"20261213.zip", "kept-run-4003", "unfinished-run-4002", "unfinished-run-x"}));

    // A copy killed before its rename: its writer is gone, its temporary goes.
    const std::string dead = out + "20261213.zip.tmp999999999_1";
    std::ofstream(dead) << "half a package";
    // One temporary is removed, and the finished package beside it keeps its contents.
    EXPECT_EQ(kivo::cli::sweepStaleCopies(folder), 1);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_EQ(slurp(out + "20261213.zip"), "a finished package");
}
