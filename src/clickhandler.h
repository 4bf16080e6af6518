#pragma once
// ClickHandler: the file-system routines every worker embeds (archives, collections, and what
// later tasks add), with their per-task lists and the paths of the last archives made. It is a
// thin facade: each task's work lives in its own file pair under collect/ (and siblings).
#include "collect/crash.h"
#include "collect/logs.h"
#include "diagnose/bigfiles.h"

#include <QString>
#include <QStringList>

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
    // tempDir + "velmor/kivo/", where every archive and report goes.
    QString outputFolder() const;
    // The open-folder action: shows the folder holding path, or the output folder when path is
    // empty (the Diagnose tab's links and the end of the collections).
    bool openFolder(const QString& path) const;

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

private:
    QString m_appDataDir;
    QString m_tempDir;
    QString m_systemDir;

    kivo::collect::LogSelection m_logSelection;
    QStringList m_logCandidates;
    QString m_lastLogArchive;

    QStringList m_crashList;
    QString m_lastCrashArchive;

    kivo::diag::BigFileScan m_bigFileScan;
};
