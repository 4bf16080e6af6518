/*
 * Turns the command line into a CliOptions. Help wins wherever it appears; otherwise the first
 * argument picks onekey, check, repair or unredact, and each command has its own rules for what
 * may follow. The first error found goes into o.error and ends parsing, and callers test ok().
 * helpText builds the usage text, and exitCodeFor folds the step results into one exit code.
 */
#include "cli/options.h"

namespace kivo::cli {

namespace {

// Accepts both "name=value" and "name value"; in the second form i moves past the value, so the
// caller's loop skips it. For example, "--output=/tmp" and "--output /tmp" both give /tmp, while
// "--output" as the last argument is an error.
bool takeValue(const QStringList& args, qsizetype& i, const QString& name, QString& value, QString& error)
{
    const QString& arg = args[i];
    if (arg.startsWith(name + QLatin1Char('='))) {
        value = arg.mid(name.size() + 1);
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        error = CliOptions::tr("%1 needs a value").arg(name);
        return false;
    }
    // An empty value, from "name=" or from an empty next argument, is refused like a missing one.
    if (value.isEmpty()) {
        error = CliOptions::tr("%1 needs a value").arg(name);
        return false;
    }
    return true;
}

// Matches the bare option or its "=" form, so "--outputx" is not taken for "--output".
bool matches(const QString& arg, const char* name)
{
    const QLatin1String n(name);
    return arg == n || arg.startsWith(n + QLatin1Char('='));
}

} // namespace

CliOptions CliOptions::parse(const QStringList& args)
{
    CliOptions o;
    // This is checked before anything else, so "onekey --bogus -h" prints help rather than an
    // error, and so does "-h" given as an option's value.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        o.command = Command::Help;
        return o;
    }
    if (args.isEmpty()) {
        o.error = tr("A command is needed");
        return o;
    }
    const QString& command = args[0];
    // onekey options may come in any order and may repeat: a repeated --output keeps its last
    // value, and repeated --skip options add up.
    if (command == QLatin1String("onekey")) {
        o.command = Command::OneKey;
        // The o.ok() test stops the loop at the first error, so later arguments are never looked
        // at.
        for (qsizetype i = 1; i < args.size() && o.ok(); ++i) {
            const QString& arg = args[i];
            QString value;
            if (arg == QLatin1String("--json")) {
                o.json = true;
            } else if (arg == QLatin1String("--list")) {
                o.list = true;
            } else if (arg == QLatin1String("--redact")) {
                o.choices.redact = true;
            } else if (matches(arg, "--exclude")) {
                // parseExclude puts the offending part into bad; when takeValue fails instead, its
                // own message stays in o.error.
                QString bad;
                if (takeValue(args, i, QStringLiteral("--exclude"), value, o.error) &&
                    !o.choices.parseExclude(value, bad))
                    o.error =
                        tr("Unknown part to exclude: %1 (dumps, screenshots, history, oldlogs)").arg(bad);
            } else if (matches(arg, "--output")) {
                if (takeValue(args, i, QStringLiteral("--output"), value, o.error))
                    o.output = value;
            } else if (matches(arg, "--skip")) {
                if (!takeValue(args, i, QStringLiteral("--skip"), value, o.error))
                    break;
                for (const QString& name : value.split(QLatin1Char(','))) {
                    // Each comma-separated name is trimmed before the lookup, so spaces after
                    // commas are accepted; the error message quotes the untrimmed name.
                    const int step = onekey::stepIndex(name.trimmed());
                    if (step < 0) {
                        o.error = tr("Unknown step: %1").arg(name);
                        // This leaves only the inner loop; the outer loop then ends through its
                        // o.ok() test.
                        break;
                    }
                    o.skip[static_cast<std::size_t>(step)] = true;
                }
            } else {
                o.error = tr("Unknown option: %1").arg(arg);
            }
        }
        return o;
    }
    if (command == QLatin1String("check")) {
        o.command = Command::Check;
        if (args.size() < 2) {
            o.error = tr("check needs the name of a check");
            return o;
        }
        const QString& name = args[1];
        // expected is the number of arguments the check takes, and only the first extra argument
        // is reported. For example, "check hosts x" names x, and "check ping A B" names B.
        qsizetype expected = 2;
        if (name == QLatin1String("integrity")) {
            o.check = Check::Integrity;
        } else if (name == QLatin1String("hosts")) {
            o.check = Check::Hosts;
        } else if (name == QLatin1String("browser")) {
            o.check = Check::Browser;
        } else if (name == QLatin1String("bigfiles")) {
            o.check = Check::BigFiles;
        } else if (name == QLatin1String("ping") || name == QLatin1String("download")) {
            o.check = name == QLatin1String("ping") ? Check::Ping : Check::Download;
            expected = 3;
            // An empty business or item counts as missing.
            if (args.size() < 3 || args[2].isEmpty()) {
                o.error = name == QLatin1String("ping") ? tr("check ping needs a business of iplist.txt")
                                                        : tr("check download needs a download item");
                return o;
            }
            o.argument = args[2];
        } else {
            o.error = tr("Unknown check: %1").arg(name);
            return o;
        }
        if (args.size() > expected)
            o.error = tr("Unknown option: %1").arg(args[expected]);
        return o;
    }
    if (command == QLatin1String("repair")) {
        o.command = Command::RepairIntegrity;
        // integrity must be given explicitly; it is not assumed when the word is missing.
        if (args.size() < 2 || args[1] != QLatin1String("integrity")) {
            o.error = tr("repair needs what to repair: integrity");
            return o;
        }
        // Options start after the word "integrity", and --package is the only one known.
        for (qsizetype i = 2; i < args.size() && o.ok(); ++i) {
            QString value;
            if (matches(args[i], "--package")) {
                if (takeValue(args, i, QStringLiteral("--package"), value, o.error))
                    o.package = value;
            } else {
                o.error = tr("Unknown option: %1").arg(args[i]);
            }
        }
        return o;
    }
    if (command == QLatin1String("unredact")) {
        o.command = Command::Unredact;
        // Exactly one argument must follow, not empty and not starting with a dash, so an option
        // is never taken for the package file; "unredact -x" and "unredact a b" both fail.
        if (args.size() != 2 || args[1].isEmpty() || args[1].startsWith(QLatin1Char('-'))) {
            o.error = tr("unredact needs one package file");
            return o;
        }
        o.package = args[1];
        return o;
    }
    // An unknown first word is reported here, including an option such as --json placed before any
    // command.
    o.error = tr("Unknown command: %1").arg(command);
    return o;
}

