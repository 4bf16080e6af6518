#pragma once
// ICMP echo and IPv4 name resolution. Three ways to send an echo request, tried in this order:
// an unprivileged ICMP datagram socket (allowed by net.ipv4.ping_group_range), a raw socket
// (root or CAP_NET_RAW), and the system's `ping` program run with an argument list. With none
// of them no request is answered, and note() tells why.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo::icmp {

enum class Way {
    Datagram, // SOCK_DGRAM / IPPROTO_ICMP
    Raw,      // SOCK_RAW / IPPROTO_ICMP
    Program,  // the ping program, one request per run
    None,     // nothing works: every request goes unanswered
};

const char* wayName(Way way);

// The payload of every request: "Data Buffer" and its terminating NUL.
inline constexpr char kPayload[] = "Data Buffer";
inline constexpr std::size_t kPayloadSize = sizeof(kPayload); // 12

class Pinger
{
public:
    // Takes the first way this process may use.
    Pinger();
    // Only the given way (None when the machine refuses it); for tests.
    explicit Pinger(Way only);
    ~Pinger();
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    Way way() const;
    // Which ways were refused and why, and which one is used.
    const std::string& note() const;

    // Sends one echo request to an IPv4 address ("a.b.c.d") and waits up to timeoutMs for its
    // reply. stop is asked at least every 50 ms; a stop ends the wait unanswered.
    bool echo(const std::string& address, unsigned timeoutMs, const std::function<bool()>& stop = {});

    struct Impl; // the backend's: the way taken and what it holds open

private:
    std::unique_ptr<Impl> m_impl;
};

// The program the Program way runs (looked up on PATH without a "/"); "ping" unless replaced.
// The program gets "-n -c 1 -W <seconds> -s 12 <address>" and counts as answered when it exits
// with 0 and prints a "bytes from" line.
void setPingProgram(const std::string& program);
std::string pingProgram();

// The first IPv4 address of a host name as "a.b.c.d", through the system's resolver.
std::optional<std::string> resolveIPv4(const std::string& host);

} // namespace kivo::icmp
