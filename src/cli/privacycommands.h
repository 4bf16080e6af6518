#pragma once
// What leaves the machine, from the command line: `onekey --list` prints what a package would hold
// and makes nothing; `unredact PACKAGE` shows what a redacted package's placeholders stand for,
// from the mapping kept on this computer when the package was made.
#include "cli/options.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

namespace kivo::cli {

struct PrivacyCommands
{
    Q_DECLARE_TR_FUNCTIONS(PrivacyCommands)

public:
    using Line = std::function<void(const QString&)>;
    // The exit code: 0.
    static int list(const CliOptions& options, const Line& out);
    // 0 when the mapping was shown; 2 when there is none for that package here or it cannot be read.
    static int unredact(const CliOptions& options, const Line& out, const Line& err);
    // The folder the mappings are kept in ("/"-ended; empty when the state folder is unknown).
    static QString mappingFolder();
};

} // namespace kivo::cli
