#pragma once
// The maker's servers. Each has a compiled-in host under the reserved domain kivo.example; for
// tests and demos an environment variable replaces it with host[:port].
#include <string>

namespace kivo {

enum class Server {
    Config,        // KIVO_CONFIG_SERVER
    IpLookup,      // KIVO_IPLOOKUP_SERVER
    Template,      // KIVO_TEMPLATE_SERVER
    Web,           // KIVO_WEB_SERVER
    HomePage,      // KIVO_HOME_PAGE
    IeDownload,    // KIVO_IE_DOWNLOAD_SERVER
    FlashDownload, // KIVO_FLASH_DOWNLOAD_SERVER
    Package,       // KIVO_PACKAGE_SERVER: the client's installer packages, Kivo-<version>.exe
};

// host[:port] of a server: the variable's value when it is set and well formed, else the
// compiled-in host.
std::string serverHost(Server server);
// The server's scheme + "://" + serverHost(server) + path (path starts with "/"). The scheme is
// "http", or the one the variable starts with ("http://" or "https://" before host[:port]); a
// server without a variable uses its compiled-in scheme (https for the installer packages).
std::string serverUrl(Server server, const std::string& path);
// Whether a text is a host name, IPv4 address or bracketed IPv6 address with an optional port.
bool isHostPort(const std::string& text);

} // namespace kivo
