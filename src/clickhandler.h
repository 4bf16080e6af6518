#pragma once
// ClickHandler: the file-system routines every worker embeds (archives, collections, and what
// later tasks add), with their per-task lists and the paths of the last archives made. It is a
// thin facade: each task's work lives in its own file pair under collect/ (and siblings).
#include "collect/crash.h"
#include "collect/dumps.h"
#include "collect/logs.h"
#include "collect/package.h"
#include "core/opener.h"
#include "diagnose/bigfiles.h"
#include "diagnose/integrity.h"
#include "repair/cache.h"

#include <QString>
#include <QStringList>

#include <atomic>

class QPixmap;

class ClickHandler
{
public:
    // The machine's application-data, temporary and system folders.
    ClickHandler();
    // Explicit folders (each ending in "/", empty = absent). Creates "velmor/" and
    // "velmor/kivo/" under the temporary folder.
    ClickHandler(const QString& appDataDir, const QString& tempDir, const QString& systemDir);

    const QString& appDataDir() const { return m_appDataDir; }
    const QString& tempDir() const { return m_tempDir; }
    const QString& systemDir() const { return m_systemDir; }
    // tempDir + "velmor/kivo/", where every archive and report goes, unless a run gave it a
    // folder of its own (ending in "/").
    QString outputFolder() const;
    void setOutputFolder(const QString& folder);
    // The open-folder action: shows the folder holding path, or the output folder when path is
    // empty (the Diagnose tab's links and the end of the collections).
    // A failure carries its line for the pane.
    kivo::opener::Outcome openFolder(const QString& path) const;

    // Writes the files, in order, as flat entries of a new zip archive (see collect/zip.h).
    void _zipFile(QString archivePath, QStringList files);

    // Log collection. The flags are copied from the Diagnose tab before a run.
    void setLogSelection(const kivo::collect::LogSelection& selection) { m_logSelection = selection; }
    const kivo::collect::LogSelection& logSelection() const { return m_logSelection; }
    kivo::collect::LogCollectResult collectLog();
    const QStringList& logCandidates() const { return m_logCandidates; }
    const QString& lastLogArchive() const { return m_lastLogArchive; }
    void clearLastLogArchive() { m_lastLogArchive.clear(); }

    // Crash collection.
    kivo::collect::CrashCollectResult collectCrash();
    const QStringList& crashList() const { return m_crashList; }
    const QString& lastCrashArchive() const { return m_lastCrashArchive; }
    void clearLastCrashArchive() { m_lastCrashArchive.clear(); }

    // Big-file scan of folder: fills the big-file set and the count, logs its start and length.
    // Always true. A stop request ends the walk early.
    bool findBigFile(const QString& folder, const std::function<bool()>& stop = {});
    const kivo::diag::BigFileScan& bigFileScan() const { return m_bigFileScan; }
    // Dump capture (see collect/dumps.h): the dump set and type for the next catchDmp(), the dump
    // list, the account map (written by the GUI thread, hence locked inside) and the last package.
    kivo::collect::DumpCapture& dumps() { return m_dumps; }
    void setDumpSet(const std::set<unsigned>& pids)
    {
        m_dumps.m_dumpSet = pids;
        m_dumps.m_listed.clear();
    }
    void setDumpType(int type) { m_dumps.m_dumpType = type; }
    void clearDumpList() { m_dumps.m_dumpList.clear(); }
    const QStringList& dumpList() const { return m_dumps.m_dumpList; }
    void setAccountMap(const QMap<unsigned, unsigned>& map) { m_dumps.setAccountMap(map); }
    QMap<unsigned, unsigned> accountMap() const { return m_dumps.accountMap(); }
    int catchDmp() { return m_dumps.catchDmp(); }
    QString packDumps(const QString& tag) { return m_dumps.packDumps(tag); }
    int removeDumps(const QString& idText) { return m_dumps.removeDumps(idText); }
    const QString& lastDumpPackage() const { return m_dumps.m_lastDumpPackage; }

