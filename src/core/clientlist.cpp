/*
 * Tracks which client processes run and keeps the client-list entries in step with them.
 * runningClientIds picks client pids out of a process snapshot. refreshEntries reconciles an
 * EntryList against those pids and the pid-to-user-id map, and dropExited prunes the map with the
 * same pid list. requestUserIds posts a registered window message to clients whose id is still
 * unknown, and parseUserInfoReply turns a client's UTF-16 answer into the id the caller stores in
 * the map. Entry text is built only by entryText and read back only by entryPid, so both must
 * agree on kEntrySeparator.
 */
#include "core/clientlist.h"

#include "platform/base/text.h"
#include "platform/client/kivoclient.h"
#include "platform/os/windowstation.h"

#include <QSet>

#include <algorithm>
#include <cstring>
#include <map>

namespace kivo::clients {

namespace {

bool contains(const std::vector<unsigned>& ids, unsigned id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The process id of an entry: the digits before the separator; 0 when that is not a number.
unsigned entryPid(const QString& text)
{
    // Text without the separator is read whole, so "1234" gives 1234; a non-numeric prefix gives
    // 0, which runningClientIds never returns, so such an entry is always removed.
    const int cut = text.indexOf(QLatin1String(kEntrySeparator));
    bool ok = false;
    const unsigned pid = (cut < 0 ? text : text.left(cut)).toUInt(&ok);
    return ok ? pid : 0;
}

} // namespace

std::vector<unsigned> runningClientIds(const std::optional<std::vector<proc::ProcessEntry>>& snapshot)
{
    std::vector<unsigned> ids;
    if (!snapshot)
        return ids;
    for (const proc::ProcessEntry& p : *snapshot) {
        // Pid 0 and negative pids are skipped, so 0 can serve as the no-pid value elsewhere.
        if (p.pid > 0 && client::isProcessNamed(p.exeName, client::kMainProcess))
            ids.push_back(static_cast<unsigned>(p.pid));
    }
    return ids;
}

std::vector<unsigned> runningClientIds()
{
    return runningClientIds(proc::processSnapshot());
}

QString entryText(unsigned pid, unsigned userId)
{
    return QString::number(pid) + QLatin1String(kEntrySeparator) +
           (userId ? QString::number(userId) : QString());
}

void refreshEntries(EntryList& list, const std::vector<unsigned>& running, const ClientMap& map)
{
    QSet<unsigned> listed;
    // Walks backwards so remove(i) only shifts entries already visited.
    for (int i = list.count() - 1; i >= 0; --i) {
        const unsigned pid = entryPid(list.text(i));
        if (!contains(running, pid)) {
            // The selection is cleared before the removal so the list never keeps a current index
            // pointing at a removed entry.
            if (list.currentIndex() == i)
                list.clearSelection();
            list.remove(i);
            continue;
        }
        listed.insert(pid);
        const unsigned known = map.value(pid, 0);
        // A user id of 0 in the map never overwrites an entry; only a different, known id rewrites
        // it.
        if (known != 0 && list.text(i) != entryText(pid, known))
            list.setText(i, entryText(pid, known));
    }
    for (unsigned pid : running) {
        if (!listed.contains(pid)) {
            // The second pass appends in the order of running; inserting into listed also stops a
            // pid that appears twice in running from getting two entries.
            list.append(entryText(pid, map.value(pid, 0)));
            listed.insert(pid);
        }
    }
}

void dropExited(ClientMap& map, const std::vector<unsigned>& running)
{
    // erase returns the next iterator, so the loop advances only on a kept entry.
    for (auto it = map.begin(); it != map.end();) {
        if (contains(running, it.key()))
            ++it;
        else
            it = map.erase(it);
    }
}

int requestUserIds(const std::vector<unsigned>& pids, const ClientMap& map, std::uint32_t replyWindow)
{
    // Every process that registers the same name gets the same message number, which lets the
    // client recognise the request.
    const std::uint32_t message = ws::registerWindowMessage(client::kUserInfoMessage);
    int posted = 0;
    // The processes may have gone, or their ids been reused, since the caller's snapshot.
    const auto snapshot = proc::processSnapshot();
    if (!snapshot)
        return 0;
    for (unsigned pid : pids) {
        if (map.value(pid, 0) != 0)
            continue;
        const auto it = std::find_if(snapshot->begin(), snapshot->end(), [pid](const proc::ProcessEntry& p) {
            return p.pid == static_cast<int>(pid);
        });
        // A pid missing from the fresh snapshot, or now owned by another program, gets no request.
        if (it == snapshot->end() || !client::isProcessNamed(it->exeName, client::kMainProcess))
            continue;
        const ws::WindowHandle window =
            proc::findProcessWindow(static_cast<int>(pid), client::kMainWindowClass);
        // Only successful posts are counted; a client without a main window is skipped silently.
        if (window != 0 && ws::postMessage(window, message, replyWindow, 0))
            ++posted;
    }
    return posted;
}

std::optional<unsigned> parseUserInfoReply(const QByteArray& payload)
{
    // An odd trailing byte is dropped: a 9-byte payload gives 4 characters, and 8 bytes are
    // copied.
    std::u16string utf16(static_cast<std::size_t>(payload.size() / 2), u'\0');
    std::memcpy(utf16.data(), payload.constData(), utf16.size() * sizeof(char16_t));
    std::map<std::string, std::string> values;
    // A malformed reply gives nullopt, while a well-formed reply without the key gives 0.
    if (!text::parseKeyValueLines(text::utf16ToUtf8(utf16), values))
        return std::nullopt;
    const auto it = values.find(client::kUserIdKey);
    if (it == values.end())
        return 0u;
    bool ok = false;
    // Base 10 only, so "0x10" or "-5" fail and give 0.
    const unsigned id = QString::fromStdString(it->second).toUInt(&ok, 10);
    return ok ? id : 0u;
}

} // namespace kivo::clients
