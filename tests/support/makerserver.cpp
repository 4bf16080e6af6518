/*
 * Starts the simulated servers as a python3 child whose stdout is piped back, and reads "ROLE
 * <role> <port>" lines until "READY" to fill the role-to-port map. The folder under the root is
 * shared with the child: writeFile, copyFile and setBehaviour write into it, while requests and
 * clearRequests read and remove the request log the server keeps there. port, hostPort and url are
 * all derived from that map, so a role whose line never came gets port 0. exportEnvironment saves
 * each variable's first value before setting it, and the destructor stops the child and then puts
 * every saved value back.
 */
#include "support/makerserver.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The current environment is handed to posix_spawnp, so the server inherits this process's
// variables.
extern char** environ;

namespace fs = std::filesystem;

namespace kivo::test {

namespace {

// Each role once; the constructor makes a folder per entry and exportEnvironment sets one variable
// per entry, and running() expects exactly as many ports as this list has entries (8).
constexpr Server kAllServers[] = {Server::Config,        Server::IpLookup, Server::Template,
                                  Server::Web,           Server::HomePage, Server::IeDownload,
                                  Server::FlashDownload, Server::Package};

// Reads lines from fd until "READY", the end of the stream or the deadline.
std::vector<std::string> readUntilReady(int fd, std::chrono::milliseconds limit)
{
    // The deadline is fixed once, so the whole wait stays within limit however many reads it
    // takes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string pending;
    std::vector<std::string> lines;
    for (;;) {
        // poll gets only what is left: with a 10 s limit and 3 s already spent, it waits at most
        // 7000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return lines;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll is retried with a freshly computed remainder.
        if (r < 0 && errno == EINTR)
            continue;
        // A time-out (0) or any other poll error ends the wait with whatever lines came so far.
        if (r <= 0)
            return lines;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream means the server closed stdout or exited; a trailing piece without a
        // newline is dropped.
        if (n <= 0)
            return lines;
        // A read may carry half a line or several lines: "ROLE web 4" followed by "1234\nREADY\n"
        // yields "ROLE web 41234" and then "READY".
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            // Anything after READY in the same buffer is discarded.
            if (lines.back() == "READY")
                return lines;
        }
    }
}

} // namespace

const char* MakerServer::roleName(Server server)
{
    switch (server) {
    case Server::Config:
        return "config";
    case Server::IpLookup:
        return "iplookup";
    case Server::Template:
        return "template";
    case Server::Web:
        return "web";
    case Server::HomePage:
        return "home";
    case Server::IeDownload:
        return "ie";
    case Server::FlashDownload:
        return "flash";
    case Server::Package:
        return "package";
    }
    // Reached only for a value that matches no case.
    return "";
}

const char* MakerServer::variableName(Server server)
{
    switch (server) {
    case Server::Config:
        return "KIVO_CONFIG_SERVER";
    case Server::IpLookup:
        return "KIVO_IPLOOKUP_SERVER";
    case Server::Template:
        return "KIVO_TEMPLATE_SERVER";
    case Server::Web:
        return "KIVO_WEB_SERVER";
    case Server::HomePage:
        return "KIVO_HOME_PAGE";
    case Server::IeDownload:
        return "KIVO_IE_DOWNLOAD_SERVER";
    case Server::FlashDownload:
        return "KIVO_FLASH_DOWNLOAD_SERVER";
    case Server::Package:
        return "KIVO_PACKAGE_SERVER";
    }
    return "";
}

MakerServer::MakerServer(std::string root, std::vector<std::string> addresses, int maxStallSeconds)
    : m_root(std::move(root)), m_addresses(std::move(addresses))
{
    // The trailing slash lets root + role + "/" build each role folder by plain concatenation.
    if (m_root.empty() || m_root.back() != '/')
        m_root += '/';
    // Creation errors are swallowed through ec, the same ec being reused for every folder.
    std::error_code ec;
    fs::create_directories(m_root, ec);
    for (Server s : kAllServers)
        fs::create_directories(roleDir(s), ec);

    std::string addressList;
    for (const std::string& a : m_addresses)
        addressList += (addressList.empty() ? "" : ",") + a;
    // The server is also given this process's id through --watch-pid.
    const std::vector<std::string> args = {"python3",     KIVO_SOURCE_DIR "/sim/makerserver.py",
                                           "--root",      m_root,
                                           "--addresses", addressList,
                                           "--max-stall", std::to_string(maxStallSeconds),
                                           "--lifetime",  "600",
                                           "--watch-pid", std::to_string(::getpid())};
    // The pointers point into args' strings, which stay alive until the spawn below.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // O_CLOEXEC keeps both ends out of the child; the dup2 onto stdout gives the child a copy
    // without that flag, so only its stdout stays open.
    int out[2];
    // On failure m_pid stays -1 and running() is false.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return;
    }
    // Stored before the wait, so the destructor stops the child even when READY never comes.
    m_pid = pid;
    for (const std::string& line : readUntilReady(out[0], std::chrono::seconds(10))) {
        std::istringstream in(line);
        std::string word, role;
        int port = 0;
        // Lines that are not "ROLE <role> <port>" with a positive port are ignored.
        if (in >> word >> role >> port && word == "ROLE" && port > 0)
            m_ports[role] = port;
    }
    // The server writes nothing more; a closed pipe would only make its later prints fail.
    ::close(out[0]);
}