    // Screenshots, saved as BMP files in the output folder under distinct names. The desktop one
    // (the whole screen) goes into the screenshot list; the window one is the picture of the
    // Diagnose tab packed last. False when the platform could not grab or the file not be saved.
    bool desktopScreenshot();
    bool windowScreenshot(const QPixmap& window);
    const QStringList& screenshotList() const { return m_screenshotList; }
    void setScreenshotList(const QStringList& list) { m_screenshotList = list; }
    void clearScreenshotList() { m_screenshotList.clear(); }
    const QString& lastScreenshot() const { return m_lastScreenshot; }
    const QString& windowScreenshotPath() const { return m_windowScreenshot; }
    void setWindowScreenshotPath(const QString& path) { m_windowScreenshot = path; }

    // The one-key marks: the run packs the screenshots, and the download buttons take an empty URL.
    bool m_isPackScreenshots = false;
    bool m_isOneKey = false;

    // The dump list (above) also carries the one-key hung test's dumps into the package of
    // everything, which packs them with the client's main log.
    void setDumpList(const QStringList& list) { m_dumps.m_dumpList = list; }

    // The package of everything: writes the report text and packs it with the collected archives,
    // screenshots, dumps and the diagnostic log; remembers the package. Then shows it.
    kivo::collect::PackageRun packageAll(const QString& text);
    const QString& lastPackage() const { return m_lastPackage; }
    // What the next package's manifest says about the run (version, machine, steps).
    void setManifestInfo(const kivo::collect::ManifestInfo& info) { m_manifest = info; }
    // What the next package of everything leaves out or redacts; the default packs everything.
    void setPackChoices(const kivo::collect::PackChoices& choices) { m_packChoices = choices; }
    const kivo::collect::PackChoices& packChoices() const { return m_packChoices; }
    // The files the next package of everything would hold, as they stand now.
    QList<kivo::collect::PlannedEntry> packagePlan() const;
    kivo::opener::Outcome showPackage() const { return openFolder(m_lastPackage); }

    // Integrity check (diagnose/integrity.h): the folder check with its configuration and lists.
    // The folder-ok flag turns false when a check cannot load its configuration; the Diagnose tab
    // reads it after the check's end and sets it back.
    bool checkMd5(const QString& folder, const std::function<bool()>& stop = {});
    kivo::diag::IntegrityCheck& integrity() { return m_integrity; }
    const kivo::diag::IntegrityCheck& integrity() const { return m_integrity; }
    std::atomic<bool> m_isFolderOk{true};

    // The cache manager's operations on the application-data folder's client data. In one-key mode
    // (m_isOneKey) nothing is asked or shown: the prompts are left out.
    bool backup(kivo::repair::CachePrompts* prompts);
    bool restore(int type, kivo::repair::CachePrompts* prompts);
    bool cleanup(kivo::repair::CachePrompts* prompts);
    bool cleanBackup(kivo::repair::CachePrompts* prompts);
    // Where the last restore "all" kept the files it could not bring back; empty when none.
    const QString& restoreKeptFolder() const { return m_restoreKeptFolder; }
    // The last backup found an earlier backup in one-key mode and kept it, backing nothing up.
    bool backupKeptEarlier() const { return m_backupKeptEarlier; }

private:
    kivo::repair::CacheManager cacheManager() const;

    QString m_appDataDir;
    QString m_tempDir;
    QString m_ownOutputFolder;
    QString m_systemDir;

    kivo::collect::LogSelection m_logSelection;
    QStringList m_logCandidates;
    QString m_lastLogArchive;

    QStringList m_crashList;
    QString m_lastCrashArchive;

    kivo::diag::BigFileScan m_bigFileScan;

    QStringList m_screenshotList;
    QString m_lastScreenshot;
    QString m_windowScreenshot;
    QString m_lastPackage;
    kivo::collect::ManifestInfo m_manifest;
    kivo::collect::PackChoices m_packChoices;

    kivo::diag::IntegrityCheck m_integrity;
    kivo::collect::DumpCapture m_dumps;

    QString m_restoreKeptFolder;
    bool m_backupKeptEarlier = false;
};
