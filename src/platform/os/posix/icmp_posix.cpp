/*
 * Sends single ICMP echo requests to IPv4 addresses and reports whether an answer came in time. A
 * Pinger picks one way when built: a datagram socket, a raw socket or an external ping program.
 * echo then dispatches on that way, and the note records why each way was refused or chosen. All
 * waits go through waitReadable, which polls in short slices so a caller's stop function is
 * honoured. The program name is process-wide state behind a mutex, read when a Pinger is built and
 * again on each program echo.
 */
#include "platform/os/icmp.h"

#include "platform/os/trustedenv.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kivo::icmp {

namespace {

using SteadyClock = std::chrono::steady_clock;
// The longest single poll, so stop is checked at least this often.
constexpr int kSliceMs = 50;

std::mutex g_programMutex;
// Shared by every Pinger; setPingProgram and pingProgram guard it with g_programMutex.
std::string g_program = "ping";

// The ones' complement sum of big-endian 16-bit words. An odd last byte is padded with a zero low
// byte, and carries are folded back until the sum fits 16 bits before it is inverted.
std::uint16_t checksum(const unsigned char* data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

bool findOnPath(const std::string& program)
{
    auto executable = [](const std::string& path) {
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    // A name with a slash is tested as given, never searched for.
    if (program.find('/') != std::string::npos)
        return executable(program);
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin:/bin.
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    // The <= bound reaches the entry after a trailing colon; an empty entry, as in "a::b" or a
    // trailing colon, means the current folder.
    while (from <= dirs.size()) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
        if (executable(dir + "/" + program))
            return true;
        from = to + 1;
    }
    return false;
}

int remainingMs(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Truncated to whole milliseconds and never negative, so 0.7 ms left already reads as 0, which
    // callers treat as expired.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is readable, the deadline passes or stop says so; true when readable.
bool waitReadable(int fd, SteadyClock::time_point deadline, const std::function<bool()>& stop)
{
    for (;;) {
        if (stop && stop())
            return false;
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, left < kSliceMs ? left : kSliceMs);
        // poll also reports a hang-up or error as ready, so a closed pipe returns true and the
        // caller's read then sees the end.
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// Counts constructed Impls to give each one a different echo id.
std::atomic<unsigned> g_instances{0};

} // namespace

void setPingProgram(const std::string& program)
{
    std::lock_guard lock(g_programMutex);
    // An empty name restores the default "ping".
    g_program = program.empty() ? "ping" : program;
}

std::string pingProgram()
{
    std::lock_guard lock(g_programMutex);
    return g_program;
}

struct Pinger::Impl
{
    Way m_way = Way::None;
    // The open ICMP socket for the Datagram and Raw ways, -1 otherwise; the destructor closes it.
    int m_fd = -1;
    std::uint16_t m_id = 0;
    // Incremented before each socket echo, so the first request carries 1; it wraps after 65535.
    std::uint16_t m_sequence = 0;
    std::string m_note;

    // Example: pid 1234 gives id 1234 for the first Pinger and 1234 ^ 1024 = 210 for the second;
    // only the low 16 bits are kept, so ids can repeat after many pingers.
    Impl()
    {
        // Several pingers of one process on raw sockets see each other's replies: distinct ids.
        m_id = static_cast<std::uint16_t>((::getpid() ^ (g_instances++ << 10)) & 0xffff);
    }
    ~Impl()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool tryOpen(Way way);
    bool socketEcho(const std::string& address, unsigned timeoutMs, const std::function<bool()>& stop);
    bool programEcho(const std::string& address, unsigned timeoutMs, const std::function<bool()>& stop);
};

Pinger::Pinger() : m_impl(std::make_unique<Impl>())
{
    // Tried in this order until one works; the notes of every refused way stay in front of the
    // chosen one.
    for (Way way : {Way::Datagram, Way::Raw, Way::Program})
        if (m_impl->tryOpen(way))
            break;
    if (m_impl->m_way == Way::None)
        m_impl->m_note += "no way to send ICMP echo requests: every request counts as unanswered";
}

Pinger::Pinger(Way only) : m_impl(std::make_unique<Impl>())
{
    // Only the named way is tried, and Way::None opens nothing.
    if (only != Way::None && m_impl->tryOpen(only))
        return;
    m_impl->m_note += "no way to send ICMP echo requests: every request counts as unanswered";
}

Pinger::~Pinger() = default;

Way Pinger::way() const
{
    return m_impl->m_way;
}

const std::string& Pinger::note() const
{
    return m_impl->m_note;
}

bool Pinger::Impl::tryOpen(Way way)
{
    if (way == Way::Program) {
        const std::string program = pingProgram();
        // The program is only located here; whether it can actually send is learnt on each echo.
        if (!findOnPath(program)) {
            m_note += "the program \"" + program + "\" was not found; ";
            return false;
        }
        m_way = Way::Program;
        m_note += "using the program \"" + program + "\"";
        return true;
    }
    const int type = way == Way::Datagram ? SOCK_DGRAM : SOCK_RAW;
    // SOCK_CLOEXEC keeps the socket out of ping programs and other children started later.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        const int err = errno;
        m_note += std::string(wayName(way)) + " refused (" + std::strerror(err) + ")";
        m_note += way == Way::Datagram ? ", see net.ipv4.ping_group_range; " : ", needs CAP_NET_RAW; ";
        return false;
    }
    m_fd = fd;
    m_way = way;
    m_note += std::string("using the ") + wayName(way);
    return true;
}

bool Pinger::echo(const std::string& address, unsigned timeoutMs, const std::function<bool()>& stop)
{
    switch (m_impl->m_way) {
    case Way::Datagram:
    case Way::Raw:
        return m_impl->socketEcho(address, timeoutMs, stop);
    case Way::Program:
        return m_impl->programEcho(address, timeoutMs, stop);
    case Way::None:
        return false;
    }
    return false;
}

bool Pinger::Impl::socketEcho(const std::string& address, unsigned timeoutMs,
                              const std::function<bool()>& stop)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Only dotted IPv4 text is accepted; names must go through resolveIPv4 first.
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return false;

    const std::uint16_t sequence = ++m_sequence;
    unsigned char packet[8 + kPayloadSize] = {};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<unsigned char>(m_id >> 8); // a datagram socket puts its own id here
    packet[5] = static_cast<unsigned char>(m_id);
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence);
    std::memcpy(packet + 8, kPayload, kPayloadSize);
    // The checksum field at bytes 2 and 3 is still zero when the sum is taken, as the sum
    // requires.
    const std::uint16_t sum = checksum(packet, sizeof packet);
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum);

    // The deadline starts before sending, so the whole echo, send included, stays within
    // timeoutMs.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    if (::sendto(m_fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return false; // no route, no interface: unanswered at once

    // The reply buffer is bounded; anything that is not our reply is read and dropped.
    unsigned char reply[256];
    while (waitReadable(m_fd, deadline, stop)) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, reply, sizeof reply, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        std::size_t offset = 0;
        if (m_way == Way::Raw) {
            // A raw socket sees whole IP packets, every ICMP message of the machine, our own
            // requests on loopback included.
            if (n < 20)
                continue;
            // The low nibble of the first IP byte counts 32-bit words: 0x45 gives a 20-byte header
            // to skip.
            offset = static_cast<std::size_t>(reply[0] & 0x0f) * 4;
            if (from.sin_addr.s_addr != to.sin_addr.s_addr)
                continue;
        }
        if (static_cast<std::size_t>(n) < offset + 8)
            continue;
        const unsigned char* icmp = reply + offset;
        if (icmp[0] != ICMP_ECHOREPLY)
            continue;
        // A late reply to an earlier request of this Pinger carries an older sequence and is
        // skipped.
        if ((icmp[6] << 8 | icmp[7]) != sequence)
            continue;
        if (m_way == Way::Raw && (icmp[4] << 8 | icmp[5]) != m_id)
            continue;
        return true;
    }
    return false;
}

