#include "platform/net/servers.h"

#include "platform/base/text.h"
#include "platform/os/trustedenv.h"

namespace kivo {

namespace {

struct ServerInfo
{
    const char* variable;
    const char* host;
    // Used only when the variable gives no target; of the listed servers, only Package sets
    // "https".
    const char* scheme = "http"; // of the compiled-in host
};

ServerInfo info(Server server)
{
    switch (server) {
    case Server::Config:
        return {"KIVO_CONFIG_SERVER", "config.kivo.example"};
    case Server::IpLookup:
        return {"KIVO_IPLOOKUP_SERVER", "ip.kivo.example"};
    case Server::Template:
        return {"KIVO_TEMPLATE_SERVER", "template.kivo.example"};
    case Server::Web:
        return {"KIVO_WEB_SERVER", "web.kivo.example"};
    case Server::HomePage:
        return {"KIVO_HOME_PAGE", "www.kivo.example"};
    case Server::IeDownload:
        return {"KIVO_IE_DOWNLOAD_SERVER", "download-ie.kivo.example"};
    case Server::FlashDownload:
        return {"KIVO_FLASH_DOWNLOAD_SERVER", "download-flash.kivo.example"};
    case Server::Package:
        return {"KIVO_PACKAGE_SERVER", "packages.kivo.example", "https"};
    }
    // A value outside the listed servers gets an empty variable name and an empty host.
    return {"", ""};
}

bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

bool isHostPort(const std::string& text)
{
    // Empty text, or text longer than 261 characters, is refused before any scan.
    if (text.empty() || text.size() > 261)
        return false;
    std::size_t hostEnd;
    // Bracketed form: hostEnd is the ']' and "[]" is refused. Only letters, digits, '-', '.' and
    // ':' may stand between the brackets; the text is not checked further as an IPv6 address.
    if (text.front() == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string::npos || hostEnd == 1)
            return false;
        for (std::size_t i = 1; i < hostEnd; ++i) {
            const char c = text[i];
            if (!(isHostChar(c) || c == ':'))
                return false;
        }
        // Steps past ']' so that hostEnd, as in the other branch, indexes the first character
        // after the host.
        ++hostEnd;
    } else {
        hostEnd = text.find(':');
        if (hostEnd == std::string::npos)
            hostEnd = text.size();
        if (hostEnd == 0)
            return false;
        for (std::size_t i = 0; i < hostEnd; ++i)
            if (!isHostChar(text[i]))
                return false;
    }
    if (hostEnd == text.size())
        return true;
    // After the host only ':' may follow, with one to five characters. For example, "host:8080"
    // has hostEnd 4 and the tail "8080". parseDecimal bounds the port at 65535, and the check
    // below refuses port 0.
    if (text[hostEnd] != ':' || hostEnd + 1 == text.size() || text.size() - hostEnd - 1 > 5)
        return false;
    const auto port = kivo::text::parseDecimal(std::string_view(text).substr(hostEnd + 1), 65535);
    return port && *port >= 1;
}

namespace {

// The variable's value split into scheme and host[:port]; false when it is unset or malformed.
bool variableTarget(const ServerInfo& i, std::string& scheme, std::string& host)
{
    std::string value = os::trustedEnv(i.variable);
    scheme = "http";
    for (const char* prefix : {"http://", "https://"}) {
        // rfind with position 0 is a starts-with test.
        if (value.rfind(prefix, 0) == 0) {
            // Keeps the prefix without "://", so the scheme is "http" or "https".
            scheme.assign(prefix, std::char_traits<char>::length(prefix) - 3);
            value.erase(0, std::char_traits<char>::length(prefix));
            break;
        }
    }
    if (!isHostPort(value))
        return false;
    host = value;
    return true;
}

} // namespace

std::string serverHost(Server server)
{
    const ServerInfo i = info(server);
    std::string scheme, host;
    // Each call reads the environment again, so a variable changed while running takes effect on
    // the next call.
    return variableTarget(i, scheme, host) ? host : i.host;
}

std::string serverUrl(Server server, const std::string& path)
{
    const ServerInfo i = info(server);
    std::string scheme, host;
    if (!variableTarget(i, scheme, host)) {
        scheme = i.scheme;
        host = i.host;
    }
    return scheme + "://" + host + path;
}

} // namespace kivo
