// The window station on Linux: one listening Unix-domain socket per window, epoll to gather its
// connections into one descriptor, a timer to drop senders that stall.
#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/os/clock.h"
#include "platform/os/posix/procfs.h"
#include "platform/os/posix/wireformat.h"
#include "platform/os/privatefiles.h"
#include "platform/os/sandbox.h"
#include "platform/os/windowstation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivo::ws {

namespace {

// Both sides' deadlines come from the program's clock, so a test can hold them still or move
// them on.
std::uint32_t receiverTicks()
{
    return kivo::clock().tickCount();
}

// Milliseconds from now to a deadline on the wrapping tick count; <= 0 once it has passed.
std::int32_t ticksLeft(std::uint32_t deadline, std::uint32_t now)
{
    return static_cast<std::int32_t>(deadline - now);
}

// A folder of ours that nobody else may write to; one of ours that others may write to is closed.
bool makePrivate(const std::string& dir)
{
    struct stat st
    {
    };
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 0022) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

// The station folder; empty when it cannot be used. The host station may lie in a shared folder
// (/tmp): unless it and the folder above it are ours alone, another user could swap our windows'
// sockets for their own, so it is not used at all then.
std::string stationDir(bool create)
{
    const bool sandbox = !os::sandboxRoot().empty();
    std::string dir = fsutil::withSlash(os::windowStationDir());
    if (dir.empty())
        return {};
    if (create && !fsutil::isDir(dir)) {
        fsutil::makeDirs(dir);
        if (!sandbox)
            ::chmod(dir.c_str(), 0700); // the host station is private to its user
    }
    if (!sandbox) {
        std::string parent = dir.substr(0, dir.size() - 1);
        parent.erase(parent.find_last_of('/') + 1);
        if (!fsutil::isDir(dir) || parent.empty() || !makePrivate(dir) || !makePrivate(parent))
            return {};
    }
    return dir;
}

std::string sockName(WindowHandle h)
{
    return std::to_string(h) + ".sock";
}
std::string infoName(WindowHandle h)
{
    return std::to_string(h) + ".info";
}

// A socket address for a file in dir; paths too long for sun_path go through an O_PATH descriptor
// of the folder ("/proc/self/fd/N/name").
class SockPath
{
public:
    SockPath(const std::string& dir, const std::string& name)
    {
        std::memset(&m_addr, 0, sizeof m_addr);
        m_addr.sun_family = AF_UNIX;
        std::string path = dir + name;
        if (path.size() >= sizeof(m_addr.sun_path)) {
            m_dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_dirfd < 0)
                return;
            path = "/proc/self/fd/" + std::to_string(m_dirfd) + "/" + name;
            if (path.size() >= sizeof(m_addr.sun_path))
                return;
        }
        std::memcpy(m_addr.sun_path, path.c_str(), path.size() + 1);
        m_ok = true;
    }
    ~SockPath()
    {
        if (m_dirfd >= 0)
            ::close(m_dirfd);
    }
    SockPath(const SockPath&) = delete;
    SockPath& operator=(const SockPath&) = delete;
    bool ok() const { return m_ok; }
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t len() const { return static_cast<socklen_t>(sizeof m_addr); }

private:
    sockaddr_un m_addr;
    int m_dirfd = -1;
    bool m_ok = false;
};

// Waits until fd is ready for events or the deadline passes; abort, when given, is asked every
// 50 ms and ends the wait early.
bool waitReady(int fd, short events, const Deadline& deadline, const std::function<bool()>* abort = nullptr)
{
    const bool abortable = abort && *abort;
    return waitUntil(deadline, [&](std::uint32_t ms) {
               if (abortable && (*abort)())
                   return WaitStep::Failed;
               if (abortable)
                   ms = std::min<std::uint32_t>(ms, 50);
               struct pollfd p
               {
                   fd, events, 0
               };
               const int r = ::poll(&p, 1, static_cast<int>(std::min<std::uint32_t>(ms, 1000000)));
               if (r < 0)
                   return errno == EINTR ? WaitStep::NotYet : WaitStep::Failed;
               return r > 0 ? WaitStep::Ready : WaitStep::NotYet;
           }) == WaitStep::Ready;
}

bool writeAll(int fd, const std::string& data, const Deadline& deadline)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool readExact(int fd, char* buf, std::size_t size, const Deadline& deadline,
               const std::function<bool()>* abort = nullptr)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, buf + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLIN, deadline, abort))
            continue;
        return false;
    }
    return true;
}

