/*
 * Gathers the strings redaction looks for on this machine: user names, home paths, host names and
 * account ids. machineRedactionValues reads the machine, the environment and the host name, then
 * adds the running clients' account ids and the ids that historyAccountIds finds in each file
 * isHistoryFile accepts in the maker folder. addOnce keeps every list free of empty and repeated
 * values, so a value reached two ways appears once.
 */
#include "collect/redactvalues.h"

#include "collect/crash.h"
#include "collect/listing.h"
#include "collect/outputnames.h"
#include "platform/machine/machine.h"
#include "platform/os/environment.h"
#include "platform/os/privatefiles.h"
#include "platform/os/sysinfo.h"

#include <QFile>

#include <algorithm>

namespace kivo::collect {

namespace {

// Only the first 4 MiB of each history file is scanned, so a huge file costs bounded memory.
constexpr qint64 kHistoryLimit = 4 * 1024 * 1024;

// Empty values never enter a list, and a value already present is not added again.
void addOnce(std::vector<std::string>& list, const std::string& value)
{
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

std::string withoutSlash(std::string path)
{
    // A lone "/" is kept: "/home/ann//" becomes "/home/ann", while "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

QList<QString> historyAccountIds(const QByteArray& text)
{
    QList<QString> ids;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // Only the character before the run is checked: "v12345" gives nothing, but "12345abc"
        // gives 12345.
        const bool letterBefore = i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1]));
        const qsizetype length = end - i;
        // Four-digit runs such as "2024" and runs of 13 or more digits are dropped.
        if (length >= 5 && length <= 12 && !letterBefore) {
            const QString id = QString::fromLatin1(text.mid(i, length));
            if (!ids.contains(id))
                ids << id;
        }
        // Jumping past the whole run keeps its inner digits from starting another candidate.
        i = end;
    }
    return ids;
}

RedactionValues machineRedactionValues(const QString& tempDir, const QList<unsigned>& runningAccounts)
{
    RedactionValues values;
    const Machine machine = Machine::instance();
    const std::string user = machine.userName();
    addOnce(values.userNames, user);
    addOnce(values.userNames, os::currentUserName());
    if (machine.isSandbox()) {
        addOnce(values.homePaths, machine.root() + "Users/" + user);
        addOnce(values.homePaths, "C:\\Users\\" + user);
    }
    // An unset HOME gives an empty string, which addOnce drops.
    addOnce(values.homePaths, withoutSlash(os::getEnv("HOME")));
    const std::string host = sysinfo::hostName();
    addOnce(values.hostNames, host);
    // "box.lan" also adds "box"; with no dot, substr returns the whole name and addOnce skips the
    // repeat.
    addOnce(values.hostNames, host.substr(0, host.find('.')));

    for (unsigned account : runningAccounts) {
        if (account != 0)
            addOnce(values.accountIds, std::to_string(account));
    }
    if (!tempDir.isEmpty()) {
        const QString folder = makerFolder(tempDir);
        for (const QString& name : listFiles(folder)) {
            if (!isHistoryFile(name))
                continue;
            const int fd = os::openRegularFileForRead(QFile::encodeName(folder + name).toStdString());
            QFile file;
            // A file that cannot be opened is skipped and the scan goes on with the next.
            if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                continue;
            for (const QString& id : historyAccountIds(file.read(kHistoryLimit)))
                addOnce(values.accountIds, id.toStdString());
        }
    }
    return values;
}

} // namespace kivo::collect