// Three separately translated pieces are joined. The repair usage, the extra onekey options and
// unredact come after the exit-code table.
QString CliOptions::helpText()
{
    return tr("Usage:\n"
              "  kivodiagnose-cli onekey [--output DIR] [--skip STEP,...] [--json]\n"

              "      Runs the ten one-key steps in order and packs everything into one package, with\n"
              "      manifest.json inside and <package>.sha256 beside it. Progress goes to standard\n"
              "      error; the package's path to standard output.\n"
              "      --output DIR     put the package and its .sha256 file into DIR\n"
              "      --skip STEP,...  leave steps out, by name or number: 0 sysinfo, 1 integrity,\n"
              "                       2 connect, 3 download, 4 logs, 5 crash, 6 browser, 7 hosts,\n"
              "                       8 hung, 9 bigfiles\n"
              "      --json           print a JSON summary instead of the path: package, sha256,\n"
              "                       exit code and every step's result and duration\n"

              "  kivodiagnose-cli check integrity|hosts|browser|bigfiles\n"
              "  kivodiagnose-cli check ping BUSINESS\n"
              "  kivodiagnose-cli check download ITEM\n"
              "      Runs one check and prints its result text. BUSINESS is a business of\n"
              "      iplist.txt; ITEM a download item by name or number (1 to 4).\n"

              "  kivodiagnose-cli --help\n"
              "\n"
              "Exit codes:\n"
              "  0    every step ran and found nothing wrong\n"
              "  1    something was found\n"
              "  2    a step could not run, or the package could not be made\n"
              "  64   wrong command line\n"
              "  130  interrupted\n"
              "\n"
              "Ctrl-C stops after the current step, removes the files the run made and exits with\n"
              "130; a second Ctrl-C also cuts the current step short.\n") +
           tr("\n"
              "  kivodiagnose-cli repair integrity [--package FILE]\n"
              "      Puts back the client's files the integrity check finds damaged or missing, from\n"
              "      the installer package of the installed version: FILE, or the one the package\n"
              "      server offers. Damaged files are kept in a backup folder; files that are not in\n"
              "      the configuration are left alone. Ends with the integrity check run again.\n"
              "      Exit codes: 0 repaired, 1 some files could not be put back, 2 the repair could\n"
              "      not run (the client runs, no configuration or no package), 130 interrupted.\n") +
           tr("\n"
              "  kivodiagnose-cli onekey also takes:\n"
              "      --exclude PART,...  leave parts out of the package: dumps, screenshots,\n"
              "                       history (login history and authentication log), oldlogs\n"
              "                       (this tool's log of earlier runs)\n"
              "      --redact         replace the user's name and home folder, the host name,\n"
              "                       addresses and account ids in every text by placeholders;\n"
              "                       dumps, screenshots and other binary files are left out.\n"
              "                       What each placeholder stands for stays on this computer\n"
              "      --list           print what the package would hold and make nothing\n"
              "  kivodiagnose-cli unredact PACKAGE\n"
              "      Shows what the placeholders of a redacted package made on this computer\n"
              "      stand for.\n");
}

// Failed outranks Finding, so one failed step gives kExitFailed whatever else was found; an empty
// list gives kExitOk.
int exitCodeFor(const QList<onekey::StepResult>& results)
{
    if (results.contains(onekey::StepResult::Failed))
        return kExitFailed;
    if (results.contains(onekey::StepResult::Finding))
        return kExitFinding;
    return kExitOk;
}

} // namespace kivo::cli