// Connects to a window's socket; retries while its backlog is full, until the deadline.
int connectTo(WindowHandle target, const Deadline& deadline)
{
    if (target == 0)
        return -1;
    const std::string dir = stationDir(false);
    if (dir.empty())
        return -1;
    SockPath sp(dir, sockName(target));
    if (!sp.ok())
        return -1;
    int fd = -1;
    // A full backlog is tried again every 10 ms.
    waitUntil(deadline, [&](std::uint32_t ms) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return WaitStep::Failed;
        if (::connect(fd, sp.addr(), sp.len()) == 0)
            return WaitStep::Ready;
        const int err = errno;
        ::close(fd);
        fd = -1;
        if (err != EAGAIN && err != EINTR)
            return WaitStep::Failed;
        if (ms > 0)
            ::usleep(std::min<std::uint32_t>(ms, 10) * 1000);
        return WaitStep::NotYet;
    });
    return fd;
}

std::uintptr_t exchange(WindowHandle target, const FrameHeader& header, const std::string& payload,
                        unsigned timeoutMs, std::int64_t* result,
                        const std::function<bool()>* abort = nullptr)
{
    if (payload.size() > kMaxPayload)
        return 0;
    const Deadline deadline(timeoutMs);
    int fd = connectTo(target, deadline);
    if (fd < 0)
        return 0;
    FrameHeader h = header;
    h.payloadSize = static_cast<std::uint32_t>(payload.size());
    bool ok = writeAll(fd, encodeHeader(h) + payload, deadline);
    std::int64_t answer = 0;
    if (ok && h.expectsReply) {
        char buf[kReplySize];
        ok = readExact(fd, buf, sizeof buf, deadline, abort) && decodeReply(buf, sizeof buf, answer);
    }
    ::close(fd);
    if (!ok)
        return 0;
    if (result)
        *result = answer;
    return 1;
}

bool readInfoFile(const std::string& dir, WindowHandle h, WindowInfo& info, unsigned long long& startTime)
{
    std::string text;
    if (!fsutil::readWholeFile(dir + infoName(h), text, 4096))
        return false;
    int pid = 0;
    std::string cls;
    if (!decodeInfo(text, pid, startTime, cls))
        return false;
    const WindowAttributes a = decodeAttributes(text);
    info = WindowInfo{h, pid, cls, a.parent, a.id, a.visible, a.title};
    return true;
}

void removeWindowFiles(const std::string& dir, WindowHandle h)
{
    ::unlink((dir + sockName(h)).c_str());
    ::unlink((dir + infoName(h)).c_str());
}

bool parseHandle(const std::string& name, const char* suffix, WindowHandle& h)
{
    const std::size_t sl = std::strlen(suffix);
    if (name.size() <= sl || name.compare(name.size() - sl, sl, suffix) != 0)
        return false;
    const auto v = kivo::text::parseDecimal(std::string_view(name).substr(0, name.size() - sl), 0xFFFFFFFFu);
    if (!v || *v == 0)
        return false;
    h = static_cast<WindowHandle>(*v);
    return true;
}

} // namespace

struct Endpoint::Impl
{
    struct Pending
    {
        std::string data;
        std::uint32_t accepted = 0;
        std::uint32_t deadline = 0;
        std::uint64_t order = 0; // arrival order, to find a peer's oldest connection
        int pid = 0;
        bool haveHeader = false;
        bool complete = false; // the whole frame is in, waiting to be handed over
        FrameHeader header;
    };

    std::string dir;
    std::string className;
    WindowAttributes attributes;
    unsigned long long startTime = 0;
    WindowHandle handle = 0;
    int listenFd = -1;
    int epollFd = -1;
    int timerFd = -1;
    bool listening = true;
    std::map<int, Pending> pending;
    std::uint64_t arrivals = 0;

    ~Impl()
    {
        for (auto& [fd, p] : pending)
            ::close(fd);
        if (timerFd >= 0)
            ::close(timerFd);
        if (epollFd >= 0)
            ::close(epollFd);
        if (listenFd >= 0)
            ::close(listenFd);
        if (handle != 0)
            removeWindowFiles(dir, handle);
    }

    void drop(int fd)
    {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        pending.erase(fd);
    }

