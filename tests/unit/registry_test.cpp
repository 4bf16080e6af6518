#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "platform/machine/registry.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kivo::Machine;
using kivo::RegFile;
using kivo::test::SandboxMachine;

TEST(RegFile, ReadsStringsAndDefaultsIgnoringCaseOfKeysAndNames)
{
    RegFile reg;
    reg.parse("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\velmor\\kivo]\r\n"
              "\"InstallDir\"=\"C:\\\\Program Files\\\\Kivo\"\r\n"
              "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
              "@=\"default\"\r\n"
              "\"Count\"=dword:00000010\r\n"
              "garbage line without meaning\r\n"
              "\"Broken\"=\"unterminated\r\n"
              "\"Inner\"=\"a\"b\"\r\n"
              "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n"
              "@=\"\\\"C:\\\\b.exe\\\" -- \\\"%1\\\"\"\r\n");
    EXPECT_EQ(reg.value("hkcu\\software\\VELMOR\\kivo", "installdir").value_or("?"),
              "C:\\Program Files\\Kivo");
    EXPECT_EQ(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo\\", "Quote").value_or("?"), "say \"hi\"");
    EXPECT_EQ(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "").value_or("?"), "default");
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "Count").has_value());
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "Broken").has_value());
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "Inner").has_value());
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\missing", "x").has_value());
    EXPECT_EQ(reg.value("HKCR\\http\\shell\\open\\command", "@").value_or("?"), "\"C:\\b.exe\" -- \"%1\"");
}

TEST(RegFile, WritingKeepsLinesItDoesNotUnderstand)
{
    RegFile reg;
    reg.parse("[HKEY_CURRENT_USER\\A]\n\"x\"=dword:1\nnonsense\n\"name\"=\"old\"\n\"NAME\"=\"older\"\n");
    reg.setValue("HKEY_CURRENT_USER\\A", "Name", "new \"v\" \\ end");
    reg.setValue("HKEY_LOCAL_MACHINE\\B", "", "dflt");
    RegFile again;
    again.parse(reg.serialize());
    EXPECT_EQ(again.value("HKEY_CURRENT_USER\\A", "name").value_or("?"), "new \"v\" \\ end");
    EXPECT_EQ(again.value("HKEY_LOCAL_MACHINE\\B", "").value_or("?"), "dflt");
    const std::string text = again.serialize();
    EXPECT_NE(text.find("\"x\"=dword:1"), std::string::npos);
    EXPECT_NE(text.find("nonsense"), std::string::npos);
    EXPECT_EQ(text.find("older"), std::string::npos);
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00", 0), 0u);
}

TEST(MachineSandbox, PlacesLiveUnderTheRootAndTheRegistryPersists)
{
    SandboxMachine box;
    Machine m = Machine::instance();
    ASSERT_TRUE(m.isSandbox());
    EXPECT_EQ(m.root(), box.root());
    EXPECT_EQ(m.appDataDir(), box.root() + "Users/" + m.userName() + "/AppData/Roaming/");
    EXPECT_EQ(m.tempDir(), box.root() + "Users/" + m.userName() + "/AppData/Local/Temp/");
    EXPECT_EQ(m.hostsFile(), box.root() + "Windows/System32/drivers/etc/hosts");
    EXPECT_EQ(m.nativeSystemDir(), box.root() + "Windows/System32/");
    box.writeFile("Windows/SysWOW64/.keep", "");
    EXPECT_EQ(m.nativeSystemDir(), box.root() + "Windows/SysWOW64/");
    EXPECT_EQ(m.windowStationDir(), box.root() + "run/windows/");

    EXPECT_FALSE(kivo::registry::readString("HKCU\\Software\\velmor\\kivo", "InstallDir").has_value());
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\Software\\velmor\\kivo", "InstallDir", "C:\\Kivo"));
    EXPECT_EQ(
        kivo::registry::readString("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "InstallDir").value_or(""),
        "C:\\Kivo");
}

TEST(MachineSandbox, WindowsVersionComesFromTheRegistry)
{
    SandboxMachine box;
    box.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    auto v = kivo::windowsVersion(Machine::instance());
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.build, 7601u);
    EXPECT_EQ(v.servicePack, "Service Pack 1");
    EXPECT_TRUE(v.is64BitOs);
    EXPECT_EQ(v.productType, 1u);
    box.setWindowsVersion("6.1", "7601", "", false, "Server", "Windows Server 2008 R2");
    v = kivo::windowsVersion(Machine::instance());
    EXPECT_EQ(v.productType, 3u);
    EXPECT_TRUE(v.r2);
    EXPECT_FALSE(v.is64BitOs);
}

TEST(MachineHost, UsesTheUsersOwnPlaces)
{
    unsetenv("KIVO_MACHINE_ROOT");
    Machine::reload();
    Machine m = Machine::instance();
    EXPECT_FALSE(m.isSandbox());
    EXPECT_EQ(m.hostsFile(), "/etc/hosts");
    EXPECT_TRUE(m.systemDir().empty());
    EXPECT_TRUE(m.programFilesDir().empty());
    const std::string osRelease = kivo::test::makeScratchDir("osrel") + "os-release";
    FILE* f = fopen(osRelease.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", f);
    fclose(f);
    EXPECT_EQ(Machine::linuxPrettyName(osRelease), "Debian GNU/Linux 12 (bookworm)");
}

TEST(MachineSandbox, RegistryThatCannotBeReadIsNotReplaced)
{
    SandboxMachine box;
    // Over the reader's size bound: a write must not start again from an empty registry.
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Keep]\r\n\"a\"=\"b\"\r\n";
    text.append(std::size_t(17) << 20, ';');
    text += "\r\n";
    const std::string path = box.writeFile("registry.reg", text);
    EXPECT_FALSE(kivo::registry::writeString("HKCU\\Software\\velmor\\kivo", "InstallDir", "C:\\Kivo"));
    EXPECT_EQ(kivo::test::readFile(path).size(), text.size());
}

TEST(MachineSandbox, LineBreaksCannotEnterTheRegistryFile)
{
    SandboxMachine box;
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\A", "x", "kept"));
    const std::string injected = "v\r\n[HKEY_LOCAL_MACHINE\\Evil]\r\n\"y\"=\"z\"";
    struct Case
    {
        std::string key, name, data;
    };
    for (const Case& c :
         {Case{"HKCU\\A", "x", injected}, Case{"HKCU\\A", "x\ny", "v"},
          Case{"HKCU\\A\n[HKEY_LOCAL_MACHINE\\Evil]", "y", "z"}, Case{"HKCU\\A", "x", "a\rb"}}) {
        EXPECT_FALSE(kivo::registry::writeString(c.key, c.name, c.data));
    }
    EXPECT_FALSE(kivo::registry::readString("HKEY_LOCAL_MACHINE\\Evil", "y").has_value());
    EXPECT_EQ(kivo::registry::readString("HKCU\\A", "x").value_or("?"), "kept");
}

TEST(MachineSandbox, WritersInSeveralProcessesLoseNoValue)
{
    SandboxMachine box;
    constexpr int kProcesses = 3, kValues = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kValues; ++i)
                ok = kivo::registry::writeString("HKCU\\Software\\t",
                                                 "p" + std::to_string(p) + "_" + std::to_string(i),
                                                 std::to_string(i)) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t c : children) {
        int status = 0;
        ::waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(kivo::registry::readString("HKCU\\Software\\t",
                                                 "p" + std::to_string(p) + "_" + std::to_string(i))
                          .value_or("missing"),
                      std::to_string(i));
}