MakerServer::~MakerServer()
{
    // SIGTERM, then up to 1000 non-blocking checks 10 ms apart, which makes ten seconds.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // It stops within a poll interval; a stuck one is killed after ten seconds.
        for (int i = 0; i < 1000; ++i) {
            const pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
            // Reaped, or an error other than EINTR (e.g. no such child); either way there is
            // nothing left to wait for.
            if (r == m_pid || (r < 0 && errno != EINTR)) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still running after the wait: SIGKILL and a blocking reap.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Restored after the server is gone; a variable that was unset before is unset again, not set
    // to "".
    for (const auto& [name, saved] : m_savedEnv) {
        if (saved.first)
            ::setenv(name.c_str(), saved.second.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

int MakerServer::port(Server server) const
{
    const auto it = m_ports.find(roleName(server));
    // 0 when the server never reported this role.
    return it == m_ports.end() ? 0 : it->second;
}

std::string MakerServer::hostPort(Server server, const std::string& address) const
{
    const std::string host = !address.empty()      ? address
                             : m_addresses.empty() ? std::string("127.0.0.1")
                                                   : m_addresses.front();
    return host + ":" + std::to_string(port(server));
}

std::string MakerServer::url(Server server, const std::string& path, const std::string& address) const
{
    return "http://" + hostPort(server, address) + path;
}

std::string MakerServer::roleDir(Server server) const
{
    return m_root + roleName(server) + "/";
}

std::string MakerServer::writeFile(Server server, const std::string& relative,
                                   const std::string& content) const
{
    // relative may hold subfolders, which are created first; errors are ignored, and the path is
    // returned even when the write failed.
    const fs::path p(roleDir(server) + relative);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p.string();
}

std::string MakerServer::copyFile(Server server, const std::string& relative, const std::string& source) const
{
    const fs::path p(roleDir(server) + relative);
    // Unlike writeFile, no error_code is passed, so a failure here throws
    // std::filesystem::filesystem_error.
    fs::create_directories(p.parent_path());
    fs::copy_file(source, p, fs::copy_options::overwrite_existing);
    return p.string();
}

void MakerServer::setBehaviour(const std::string& json) const
{
    const std::string path = m_root + "_behaviour.json";
    std::error_code ec;
    // Removing a missing file is not an error.
    if (json.empty()) {
        fs::remove(path, ec);
        return;
    }
    // Written aside and renamed, so a request never reads half a file.
    const std::string temp = path + ".new";
    {
        // The inner scope closes the stream, flushing it before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << json;
    }
    // On one filesystem a POSIX rename replaces the old file in one step.
    fs::rename(temp, path, ec);
}

std::vector<std::string> MakerServer::requests() const
{
    std::vector<std::string> lines;
    // A missing log gives an empty list.
    std::ifstream in(m_root + "_requests.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void MakerServer::clearRequests() const
{
    std::error_code ec;
    fs::remove(m_root + "_requests.log", ec);
}

void MakerServer::saveVariable(const char* name)
{
    // Only the first value is kept, so after repeated exportEnvironment calls the destructor still
    // restores the value from before this object, not one it set itself.
    if (m_savedEnv.count(name))
        return;
    const char* value = std::getenv(name);
    // The flag tells "unset" apart from "set to empty".
    m_savedEnv[name] = {value != nullptr, value ? value : ""};
}

void MakerServer::exportEnvironment(const std::string& address)
{
    for (Server s : kAllServers) {
        saveVariable(variableName(s));
        ::setenv(variableName(s), hostPort(s, address).c_str(), 1);
    }
    std::string noProxy = "localhost";
    for (const std::string& a : m_addresses)
        noProxy += "," + a;
    // Both spellings are set, as programs may read either.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        saveVariable(name);
        ::setenv(name, noProxy.c_str(), 1);
    }
}

} // namespace kivo::test
