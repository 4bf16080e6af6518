#pragma once
// The values of this machine that redaction looks for.
#include "collect/redact.h"

#include <QList>
#include <QString>

namespace kivo::collect {

// The user's name, the home folder (the machine's own path and, on a sandbox machine, its
// Windows form "C:\Users\<name>"), the host name, and every account id the client knows: the
// running clients' and those in the login history files of the client's temporary folder (runs of
// five to twelve digits there; shorter numbers are dates and times).
RedactionValues machineRedactionValues(const QString& tempDir, const QList<unsigned>& runningAccounts);

// Account ids in a login history text, in the order first met, each once.
QList<QString> historyAccountIds(const QByteArray& text);

} // namespace kivo::collect
