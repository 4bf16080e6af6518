#pragma once
// The running Kivo clients and their user ids, as the Diagnose tab keeps them: which processes are
// clients, the text of a client-list entry ("<pid>-Kivo:<user id>"), the refresh of the list, the
// request for unknown user ids and the parse of a client's WM_COPYDATA answer. Plain code, so
// tests drive it without a window.
#include "platform/client/kivoclient.h"
#include "platform/os/process.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kivo::clients {

// Client process id -> user id (0 = unknown).
using ClientMap = QMap<unsigned, unsigned>;

using client::kEntrySeparator;

// The ids of the processes named "Kivo.exe" (any case), in snapshot order; none without a
// snapshot.
std::vector<unsigned> runningClientIds(const std::optional<std::vector<proc::ProcessEntry>>& snapshot);
std::vector<unsigned> runningClientIds();

// "<pid>-Kivo:<user id>", the user id left out while it is 0.
QString entryText(unsigned pid, unsigned userId);

// The list the entries live in (the tab's client combo box; a plain list in tests).
class EntryList
{
public:
    virtual ~EntryList() = default;
    virtual int count() const = 0;
    virtual QString text(int index) const = 0;
    virtual void setText(int index, const QString& text) = 0;
    virtual void remove(int index) = 0;
    virtual void append(const QString& text) = 0;
    virtual int currentIndex() const = 0;
    virtual void clearSelection() = 0;
};

// From the last entry to the first: an entry whose process no longer runs is removed (the
// selection cleared first when it is the current one); one whose process runs and whose user id
// the map now knows differently (non-zero) is rewritten. Then an entry is added for every running
// client that has none, with the known user id or none.
void refreshEntries(EntryList& list, const std::vector<unsigned>& running, const ClientMap& map);

// Drops map entries of processes that no longer run.
void dropExited(ClientMap& map, const std::vector<unsigned>& running);

// Posts "KIVO_RUN_GET_USER_INFO" (wParam = replyWindow) to the main window of every given client
// whose user id the map does not know (missing or 0), after checking that the process is still
// "Kivo.exe". Returns how many requests were posted.
int requestUserIds(const std::vector<unsigned>& pids, const ClientMap& map, std::uint32_t replyWindow);

// A client's answer: UTF-16 text of payload size / 2 characters, "key:value\n" lines. nullopt
// when the answer is invalid (a key twice, no record); else the "KIVOID" value as an unsigned
// decimal, 0 when absent or not a number.
std::optional<unsigned> parseUserInfoReply(const QByteArray& payload);

} // namespace kivo::clients
