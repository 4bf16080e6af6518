#include "repair/cache.h"

#include "platform/base/fsutil.h"
#include "platform/client/clientfiles.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/clock.h"
#include "platform/os/errortext.h"
#include "platform/os/fileops.h"
#include "platform/os/process.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace kivo::repair {

namespace {

constexpr const char* kTrashPrefix = ".kivo_trash_";

fs::path noSlash(const std::string& dir)
{
    std::string p = dir;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return fs::path(p);
}

fs::file_type typeOf(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type();
}

bool present(const fs::path& p)
{
    const fs::file_type t = typeOf(p);
    return t != fs::file_type::not_found && t != fs::file_type::none;
}

bool isRealDir(const fs::path& p)
{
    return typeOf(p) == fs::file_type::directory;
}

// Moves the entries of `from` into `to`, the moved version winning over a file of the same name.
// An entry whose kind differs (a folder against a file) stays where it is. Folders emptied on the
// way are removed. True when everything moved.
bool mergeInto(const fs::path& from, const fs::path& to)
{
    bool all = true;
    const bool listed = fsutil::forEachEntry(from, [&](const fs::directory_entry& entry) {
        const fs::path source = entry.path();
        const fs::path dest = to / source.filename();
        const bool sourceIsDir = isRealDir(source);
        std::error_code e2;
        if (!present(dest)) {
            fs::rename(source, dest, e2); // a whole folder in one step
            all = all && !e2;
        } else if (sourceIsDir != isRealDir(dest)) {
            all = false;
        } else if (sourceIsDir) {
            all = mergeInto(source, dest) && all;
        } else {
            fs::rename(source, dest, e2); // replaces the file in one step
            all = all && !e2;
        }
    });
    if (!listed)
        return false;
    // The moved names are on the disk in both folders before `from` goes.
    syncFolder(to.string());
    syncFolder(from.string());
    std::error_code e3;
    fs::remove(from, e3); // only when empty
    return all;
}

// Flushes every changed folder and those above it up to `top`, each once and the deeper first:
// new names in them, and folders made for them.
void syncFoldersUpTo(const std::vector<fs::path>& changed, const fs::path& top)
{
    std::set<fs::path> folders;
    for (fs::path folder : changed) {
        // A folder already listed has its parents listed too.
        while (folders.insert(folder).second && folder != top && folder.has_parent_path() &&
               folder.parent_path() != folder)
            folder = folder.parent_path();
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        syncFolder(it->string());
}

QString failureText(const std::error_code& ec)
{
    return QObject::tr("Backup failed! Fail reason:") +
           QString::fromLocal8Bit(os::errorText(ec.value()).c_str());
}

} // namespace

CacheManager::CacheManager(std::string appDataDir) : m_appData(std::move(appDataDir))
{
    if (!m_appData.empty() && m_appData.back() != '/')
        m_appData += '/';
}

std::string CacheManager::dataDir() const
{
    return m_appData.empty() ? std::string() : m_appData + client::kDataSubdir;
}

std::string CacheManager::backupDir() const
{
    return m_appData.empty() ? std::string() : m_appData + client::kBackupSubdir;
}

std::string CacheManager::makerDir() const
{
    return m_appData.empty() ? std::string() : m_appData + "velmor/";
}

std::string CacheManager::newTrashPath() const
{
    static std::atomic<unsigned> counter{0};
    const std::string base = makerDir() + kTrashPrefix + std::to_string(clock().tickCount()) + "_";
    for (;;) {
        const std::string candidate = base + std::to_string(counter++);
        if (!present(candidate))
            return candidate;
    }
}

void CacheManager::sweepTrash() const
{
    fsutil::forEachEntry(noSlash(makerDir()), [](const fs::directory_entry& entry) {
        if (entry.path().filename().string().rfind(kTrashPrefix, 0) == 0)
            deleteFolder(entry.path().string());
    });
}

bool CacheManager::deleteAside(const std::string& folder)
{
    const std::string aside = newTrashPath();
    std::error_code ec;
    fs::rename(noSlash(folder), aside, ec);
    if (ec)
        return deleteFolder(folder);
    syncFolder(makerDir());
    return deleteFolder(aside);
}

bool CacheManager::backup(CachePrompts* prompts)
{
    m_keptEarlierBackup = false;
    if (m_appData.empty())
        return false;
    if (client::isClientRunning()) {
        QC_LOG("Kivo is still running");
        return false;
    }
    sweepTrash();
    const fs::path data = noSlash(dataDir());
    const fs::path bak = noSlash(backupDir());
    if (!isRealDir(data)) {
        if (prompts)
            prompts->information(present(bak) ? QObject::tr("You have backed up your files already")
                                              : QObject::tr("The files for backup is not exist!"));
        return false;
    }
    std::error_code ec;
    if (present(bak)) {
        // Without anyone to ask, the earlier backup may be the only copy of the user's data (a
        // data folder the client made again since holds little): it stays.
        if (!prompts) {
            QC_LOG("backup: an earlier backup exists and is kept");
            m_keptEarlierBackup = true;
            return false;
        }
        if (!prompts->warning(QObject::tr("backup"), false))
            return false;
        // The old backup goes aside first and comes back when the data cannot take its place.
        const std::string aside = newTrashPath();
        fs::rename(bak, aside, ec);
        if (ec) {
            deleteFolder(bak.string());
            ec.clear();
        }
        fs::rename(data, bak, ec);
        if (ec) {
            std::error_code undo;
            if (!present(bak) && present(aside))
                fs::rename(aside, bak, undo);
            const QString text = failureText(ec);
            QC_LOG_TEXT(text.toLocal8Bit().constData());
            if (prompts)
                prompts->information(text);
            return false;
        }
        syncFolder(makerDir());
        deleteFolder(aside);
        return true;
    }
    fs::rename(data, bak, ec);
    if (ec) {
        const QString text = failureText(ec);
        QC_LOG("ClickHandler::backup,%s", text.toLocal8Bit().constData());
        if (prompts)
            prompts->information(text);
        return false;
    }
    syncFolder(makerDir());
    return true;
}

bool CacheManager::restore(int type, CachePrompts* prompts)
{
    m_keptFolder.clear();
    if (m_appData.empty() || client::isClientRunning())
        return false;
    sweepTrash();
    const fs::path data = noSlash(dataDir());
    const fs::path bak = noSlash(backupDir());
    if (!present(bak)) {
        if (prompts)
            prompts->information(present(data) ? QObject::tr("You have restored your files already")
                                               : QObject::tr("backup files not exist!"));
        return false;
    }
    fs::path target;
    switch (type) {
    case 0:
        target = data;
        break;
    case 1:
        target = data / "mainframe" / "account";
        break;
    case 2:
        target = data / "imgroup";
        break;
    default:
        return false;
    }
    if (present(target) && prompts &&
        !prompts->warning(QObject::tr("Kivo cache is already exist, do you want to cover it?"), true))
        return false;
    if (type == 0)
        return restoreAll();
    return restoreStaged(static_cast<RestoreType>(type));
}

bool CacheManager::restoreAll()
{
    const fs::path data = noSlash(dataDir());
    const fs::path bak = noSlash(backupDir());
    std::error_code ec;
    if (!present(data)) {
        fs::rename(bak, data, ec);
        syncFolder(makerDir());
        return !ec;
    }
    if (!isRealDir(data) || !isRealDir(bak))
        return false;
    const bool all = mergeInto(bak, data);
    syncFolder(makerDir());
    if (all && !present(bak))
        return true;
    m_keptFolder = backupDir();
    QC_LOG("restore all: files kept in %s", m_keptFolder.c_str());
    return false;
}

bool CacheManager::restoreStaged(RestoreType type)
{
    const fs::path data = noSlash(dataDir());
    const std::string stage = newTrashPath();
    const bool copied = type == RestoreType::Account ? copyAccountFiles(backupDir(), stage)
                                                     : copyGroupSmiles(backupDir(), stage);
    // A copy cut short (a full disk) must not take the place of a whole file: nothing is swapped.
    if (!copied) {
        QC_LOG("restore: copying from the backup failed; the data folder is left as it was");
        deleteFolder(stage);
        return false;
    }
    // The copies are on the disk before any of them takes its place in the data folder.
    syncTree(stage);

    // The restored entries: the account folder and file, or each group's smiles folder.
    std::vector<fs::path> entries;
    if (type == RestoreType::Account) {
        entries = {fs::path("mainframe") / "account", fs::path("mainframe") / "account.xml"};
    } else {
        fsutil::forEachEntry(fs::path(stage) / "imgroup", [&](const fs::directory_entry& entry) {
            entries.push_back(fs::path("imgroup") / entry.path().filename() / "smiles");
        });
    }

    bool swapped = true;
    std::vector<fs::path> changed; // folders that gained or lost a name
    for (const fs::path& entry : entries) {
        const fs::path staged = fs::path(stage) / entry;
        if (!present(staged))
            continue; // not in the backup: the data folder keeps its own
        const fs::path dest = data / entry;
        std::error_code e2;
        fs::create_directories(dest.parent_path(), e2);
        changed.push_back(dest.parent_path());
        if (present(dest) && (isRealDir(dest) || isRealDir(staged))) {
            const std::string aside = newTrashPath();
            fs::rename(dest, aside, e2);
            if (e2) {
                swapped = false;
                continue;
            }
            fs::rename(staged, dest, e2);
            if (e2) {
                std::error_code undo;
                fs::rename(aside, dest, undo);
                swapped = false;
            }
        } else {
            fs::rename(staged, dest, e2);
            swapped = swapped && !e2;
        }
    }
    syncFoldersUpTo(changed, data);
    syncFolder(makerDir()); // the old entries went aside there
    sweepTrash();
    return swapped;
}

bool CacheManager::cleanup(CachePrompts* prompts)
{
    if (m_appData.empty() || client::isClientRunning())
        return false;
    sweepTrash();
    if (present(noSlash(dataDir())))
        return deleteAside(dataDir());
    if (prompts)
        prompts->information(QObject::tr("Your have cleaned files already!"));
    return false;
}

bool CacheManager::cleanBackup(CachePrompts* prompts)
{
    if (m_appData.empty() || client::isClientRunning())
        return false;
    sweepTrash();
    if (present(noSlash(backupDir())))
        return deleteAside(backupDir());
    if (prompts)
        prompts->information(QObject::tr("Your have cleaned files already or backup folder does not exist!"));
    return false;
}

} // namespace kivo::repair