    // While the pending set is full, new connections wait in the backlog (the listening socket is
    // not watched, so a flood neither spins the owner nor drops what was queued).
    void updateListening()
    {
        const bool want = pending.size() < kMaxPendingConnections;
        if (want == listening)
            return;
        struct epoll_event ev
        {
        };
        ev.events = want ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
        ev.data.fd = listenFd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev) == 0)
            listening = want;
    }

    // A peer at its bound loses its oldest unfinished connection to the new one: a process that
    // keeps connections open without sending only ever displaces its own.
    void makeRoomForPeer(int pid)
    {
        int oldestFd = -1;
        std::uint64_t oldest = 0;
        std::size_t count = 0;
        for (const auto& [fd, p] : pending) {
            if (p.pid != pid || p.complete)
                continue;
            ++count;
            if (oldestFd < 0 || p.order < oldest) {
                oldestFd = fd;
                oldest = p.order;
            }
        }
        if (count >= kMaxPendingPerPeer && oldestFd >= 0)
            drop(oldestFd);
    }

    // Accepts what waits in the backlog and reads what each connection has already sent; the
    // connections whose frame is complete go to `ready`.
    void acceptAll(std::vector<int>& ready)
    {
        // Bounded per call: a peer that reconnects as fast as we accept leaves the listening
        // socket readable, and the rest waits for the next dispatch.
        for (int accepted = 0; accepted < 256 && pending.size() < kMaxPendingConnections; ++accepted) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            struct ucred cred
            {
            };
            socklen_t len = sizeof cred;
            bool trusted = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                           (cred.uid == ::getuid() || cred.uid == 0);
            struct epoll_event ev
            {
            };
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            if (!trusted || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            makeRoomForPeer(cred.pid);
            Pending p;
            p.accepted = receiverTicks();
            p.deadline = p.accepted + kHeaderReadTimeoutMs;
            p.order = ++arrivals;
            p.pid = cred.pid;
            Pending& added = pending.emplace(fd, std::move(p)).first->second;
            // A sender writes its frame right after connecting: most frames are whole already.
            bool failed = false;
            if (readSome(fd, added, failed))
                ready.push_back(fd);
            else if (failed)
                drop(fd);
        }
    }

    // Reads what is there; true when the frame is complete.
    bool readSome(int fd, Pending& p, bool& failed)
    {
        failed = false;
        for (;;) {
            std::size_t want = p.haveHeader ? kHeaderSize + p.header.payloadSize : kHeaderSize;
            if (p.data.size() >= want) {
                if (p.haveHeader) {
                    p.complete = true;
                    return true;
                }
                if (!decodeHeader(p.data.data(), p.data.size(), p.header)) {
                    failed = true;
                    return false;
                }
                p.haveHeader = true;
                p.deadline = p.accepted + kFrameReadTimeoutMs; // the header came: time for the payload
                continue;
            }
            char buf[65536];
            std::size_t n = std::min(sizeof buf, want - p.data.size());
            ssize_t r = ::recv(fd, buf, n, 0);
            if (r > 0) {
                p.data.append(buf, static_cast<std::size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            failed = true; // closed before the frame was complete, or an error
            return false;
        }
    }

    void armTimer()
    {
        struct itimerspec its
        {
        };
        if (!pending.empty()) {
            const std::uint32_t now = receiverTicks();
            std::int32_t first = ticksLeft(pending.begin()->second.deadline, now);
            for (auto& [fd, p] : pending)
                first = std::min(first, ticksLeft(p.deadline, now));
            const long long left = std::max<long long>(1, first);
            its.it_value.tv_sec = static_cast<time_t>(left / 1000);
            its.it_value.tv_nsec = static_cast<long>((left % 1000) * 1000000);
        }
        ::timerfd_settime(timerFd, 0, &its, nullptr);
    }
};

Endpoint::Endpoint(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Endpoint::~Endpoint() = default;
Endpoint::Endpoint(Endpoint&&) noexcept = default;
Endpoint& Endpoint::operator=(Endpoint&&) noexcept = default;

WindowHandle Endpoint::handle() const
{
    return m_impl->handle;
}
const std::string& Endpoint::className() const
{
    return m_impl->className;
}
os::NativeHandle Endpoint::readyHandle() const
{
    return os::NativeHandle::fromNative(m_impl->epollFd);
}
std::size_t Endpoint::pendingConnections() const
{
    return m_impl->pending.size();
}

std::unique_ptr<Endpoint> Endpoint::create(const std::string& className)
{
    return create(className, WindowAttributes{});
}

bool Endpoint::setVisible(bool visible)
{
    m_impl->attributes.visible = visible;
    return fsutil::writeFileAtomically(m_impl->dir + infoName(m_impl->handle),
                                       encodeInfo(::getpid(), m_impl->startTime, m_impl->className) +
                                           encodeAttributes(m_impl->attributes));
}

std::unique_ptr<Endpoint> Endpoint::create(const std::string& className, const WindowAttributes& attributes)
{
    const std::string bad("\n\0", 2);
    if (className.empty() || className.size() > kMaxClassName ||
        className.find_first_of(bad) != std::string::npos || attributes.title.size() > kMaxTitle ||
        attributes.title.find_first_of(bad) != std::string::npos)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->dir = stationDir(true);
    impl->className = className;
    impl->attributes = attributes;
    procfs::Stat self;
    if (impl->dir.empty() || !fsutil::isDir(impl->dir) || !procfs::readStat(::getpid(), self))
        return nullptr;

    impl->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0)
        return nullptr;
    std::random_device rd;
    std::uniform_int_distribution<std::uint32_t> pick(0x10000u, 0x7FFFFFFFu);
    for (int attempt = 0; attempt < 100 && impl->handle == 0; ++attempt) {
        WindowHandle h = pick(rd);
        SockPath sp(impl->dir, sockName(h));
        if (!sp.ok())
            return nullptr;
        if (::bind(impl->listenFd, sp.addr(), sp.len()) == 0)
            impl->handle = h;
        else if (errno != EADDRINUSE)
            return nullptr;
    }
    if (impl->handle == 0 || ::listen(impl->listenFd, 128) != 0)
        return nullptr;
    impl->startTime = self.startTime;
    if (!fsutil::writeFileAtomically(impl->dir + infoName(impl->handle),
                                     encodeInfo(::getpid(), self.startTime, className) +
                                         encodeAttributes(attributes)))
        return nullptr;

    impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    impl->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (impl->epollFd < 0 || impl->timerFd < 0)
        return nullptr;
    for (int fd : {impl->listenFd, impl->timerFd}) {
        struct epoll_event ev
        {
        };
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(impl->epollFd, EPOLL_CTL_ADD, fd, &ev) != 0)
            return nullptr;
    }
    return std::unique_ptr<Endpoint>(new Endpoint(std::move(impl)));
}

