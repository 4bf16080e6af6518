// What a run believes of its environment and what its children get: under raised rights none of
// the variables that move the machine, the servers, the opener, the registration program or the
// temporary folder, and children only the desktop's basics.
#include "platform/net/servers.h"
#include "platform/os/privatefiles.h"
#include "platform/os/sandbox.h"
#include "platform/os/trustedenv.h"
#include "support/scopedenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kivo;
using Strings = std::vector<std::string>;

// Each name is set to the same value. Unraised, trustedEnv returns that value for every name;
// raised, it returns "" for the names steersRaisedRun reports as steering. For example, TMPDIR
// reads "" raised, while LANG keeps "/from/the/user".
TEST(TrustedEnvironment, SteeringVariablesReadAsUnsetOnlyUnderRaisedRights)
{
    struct Case
    {
        const char* name;
        bool steers;
    };
    // KIVOX_NOT_OURS begins with "KIVO" yet does not steer, so the rule is not a prefix match on
    // "KIVO".
    const std::vector<Case> cases = {
        {"KIVO_MACHINE_ROOT", true},
        {"KIVO_CONFIG_SERVER", true},
        {"KIVO_PACKAGE_SERVER", true},
        {"KIVO_OPENER", true},
        {"KIVO_REGSVR32", true},
        {"TMPDIR", true},
        {"LANG", false},
        {"HOME", false},
        {"XDG_RUNTIME_DIR", false},
        {"KIVOX_NOT_OURS", false},
    };
    test::ScopedEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.set(c.name, "/from/the/user");
        EXPECT_EQ(os::steersRaisedRun(c.name), c.steers);
        EXPECT_EQ(os::trustedEnv(c.name, false), "/from/the/user");
        EXPECT_EQ(os::trustedEnv(c.name, true), c.steers ? "" : "/from/the/user");
    }
}

TEST(TrustedEnvironment, IgnoredNamesAreListedForTheLogUnderRaisedRightsOnly)
{
    const Strings ours = {"PATH=/usr/bin", "KIVO_MACHINE_ROOT=/home/u/m", "TMPDIR=/home/u/t",
                          "KIVO_OPENER=/home/u/evil", "LANG=zh_CN.UTF-8"};
    // The result keeps the input's order and gives names without values; PATH and LANG are left
    // out because they do not steer.
    EXPECT_EQ(os::ignoredVariables(ours, true), (Strings{"KIVO_MACHINE_ROOT", "TMPDIR", "KIVO_OPENER"}));
    EXPECT_EQ(os::ignoredVariables(ours, false), Strings{});
}

TEST(TrustedEnvironment, ChildrenGetTheDesktopBasicsAndOurOwnOnlyWhenNotRaised)
{
    const Strings ours = {"PATH=/usr/bin",
                          "HOME=/home/u",
                          "LANG=zh_CN.UTF-8",
                          "LC_ALL=zh_CN.UTF-8",
                          "DISPLAY=:0",
                          "XAUTHORITY=/home/u/.Xauthority",
                          "WAYLAND_DISPLAY=wayland-0",
                          "XDG_RUNTIME_DIR=/run/user/1000",
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                          "KIVO_MACHINE_ROOT=/m",
                          "KIVO_SIM_USER_ID=7",
                          "TMPDIR=/t",
                          "XDG_CONFIG_HOME=/c",
                          "QT_QPA_PLATFORM=offscreen",
                          "LD_PRELOAD=/home/u/evil.so",
                          "LD_LIBRARY_PATH=/home/u/lib",
                          "PYTHONPATH=/home/u/py",
                          "SECRET_TOKEN=abc",
                          "=broken",
                          "noequals"};
    // The basics are the first nine entries, PATH through DBUS_SESSION_BUS_ADDRESS; a raised run
    // passes exactly these, in this order.
    const Strings basics = {ours.begin(), ours.begin() + 9};
    EXPECT_EQ(os::childEnvironment(ours, true), basics);

    Strings own = basics;
    // Unraised, entries 9 to 13 are added, KIVO_MACHINE_ROOT through QT_QPA_PLATFORM. The loader
    // variables, PYTHONPATH, SECRET_TOKEN and the two malformed entries are dropped either way.
    own.insert(own.end(), ours.begin() + 9, ours.begin() + 14);
    EXPECT_EQ(os::childEnvironment(ours, false), own);
}

// Every reader of a steering variable goes through the trusted environment: under sudo (root
// with SUDO_UID) the machine root and the servers fall back to their compiled-in values.
TEST(TrustedEnvironment, RaisedRunIgnoresTheMachineRootAndTheServers)
{
    // Raised rights mean uid 0 together with SUDO_UID, and a test process can only set the
    // variable, not its own uid.
    if (::getuid() != 0)
        GTEST_SKIP() << "raised rights are taken as root with SUDO_UID";
    test::ScopedEnv env;
    env.set("KIVO_MACHINE_ROOT", "/home/u/machine");
    env.set("KIVO_CONFIG_SERVER", "127.0.0.1:9");
    env.set("SUDO_UID", "4242");
    // The sandbox root is read again after each change to the variables, so sandboxRoot reflects
    // the current environment.
    os::reloadSandboxRoot();
    ASSERT_TRUE(os::runsElevatedForAnotherUser());
    EXPECT_EQ(os::sandboxRoot(), "");
    // Only the absence of the user's address is checked here, not the compiled-in host itself.
    EXPECT_EQ(serverHost(Server::Config).find("127.0.0.1"), std::string::npos) << serverHost(Server::Config);
    EXPECT_EQ(os::trustedEnv("KIVO_OPENER"), "");

    env.unset("SUDO_UID");
    os::reloadSandboxRoot();
    // The root comes back with a trailing slash added: "/home/u/machine" gives "/home/u/machine/".
    EXPECT_EQ(os::sandboxRoot(), "/home/u/machine/");
    EXPECT_NE(serverHost(Server::Config).find("127.0.0.1:9"), std::string::npos);
    env.unset("KIVO_MACHINE_ROOT");
    // Reloading after the unset keeps this test's root from carrying over to later tests.
    os::reloadSandboxRoot();
}
