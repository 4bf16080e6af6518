#pragma once
// The simulated maker's servers (sim/makerserver.py) for one test: started on a folder whose
// subfolders are the roles (config, iplookup, template, web, home, ie, flash,
// package), one port per role
// on every loopback address given, stopped (SIGTERM, then reaped) by the destructor.
//
//   kivo::test::SandboxMachine machine;
//   kivo::test::MakerServer server(machine.path("servers/"));
//   server.writeFile(kivo::Server::Web, "tail-lights.xml", "<x/>");
//   server.setBehaviour(R"({"web/tail-lights.xml": {"cut": 2}})");
//   server.exportEnvironment(); // every KIVO_*_SERVER now names it
#include "platform/net/servers.h"

#include <map>
#include <string>
#include <vector>

namespace kivo::test {

class MakerServer
{
public:
    // Starts the server on root (created when missing) and waits up to ten seconds for its
    // ports; running() tells whether it came up. addresses: loopback addresses every role's port
    // listens on, the first being the default. maxStallSeconds bounds its stalls and trickles.
    explicit MakerServer(std::string root,
                         std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                         int maxStallSeconds = 30);
    ~MakerServer();
    MakerServer(const MakerServer&) = delete;
    MakerServer& operator=(const MakerServer&) = delete;

    bool running() const { return m_pid > 0 && m_ports.size() == 8; }
    int pid() const { return m_pid; }
    const std::string& root() const { return m_root; } // ends in "/"
    const std::vector<std::string>& addresses() const { return m_addresses; }

    static const char* roleName(Server server);     // "config", "iplookup", ...
    static const char* variableName(Server server); // "KIVO_CONFIG_SERVER", ...

    int port(Server server) const;
    // "address:port" of a role; address empty = the first address.
    std::string hostPort(Server server, const std::string& address = {}) const;
    // "http://" + hostPort + path (path starts with "/").
    std::string url(Server server, const std::string& path, const std::string& address = {}) const;

    // The folder a role serves (root + role + "/"), and a file written into it.
    std::string roleDir(Server server) const;
    std::string writeFile(Server server, const std::string& relative, const std::string& content) const;
    // A copy of the file at source served at relative (an installer the test built, say).
    std::string copyFile(Server server, const std::string& relative, const std::string& source) const;

    // Replaces the misbehaviour file (JSON text; see sim/makerserver.py); empty text removes it.
    // The server reads it on every request, so it takes effect at once.
    void setBehaviour(const std::string& json) const;
    // Lines "<address> <role> <method> <path> <status>" of the requests answered so far.
    std::vector<std::string> requests() const;
    void clearRequests() const;

    // Points every KIVO_*_SERVER variable at this server (address empty = the first address) and
    // keeps the loopback addresses away from any proxy, for this process and the processes it
    // starts. The destructor puts the previous values back.
    void exportEnvironment(const std::string& address = {});

private:
    void saveVariable(const char* name);

    std::string m_root;
    std::vector<std::string> m_addresses;
    std::map<std::string, int> m_ports; // role name -> port
    int m_pid = -1;
    std::map<std::string, std::pair<bool, std::string>> m_savedEnv; // name -> (was set, value)
};

} // namespace kivo::test