int Endpoint::dispatch(const MessageHandler& handler)
{
    Impl& d = *m_impl;
    int delivered = 0;
    // Hands over one connection's complete frame and answers it.
    const auto deliver = [&](int fd) {
        auto it = d.pending.find(fd);
        if (it == d.pending.end() || !it->second.complete)
            return;
        // Out of the watched set before the handler runs, so nothing the handler does can
        // touch this connection again.
        Impl::Pending p = std::move(it->second);
        d.pending.erase(it);
        ::epoll_ctl(d.epollFd, EPOLL_CTL_DEL, fd, nullptr);
        Message m;
        m.msg = p.header.msg;
        m.wParam = p.header.wParam;
        m.lParam = p.header.lParam;
        m.senderWindow = p.header.senderWindow;
        m.senderPid = p.pid;
        m.expectsReply = p.header.expectsReply;
        m.payload = p.data.substr(kHeaderSize);
        std::int64_t result = handler ? handler(m) : 0;
        if (m.expectsReply) {
            std::string reply = encodeReply(result);
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::close(fd);
        ++delivered;
    };
    // Bounded: what stays ready keeps the descriptor readable and is handled on the next call.
    for (int round = 0; round < 16; ++round) {
        struct epoll_event events[32];
        int n = ::epoll_wait(d.epollFd, events, 32, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == d.listenFd) {
                std::vector<int> ready;
                d.acceptAll(ready);
                for (int r : ready)
                    deliver(r);
                continue;
            }
            if (fd == d.timerFd) {
                std::uint64_t expirations;
                while (::read(d.timerFd, &expirations, sizeof expirations) > 0) {
                }
                continue;
            }
            auto it = d.pending.find(fd);
            if (it == d.pending.end())
                continue;
            bool failed = false;
            if (d.readSome(fd, it->second, failed))
                deliver(fd);
            else if (failed)
                d.drop(fd);
        }
        d.updateListening();
    }
    const std::uint32_t now = receiverTicks();
    std::vector<int> expired;
    for (auto& [fd, p] : d.pending) {
        if (!p.complete && ticksLeft(p.deadline, now) <= 0)
            expired.push_back(fd);
    }
    for (int fd : expired)
        d.drop(fd);
    d.updateListening();
    d.armTimer();
    return delivered;
}

