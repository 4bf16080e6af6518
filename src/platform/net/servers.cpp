#include "platform/net/servers.h"

#include "platform/base/text.h"
#include "platform/os/os.h"

namespace kivo {

namespace {

struct ServerInfo
{
    const char* variable;
    const char* host;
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
    }
    return {"", ""};
}

bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

bool isHostPort(const std::string& text)
{
    if (text.empty() || text.size() > 261)
        return false;
    std::size_t hostEnd;
    if (text.front() == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string::npos || hostEnd == 1)
            return false;
        for (std::size_t i = 1; i < hostEnd; ++i) {
            const char c = text[i];
            if (!(isHostChar(c) || c == ':'))
                return false;
        }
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
    if (text[hostEnd] != ':' || hostEnd + 1 == text.size() || text.size() - hostEnd - 1 > 5)
        return false;
    const auto port = kivo::text::parseDecimal(std::string_view(text).substr(hostEnd + 1), 65535);
    return port && *port >= 1;
}

std::string serverHost(Server server)
{
    const ServerInfo i = info(server);
    const std::string value = os::getEnv(i.variable);
    return isHostPort(value) ? value : i.host;
}

std::string serverUrl(Server server, const std::string& path)
{
    return "http://" + serverHost(server) + path;
}

} // namespace kivo
