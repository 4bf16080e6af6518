#pragma once
// kivodiagnose-cli repair integrity [--package FILE]: the installation repair without a window,
// on the calling thread. Progress (files and MiB/s) goes to the error stream at most once a
// second; each file's result, the backup folder and the check run again to the output stream.
#include "cli/options.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

namespace kivo::cli {

struct RepairCommand
{
    Q_DECLARE_TR_FUNCTIONS(RepairCommand)

public:
    using Line = std::function<void(const QString&)>;
    // The exit code: 0 every damaged or missing file is back and the check finds none, 1 some
    // could not be put back, 2 the repair could not run (the client runs, no configuration, no
    // package), 130 interrupted. `interrupted` is polled between files.
    static int run(const CliOptions& options, const Line& out, const Line& err,
                   const std::function<bool()>& interrupted);
};

} // namespace kivo::cli
