/*
 * Checks that constructing a ClickHandler in a sandboxed machine creates the velmor/kivo output
 * folder under temp, reports the sandbox paths, and starts with no archives and no log sets
 * chosen. It also checks which folder openFolder passes to the opener. OpenerRecorder points
 * KIVO_OPENER at a script that appends each path it receives to a file, so a test can read back
 * every open request in order.
 */
#include "clickhandler.h"
#include "support/sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Points KIVO_OPENER at a script that records what it was asked to open.
class OpenerRecorder
{
public:
    // The script appends its first argument and a newline to opened.txt in the scratch folder.
    // owner_all makes the script executable, and the last argument of setenv replaces any
    // KIVO_OPENER that is already set.
    OpenerRecorder()
    {
        const std::string script = dir + "opener.sh";
        QFile f(QString::fromStdString(script));
        f.open(QIODevice::WriteOnly);
        f.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir + "opened.txt'\n").c_str());
        f.close();
        fs::permissions(script, fs::perms::owner_all);
        setenv("KIVO_OPENER", script.c_str(), 1);
    }
    ~OpenerRecorder()
    {
        unsetenv("KIVO_OPENER");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string opened() const { return kivo::test::readFile(dir + "opened.txt"); }

private:
    std::string dir = kivo::test::makeScratchDir("opener");
};

} // namespace

TEST(ClickHandler, ConstructionMakesTheOutputFolders)
{
    kivo::test::SandboxMachine machine;
    // Removing velmor first means the folder checked below can only have been made by the
    // constructor.
    fs::remove_all(machine.temp() + "velmor");
    ClickHandler handler;
    EXPECT_TRUE(fs::is_directory(machine.temp() + "velmor/kivo"));
    EXPECT_EQ(handler.outputFolder().toStdString(), machine.temp() + "velmor/kivo/");
    EXPECT_EQ(handler.appDataDir().toStdString(), machine.appData());
    EXPECT_EQ(handler.systemDir().toStdString(), machine.root() + "Windows/System32/");
    EXPECT_TRUE(handler.lastLogArchive().isEmpty());
    EXPECT_TRUE(handler.lastCrashArchive().isEmpty());
    EXPECT_FALSE(handler.logSelection().clientLogs || handler.logSelection().updateLogs ||
                 handler.logSelection().otherLogs);
}

TEST(ClickHandler, OpenFolderShowsTheArchiveFolderOrTheOutputFolder)
{
    kivo::test::SandboxMachine machine;
    OpenerRecorder opener;
    ClickHandler handler;
    const std::string archive = machine.temp() + "velmor/kivo/kivo_log_20140521093005.zip";
    machine.writeFile(archive.substr(machine.root().size()), "zip");
    const std::string doubled = machine.temp() + "velmor//kivo//kivo_log_20140521093005.zip";

    EXPECT_TRUE(handler.openFolder(QString()));
    EXPECT_TRUE(handler.openFolder(QString::fromStdString(doubled)));
    EXPECT_FALSE(handler.openFolder(QString::fromStdString(machine.temp() + "velmor/kivo/gone.zip")));
    // An empty path opens the output folder, keeping its trailing slash. An existing archive, even
    // one named with doubled slashes, opens its containing folder without a trailing slash. A
    // missing file returns false and opens nothing.
    EXPECT_EQ(opener.opened(), machine.temp() + "velmor/kivo/\n" + machine.temp() + "velmor/kivo\n");
}
