#pragma once
// The command line of kivodiagnose-cli: what to run, and the help that lists it all.
#include "collect/packchoices.h"
#include "core/onekey.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <array>

namespace kivo::cli {

// Exit codes: every step ran and found nothing, something was found, a step could not run, the
// command line was wrong, the run was interrupted (128 + SIGINT, as shells report it).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFinding = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitInterrupted = 130;

enum class Command { Help, OneKey, Check, RepairIntegrity, Unredact };
enum class Check { Integrity, Hosts, Browser, Ping, Download, BigFiles };

struct CliOptions
{
    Q_DECLARE_TR_FUNCTIONS(CliOptions)

public:
    Command command = Command::Help;
    // onekey
    QString output; // where the package goes; empty: the output folder
    std::array<bool, onekey::kStepCount> skip{};
    bool json = false;
    kivo::collect::PackChoices choices; // --exclude, --redact
    bool list = false;                  // print what would be packed, make nothing
    // check
    Check check = Check::Integrity;
    QString argument; // the business of "ping", the item of "download"
    // repair integrity: a package file to take the files from (empty: the package server's);
    // unredact: the redacted package
    QString package;
    // Set when the command line is wrong; the text says why.
    QString error;

    bool ok() const { return error.isEmpty(); }

    // args without the program name.
    static CliOptions parse(const QStringList& args);
    // The help text, every command and option, and the exit codes.
    static QString helpText();
};

// The exit code of a run from its steps' results: 2 when one could not run, else 1 when one found
// something, else 0.
int exitCodeFor(const QList<onekey::StepResult>& results);

} // namespace kivo::cli
