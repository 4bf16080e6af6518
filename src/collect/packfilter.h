#pragma once
// The package as the user chose it: copies of its files with optional parts left out and, when
// asked, every identifying value replaced (collect/redact.h). The originals are never changed; the
// copies go into a staging folder of the caller's, which must be the user's alone.
//
// Under redaction only text can be kept: a text entry (no NUL byte in its first 64 KiB, and not of
// a picture, dump or program type) is redacted in bounded memory, a binary one is left out and
// named in leftOut(), an archive inside an archive is rewritten the same way, and every entry name
// is redacted too (dump and log names can hold account ids).
#include "collect/redact.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kivo::collect {

class PackFilter
{
public:
    // redactor: null when nothing is to be redacted. staging: an existing private folder, "/"-ended.
    PackFilter(Redactor* redactor, const QString& staging);

    // Entries of inner archives whose base name this says no to are left out (the login history
    // when the user excludes it); they are named in leftOut().
    void setDropEntry(std::function<bool(const QString& baseName)> drop) { m_dropEntry = std::move(drop); }

    // The file to pack in place of `path`: `path` itself when nothing changes, else a redacted copy
    // (named as redactName gives) in the staging folder. Empty when it is left out (a binary file
    // under redaction, named in leftOut()) or the copy could not be made (failed() says so).
    QString prepareFile(const QString& path);
    // The same for a flat file of which only the part from byte `from` on is wanted (the
    // diagnostic log's lines of this run): always a copy.
    QString prepareTail(const QString& path, qint64 from);
    // An archive to pack in place of `archive`: itself when no rule applies, else a rewritten copy.
    QString prepareArchive(const QString& archive);

    // What was left out, as "<archive>/<entry>" or a file's name, in the order met.
    const QStringList& leftOut() const { return m_leftOut; }
    // Why the last copy could not be made; empty when every copy so far was.
    const QString& failed() const { return m_failed; }

    // True for names whose content is never text (pictures, dumps, programs, archives).
    static bool isBinaryName(const QString& name);

private:
    bool rewrite(const QString& from, const QString& to, const QString& label);

    Redactor* m_redactor;
    QString m_staging;
    std::function<bool(const QString&)> m_dropEntry;
    QStringList m_leftOut;
    QString m_failed;
    int m_scratch = 0;
};

// Where the lines of the run with process id `pid` begin in a diagnostic log: the start of the last
// "start..." line of that process; 0 when none is found (the whole log is this run's).
qint64 runStartOffset(const QString& logPath, qint64 pid);

} // namespace kivo::collect