namespace {

// Every live window of the station, children included.
std::vector<WindowInfo> allWindows()
{
    std::vector<WindowInfo> out;
    const std::string dir = stationDir(false);
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (!d)
        return out;
    std::vector<WindowHandle> handles;
    while (struct dirent* e = ::readdir(d)) {
        WindowHandle h = 0;
        if (parseHandle(e->d_name, ".info", h))
            handles.push_back(h);
        if (handles.size() >= 65536)
            break;
    }
    ::closedir(d);
    std::sort(handles.begin(), handles.end());
    for (WindowHandle h : handles) {
        WindowInfo info;
        unsigned long long start = 0;
        if (!readInfoFile(dir, h, info, start))
            continue;
        if (!procfs::isLive(info.pid, start)) {
            removeWindowFiles(dir, h); // its owner is gone: the window went with it
            continue;
        }
        out.push_back(info);
    }
    return out;
}

} // namespace

std::vector<WindowInfo> enumWindows()
{
    std::vector<WindowInfo> out;
    for (WindowInfo& w : allWindows())
        if (w.parent == 0)
            out.push_back(std::move(w));
    return out;
}

std::vector<WindowInfo> enumChildWindows(WindowHandle parent)
{
    std::vector<WindowInfo> out;
    if (parent == 0)
        return out;
    for (WindowInfo& w : allWindows())
        if (w.parent == parent)
            out.push_back(std::move(w));
    return out;
}

WindowHandle findWindow(const std::string& title)
{
    for (const WindowInfo& w : enumWindows())
        if (w.title == title)
            return w.handle;
    return 0;
}

std::optional<WindowInfo> windowInfo(WindowHandle handle)
{
    if (handle == 0)
        return std::nullopt;
    const std::string dir = stationDir(false);
    WindowInfo info;
    unsigned long long start = 0;
    if (dir.empty() || !readInfoFile(dir, handle, info, start) || !procfs::isLive(info.pid, start))
        return std::nullopt;
    return info;
}

int windowProcessId(WindowHandle handle)
{
    auto info = windowInfo(handle);
    return info ? info->pid : 0;
}

std::uintptr_t sendMessageTimeout(WindowHandle target, std::uint32_t msg, std::uint64_t wParam,
                                  std::int64_t lParam, unsigned timeoutMs, std::int64_t* result)
{
    FrameHeader h;
    h.expectsReply = true;
    h.msg = msg;
    h.wParam = wParam;
    h.lParam = lParam;
    return exchange(target, h, std::string(), timeoutMs, result);
}

std::uintptr_t sendMessageTimeout(WindowHandle target, std::uint32_t msg, std::uint64_t wParam,
                                  std::int64_t lParam, unsigned timeoutMs, const std::function<bool()>& abort,
                                  std::int64_t* result)
{
    FrameHeader h;
    h.expectsReply = true;
    h.msg = msg;
    h.wParam = wParam;
    h.lParam = lParam;
    return exchange(target, h, std::string(), timeoutMs, result, &abort);
}

bool postMessage(WindowHandle target, std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam)
{
    FrameHeader h;
    h.msg = msg;
    h.wParam = wParam;
    h.lParam = lParam;
    // Posting never waits for the receiver: a full queue (backlog) fails at once, as PostMessage
    // fails on a full message queue.
    return exchange(target, h, std::string(), kPostTimeoutMs, nullptr) != 0;
}

bool postThreadMessage(WindowHandle window, std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam)
{
    return postMessage(window, msg, wParam, lParam);
}

std::uintptr_t sendCopyData(WindowHandle target, WindowHandle sender, std::int64_t dwData,
                            const std::string& payload, unsigned timeoutMs, std::int64_t* result)
{
    FrameHeader h;
    h.expectsReply = true;
    h.msg = WM_COPYDATA;
    h.senderWindow = sender;
    h.wParam = sender;
    h.lParam = dwData;
    return exchange(target, h, payload, timeoutMs, result);
}

} // namespace kivo::ws

namespace kivo::os {

std::string windowStationDir()
{
    const std::string root = sandboxRoot();
    if (!root.empty())
        return root + "run/windows/";
    const PrivateFolder own = hostPrivateDir();
    return own.ok() ? own.path + "windows/" : std::string();
}

} // namespace kivo::os
