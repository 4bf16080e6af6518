// The demo machine builder lays out what the checks and repairs look at.
#include "support/simclient.h"

#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "platform/machine/registry.h"
#include "zozurired/encryption.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kivo;
namespace fs = std::filesystem;

TEST(DemoMachine, LaysOutAWindows7ClientMachine)
{
    test::SandboxMachine machine;
    ASSERT_EQ(test::runSim({"build-machine", machine.root()}), 0);
    // The machine is read only after the builder has returned 0.
    const Machine m = Machine::instance();

    // The registry holds the Windows form; readers map it onto the machine.
    EXPECT_EQ(registry::readString("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "InstallDir").value_or(""),
              "C:\\Program Files\\Kivo\\2.3.1.4567");
    // The registry value C:\Program Files\Kivo\2.3.1.4567 maps onto the sandbox root as root +
    // "Program Files/Kivo/2.3.1.4567".
    const std::string installDir = client::installDirPath();
    ASSERT_EQ(installDir, machine.root() + "Program Files/Kivo/2.3.1.4567");
    EXPECT_TRUE(fs::is_regular_file(installDir + "/Kivo.exe"));
    EXPECT_TRUE(fs::is_regular_file(installDir + "/kivobrowser.exe"));
    // The launcher and its Launcher.xml sit one level above the versioned install folder.
    EXPECT_TRUE(fs::is_regular_file(fs::path(installDir).parent_path() / "kivolauncher.exe"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(installDir).parent_path() / "Launcher.xml"));
    EXPECT_NE(test::readFile(installDir + "/Launcher.xml").find("<VersionInfo No=\"2.3.1.4567\""),
              std::string::npos);

    // 6.1, build 7601, with Service Pack 1 is Windows 7 SP1, as the test name says.
    const WindowsVersion v = kivo::windowsVersion(m);
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.build, 7601u);
    EXPECT_EQ(v.servicePack, "Service Pack 1");
    EXPECT_TRUE(v.is64BitOs);

    // The http command names a program that exists.
    const std::string command =
        registry::readString("HKEY_CLASSES_ROOT\\http\\shell\\open\\command", "").value_or("");
    ASSERT_GE(command.size(), 2u);
    ASSERT_EQ(command[0], '"');
    // The substring runs from just after the opening quote up to the closing quote: for
    // "\"/x/ie.exe\" %1" the closing quote is at index 10, so the length is 9, giving /x/ie.exe.
    EXPECT_TRUE(fs::is_regular_file(command.substr(1, command.find('"', 1) - 1)));

    // One redirecting line in hosts.
    EXPECT_NE(test::readFile(m.hostsFile()).find("\n127.0.0.1 login.kivo.example"), std::string::npos);

    const std::string data = m.appDataDir() + "velmor/kivo/";
    for (const char* f :
         {"log/protocol_1.txt", "log/kivoplatform.Log", "log/p2p_trace.lg", "mainframe/account.xml",
          "mainframe/account/10001/login.dat", "imgroup/1001/smiles/smile_0.gif",
          "imgroup/abc/smiles/odd.gif", "setup/install.txt", "update/update_20261201.log"})
        EXPECT_TRUE(fs::is_regular_file(data + f)) << f;
    EXPECT_GT(fs::file_size(data + "config/settings.xml"), 10u * 1024 * 1024);
    EXPECT_GT(fs::file_size(data + "msg.kivodb"), 10u * 1024 * 1024);

    // The match is case-sensitive, so only names containing lower-case "crash" are counted.
    int crashReports = 0;
    for (const auto& e : fs::directory_iterator(m.tempDir() + "velmor/")) {
        const std::string name = e.path().filename().string();
        if (name.find("crash") != std::string::npos)
            ++crashReports;
    }
    EXPECT_EQ(crashReports, 12); // eleven dated reports and one upper-case ".ZIP"
    EXPECT_TRUE(fs::is_regular_file(m.tempDir() + "velmor/history.txt"));
    EXPECT_TRUE(fs::is_regular_file(m.tempDir() + "velmor/login_history.txt"));

    // The tool's files: hosts that resolve here, and the integrity configuration of the installation.
    const std::string toolDir = machine.root() + "Program Files/KivoDiagnose/bin/";
    // Each line of the file holds a name and an address separated by one space.
    EXPECT_EQ(test::readFile(toolDir + "iplist.txt"),
              "组件下载 127.0.0.1\n组件下载 127.0.0.2\n组件下载 127.0.0.3\nVoice localhost\nVoice 127.0.0.4\n"
              "Login 127.0.0.5\nWeb 127.0.0.6\nWeb 127.0.0.7\n");
    ZoZurired::encryption::KXEncrypt codec(1, "zqv", 64);
    codec.addData(test::readFile(toolDir + "localconfig/2.3.1.4567.local"));
    // With exceptions disabled, a decode that yields no JSON gives a discarded value, so the
    // object check below fails instead of throwing.
    const auto config = nlohmann::ordered_json::parse(codec.result(), nullptr, false);
    ASSERT_TRUE(config.is_object());
    EXPECT_GT(config.size(), 300u);
    // The C++ literal holds four backslashes, so the key itself contains two backslash characters.
    EXPECT_TRUE(config.contains("bin\\\\kivocore.dll"));
    EXPECT_TRUE(config.contains("plugins\\\\game\\\\game_3.dll")); // listed, then removed: "lost"
    EXPECT_FALSE(fs::exists(installDir + "/plugins/game/game_3.dll"));
    EXPECT_FALSE(config.contains("bin\\\\unknown_addon.dll")); // added after: "not in the config"
    std::string digest;
    ASSERT_TRUE(
        ZoZurired::encryption::GetFileMD5A(fs::path(installDir + "/bin/kivocore.dll").wstring(), digest));
    // The digest now differs from the recorded one, while kivonet_1.dll below still matches.
    EXPECT_NE(config["bin\\\\kivocore.dll"].get<std::string>(), digest); // changed after: "invalid"
    ASSERT_TRUE(
        ZoZurired::encryption::GetFileMD5A(fs::path(installDir + "/bin/kivonet_1.dll").wstring(), digest));
    EXPECT_EQ(config["bin\\\\kivonet_1.dll"].get<std::string>(), digest);
}
