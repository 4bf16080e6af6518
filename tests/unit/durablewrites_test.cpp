// The files whose loss hurts (registry, hosts, config.txt) reach the disk before their name does:
// each writer flushes a temporary beside the file, renames or links it into place, then flushes
// the folder.
#include "diagnose/systeminfo.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/os/fileops.h"
#include "repair/restore.h"
#include "support/sandbox.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivo::test::SandboxMachine;

namespace {

std::string contentOf(const std::string& path)
{
    return fs::exists(path) ? kivo::test::readFile(path) : std::string("(none)");
}

std::string normal(const std::string& path)
{
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

TEST(DurableWrites, EachFileIsFlushedBeforeItsRenameAndItsFolderAfter)
{
    SandboxMachine machine;
    const kivo::Machine m = kivo::Machine::instance();
    const std::string hosts = m.hostsFile();
    machine.writeFile("Windows/System32/drivers/etc/hosts", "10.0.0.1 www.kivo.example\n");
    const std::string config = machine.path("out/config.txt");
    fs::create_directories(machine.path("out"));
    struct Writer
    {
        const char* name;
        std::string target;
        std::function<bool()> write;
    };
    const Writer writers[] = {
        {"registry", m.registryFile(), [] { return kivo::registry::writeString("HKCU\\A", "x", "1"); }},
        {"registry again", m.registryFile(), [] { return kivo::registry::writeString("HKCU\\A", "x", "2"); }},
        {"hosts", hosts,
         [&] { return kivo::repair::restoreHostsFile(hosts) == kivo::repair::HostsRestore::Restored; }},
        {"config.txt", config,
         [&] {
             return kivo::diag::writeNewFile(QString::fromStdString(config), "description") ==
                    kivo::diag::WriteResult::Written;
         }},
    };
    for (const Writer& w : writers) {
        std::string atFileSync = "(no file synced)", atFolderSync = "(no folder synced)";
        bool fileFirst = false;
        kivo::setSyncObserver([&](kivo::SyncKind kind, const std::string& path) {
            if (kind == kivo::SyncKind::File && path.rfind(w.target + ".tmp", 0) == 0) {
                atFileSync = contentOf(w.target);
                fileFirst = atFolderSync == "(no folder synced)";
            } else if (kind == kivo::SyncKind::Folder &&
                       normal(path) == normal(fs::path(w.target).parent_path())) {
                atFolderSync = contentOf(w.target);
            }
        });
        const std::string before = contentOf(w.target);
        const bool written = w.write();
        kivo::setSyncObserver(nullptr);
        ASSERT_TRUE(written) << w.name;
        const std::string after = contentOf(w.target);
        ASSERT_NE(after, before) << w.name;
        EXPECT_EQ(atFileSync, before) << w.name; // the new text was not in place yet
        EXPECT_TRUE(fileFirst) << w.name;
        EXPECT_EQ(atFolderSync, after) << w.name; // and was when the folder was flushed
    }
}

} // namespace
