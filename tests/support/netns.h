#pragma once
// Network tests run in a private network namespace with only loopback up, so no packet and no
// name look-up leaves the machine. A test program calls reexecInPrivateNetwork() before its
// tests run (a static initialiser will do): where the process may make a namespace (root, as
// CI runs), the program starts again under `unshare -n` and, inside, brings loopback up, allows
// ICMP datagram sockets for every group and routes 192.0.2.0/24 into loopback, where nothing
// answers. Elsewhere the program goes on as it is and inPrivateNetwork() is false.
#include <string>

namespace kivo::test {

bool reexecInPrivateNetwork();
bool inPrivateNetwork();
// An address inside the private network that swallows every packet (no reply ever comes).
inline constexpr const char* kSilentAddress = "192.0.2.1";

} // namespace kivo::test