bool Pinger::Impl::programEcho(const std::string& address, unsigned timeoutMs,
                               const std::function<bool()>& stop)
{
    const std::string program = pingProgram();
    // Whole seconds for ping's -W, rounded up and at least 1: 800 ms gives 1, and 1500 ms gives 2.
    const unsigned seconds = timeoutMs <= 1000 ? 1 : (timeoutMs + 999) / 1000;
    // -n skips name lookups, -c 1 sends one request, and -s makes the payload size match the
    // socket way.
    std::vector<std::string> args = {
        program, "-n", "-c", "1", "-W", std::to_string(seconds), "-s", std::to_string(kPayloadSize), address};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Both ends are close-on-exec; the dup2 onto standard output gives the child its only copy.
    // The parent closes its write end right after spawning, so reads see the end once the child
    // exits.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const os::ChildEnvironment env;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.envp());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }

    // The program's own time-out ends it; ours is a second later, in case it does not.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(seconds * 1000 + 1000);
    std::string output;
    bool ended = false;
    char buffer[512];
    // Reading stops at end of file, an error, the deadline or a stop; only end of file or an error
    // sets ended.
    while (waitReadable(pipeFds[0], deadline, stop)) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (output.size() < 64 * 1024) // a chatty program cannot grow this without bound
            output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // A program that closed its output but lingers is given until the deadline, then killed.
    int status = 0;
    bool exited = false;
    // Checks every 10 ms (a fifth of a slice) without blocking, so stop and the deadline still
    // apply.
    while (ended && !exited && remainingMs(deadline) > 0 && !(stop && stop())) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            exited = true;
        else if (r < 0 && errno != EINTR)
            break;
        else
            ::usleep(kSliceMs * 1000 / 5);
    }
    // A child that timed out, was stopped or could not be reaped is killed and then reaped, so it
    // leaves no zombie.
    if (!exited) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // Success needs a zero exit status and a reply line in ping's usual "N bytes from" form.
    return output.find(" bytes from ") != std::string::npos;
}

std::optional<std::string> resolveIPv4(const std::string& host)
{
    if (host.empty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<std::string> result;
    // The first IPv4 entry that formats is taken, and the rest are ignored.
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            result = text;
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

} // namespace kivo::icmp
