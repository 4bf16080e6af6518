/*
 * Implements the two commands that show what leaves the machine. list builds the source plan from
 * the machine's temp, system and app-data folders and the diagnostic log path, and prints one line
 * per planned entry as filtered by the --exclude and --redact choices. unredact looks up the
 * placeholder mapping kept for a package under the state folder, keyed by the package's file name,
 * loads it and prints each placeholder with its value and kind. Paths move between Qt strings and
 * the host's byte paths through QFile's file-name encoding.
 */
#include "cli/privacycommands.h"

#include "collect/redactmapping.h"
#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/machine/places.h"

#include <QFile>
#include <QFileInfo>

namespace kivo::cli {

namespace {

// Host paths are bytes in the local file-name encoding; decodeName keeps non-ASCII folder names
// intact, where a plain Latin-1 or UTF-8 conversion could garble them.
QString fromHost(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

QString PrivacyCommands::mappingFolder()
{
    const std::string state = places::current().stateDir;
    // An unknown state folder gives an empty result rather than a relative "redactions/" path that
    // would resolve against the working directory.
    return state.empty() ? QString() : fromHost(state + "redactions/");
}

int PrivacyCommands::list(const CliOptions& options, const Line& out)
{
    const Machine machine = Machine::instance();
    // The plan is built from fixed inputs, so the --skip options of the command line play no part
    // in what is listed.
    const QList<collect::PlannedEntry> plan = collect::planSources(
        fromHost(machine.tempDir()), fromHost(machine.systemDir()), fromHost(machine.appDataDir()), true,
        true, true, fromHost(CQcLog::instance().logPath()));
    out(tr("The package would hold:"));
    for (const QString& line : collect::planLines(plan, options.choices))
        out(line);
    if (options.choices.redact)
        out(tr("Every text is redacted: the user's name and home folder, the host name, addresses and "
               "account ids "
               "are replaced by placeholders."));
    out(tr("Nothing was made."));
    return kExitOk;
}

int PrivacyCommands::unredact(const CliOptions& options, const Line& out, const Line& err)
{
    // Only the file name keys the mapping, so a package that was moved or copied elsewhere still
    // finds its record.
    const QString name = QFileInfo(options.package).fileName();
    const std::string path = collect::mappingPath(QFile::encodeName(mappingFolder()).toStdString(),
                                                  QFile::encodeName(name).toStdString());
    std::vector<collect::Replacement> replacements;
    std::string why;
    // An empty path from mappingPath, such as when the mapping folder is unknown, is reported the
    // same way as a missing record.
    if (path.empty() || !QFileInfo::exists(fromHost(path))) {
        err(tr("No record of the placeholders of %1 on this computer: it was not redacted here, or its "
               "record "
               "was removed")
                .arg(name));
        return kExitFailed;
    }
    // The loader's reason goes only to the diagnostic log; the user sees the path that could not
    // be read.
    if (!collect::loadMapping(path, replacements, why)) {
        QC_LOG("unredact: %s", why.c_str());
        err(tr("The record of the placeholders of %1 cannot be read: %2").arg(name, fromHost(path)));
        return kExitFailed;
    }
    out(tr("Placeholders of %1:").arg(name));
    for (const collect::Replacement& r : replacements)
        out(QStringLiteral("  %1  =  %2  (%3)")
                .arg(QString::fromStdString(r.placeholder), QString::fromStdString(r.value),
                     QString::fromStdString(r.kind)));
    return kExitOk;
}

} // namespace kivo::cli
