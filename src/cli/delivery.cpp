/*
 * Names a run's working folder, removes what killed runs and killed copies left behind, and moves
 * a finished file into place. sweepDeadRuns matches folder names against the run pattern and
 * removes each one whose process is gone. sweepStaleCopies gathers the base names of temporaries
 * and hands each base to the OS sweeper once. placeFile first tries a rename; only on EXDEV does
 * it fall back to copyInto and a second rename.
 */
#include "cli/delivery.h"

#include "platform/os/durablefile.h"
#include "platform/os/fileops.h"
#include "platform/os/foldertree.h"
#include "platform/os/privatefiles.h"
#include "platform/os/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

namespace kivo::cli {

namespace {

constexpr char kRunFolderPrefix[] = "unfinished-run-";
// A 1 MiB chunk, so a large package is never read into memory whole.
constexpr qint64 kCopyChunk = 1 << 20;

std::string local8(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Copies the std::filesystem error code into errno, so callers test errno the same way for this
// function and for any RenameFn that replaces it.
bool renameFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec)
        errno = ec.value();
    return !ec;
}

// Copies from into a new file of ours at temporary (created exclusively, 0600) and syncs it.
bool copyInto(const QString& from, const std::string& temporary, QString& why)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        why = in.errorString();
        return false;
    }
    // Exclusive creation fails when the temporary already exists, instead of writing into that
    // file.
    const int fd = os::createFileExclusive(temporary);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QFile out;
    // AutoCloseHandle makes out own fd, so every early return below closes the descriptor.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        why = out.errorString();
        return false;
    }
    QByteArray chunk;
    // An empty read ends the loop both at end of file and on a read error; the error check after
    // the loop tells the two apart.
    while (!(chunk = in.read(kCopyChunk)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            why = out.errorString();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        why = in.errorString();
        return false;
    }
    if (!out.flush()) {
        why = out.errorString();
        return false;
    }
    out.close();
    // The copy reaches the disk before the caller's rename gives it the final name.
    if (!syncFile(temporary)) {
        why = QStringLiteral("sync failed");
        return false;
    }
    return true;
}

} // namespace

QString runFolderName(qint64 pid)
{
    return QLatin1String(kRunFolderPrefix) + QString::number(pid);
}

int sweepDeadRuns(const QString& outputFolder, const std::function<bool(unsigned pid)>& isAlive)
{
    if (outputFolder.isEmpty())
        return 0;
    // The capture is limited to 10 digits, and toUInt still sets ok to false for a value above the
    // unsigned range, such as 9999999999.
    static const QRegularExpression runName(QStringLiteral("^unfinished-run-(\\d{1,10})$"));
    int removed = 0;
    const QStringList names = QDir(outputFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = runName.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const unsigned pid = m.captured(1).toUInt(&ok);
        const bool alive = isAlive ? isAlive(pid) : proc::isProcessAlive(pid);
        // A name whose number did not convert, or whose process still runs, keeps its folder.
        if (!ok || alive)
            continue;
        // By descriptor, at any depth, no link followed.
        if (os::removeTree(local8(QDir(outputFolder).filePath(name))))
            ++removed;
    }
    return removed;
}

int sweepStaleCopies(const QString& folder)
{
    if (folder.isEmpty())
        return 0;
    // For example, "report.zip.tmp1234_5" yields the base "report.zip"; several temporaries of one
    // file collapse into one entry in the set.
    static const QRegularExpression temporary(QStringLiteral("^(.+)\\.tmp\\d+_\\d+$"));
    std::set<QString> bases;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const QRegularExpressionMatch m = temporary.match(name);
        if (m.hasMatch())
            bases.insert(m.captured(1));
    }
    int removed = 0;
    for (const QString& base : bases)
        removed += static_cast<int>(os::sweepStaleTemporaries(local8(QDir(folder).filePath(base))));
    return removed;
}

bool placeFile(const QString& from, const QString& to, QString& why, const RenameFn& rename)
{
    // An empty RenameFn falls back to the filesystem rename.
    const RenameFn move = rename ? rename : RenameFn(renameFile);
    const std::string target = local8(to);
    if (move(local8(from), target))
        return true;
    // Any error other than a cross-device one ends the call here, with the source untouched.
    if (errno != EXDEV) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Another file system: the copy is whole and on the disk before it takes the name.
    const std::string temporary = os::temporaryNameFor(target);
    // A failed copy fills in why; a failed final rename leaves why empty, so the text then comes
    // from the rename's errno.
    if (!copyInto(from, temporary, why) || !move(temporary, target)) {
        if (why.isEmpty())
            why = QString::fromLocal8Bit(std::strerror(errno));
        // Removing the temporary keeps a half-written copy from staying beside the target.
        std::remove(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the new name durable, and only then is the source removed, so a
    // crash in between leaves two copies rather than none.
    syncFolder(local8(QFileInfo(to).absolutePath()));
    QFile::remove(from);
    return true;
}

} // namespace kivo::cli
