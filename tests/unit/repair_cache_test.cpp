// The cache manager on a small client data folder: every operation with its questions, the partial
// restores, and each operation killed at random moments without losing a file.
#include "platform/os/fileops.h"
#include "repair/cache.h"
#include "support/killrun.h"
#include "support/sandbox.h"

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kivo::repair::CacheManager;
using kivo::test::SandboxMachine;

namespace {

using Tree = std::map<std::string, std::string>; // relative path -> content

// A path as the syncs name it, without a trailing "/".
std::string normal(const std::string& path)
{
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

Tree snapshot(const std::string& dir)
{
    Tree tree;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return tree;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file())
            tree[fs::relative(it->path(), dir).string()] = kivo::test::readFile(it->path().string());
    }
    return tree;
}

void plant(const std::string& dir, const Tree& tree)
{
    for (const auto& [path, content] : tree) {
        fs::create_directories(fs::path(dir + path).parent_path());
        FILE* f = std::fopen((dir + path).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
}

Tree subtree(const Tree& tree, const std::string& prefix, bool inside)
{
    Tree out;
    for (const auto& [path, content] : tree)
        if ((path.rfind(prefix, 0) == 0) == inside)
            out[path] = content;
    return out;
}

struct Prompts : kivo::repair::CachePrompts
{
    QStringList infos;
    QStringList warnings;
    bool agree = true;
    void information(const QString& text) override { infos << text; }
    bool warning(const QString& text, bool asIs) override
    {
        warnings << (asIs ? QStringLiteral("as is:") : QStringLiteral("composed:")) + text;
        return agree;
    }
};

class CacheTest : public ::testing::Test
{
protected:
    SandboxMachine machine;
    CacheManager cache{machine.appData()};
    std::string data = cache.dataDir();
    std::string bak = cache.backupDir();
    Prompts prompts;

    const Tree current = {
        {"mainframe/account/123/user.dat", "current user"},
        {"mainframe/account/999/only-current.dat", "current only"},
        {"mainframe/account.xml", "<current/>"},
        {"mainframe/settings.cfg", "current settings"},
        {"imgroup/100/smiles/a.gif", "current a"},
        {"imgroup/100/info.dat", "current group info"},
        {"imgroup/300/smiles/c.gif", "current c"},
        {"log/kivo.log", "current log"},
    };
    const Tree saved = {
        {"mainframe/account/123/user.dat", "saved user"},
        {"mainframe/account.xml", "<saved/>"},
        {"mainframe/settings.cfg", "saved settings"},
        {"imgroup/100/smiles/a.gif", "saved a"},
        {"imgroup/100/smiles/b.gif", "saved b"},
        {"imgroup/abc/smiles/x.gif", "saved not a group"},
        {"emotion/e.png", "saved emotion"},
    };
};

TEST_F(CacheTest, BackupRenamesTheDataFolderAndCoversAnOldBackupOnlyWhenConfirmed)
{
    plant(data, current);
    EXPECT_TRUE(cache.backup(&prompts));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(snapshot(bak), current);
    EXPECT_TRUE(prompts.warnings.isEmpty());

    plant(data, saved);
    prompts.agree = false;
    EXPECT_FALSE(cache.backup(&prompts));
    EXPECT_EQ(prompts.warnings, QStringList{"composed:backup"});
    EXPECT_EQ(snapshot(bak), current);
    EXPECT_EQ(snapshot(data), saved);

    prompts.agree = true;
    EXPECT_TRUE(cache.backup(&prompts));
    EXPECT_EQ(snapshot(bak), saved);
    EXPECT_FALSE(fs::exists(data));
    // Nothing of the old backup or its helpers is left in the maker's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.makerDir()), fs::directory_iterator()), 1);
}

// Without prompts (one-key repair) nobody can be asked whether an earlier backup may go: a second
// backup keeps it, leaves the data folder where it is, and says so.
TEST_F(CacheTest, BackupWithoutPromptsNeverCoversAnEarlierBackup)
{
    plant(data, current);
    EXPECT_TRUE(cache.backup(nullptr));
    EXPECT_FALSE(cache.keptEarlierBackup());
    // The client wrote a log since, so a data folder exists again.
    const Tree relog = {{"log/kivo.log", "one line"}};
    plant(data, relog);
    EXPECT_FALSE(cache.backup(nullptr));
    EXPECT_TRUE(cache.keptEarlierBackup());
    EXPECT_EQ(snapshot(bak), current);
    EXPECT_EQ(snapshot(data), relog);
    // Asked and confirmed, the same backup covers the earlier one; the mark is not carried over.
    EXPECT_TRUE(cache.backup(&prompts));
    EXPECT_FALSE(cache.keptEarlierBackup());
    EXPECT_EQ(snapshot(bak), relog);
}

TEST_F(CacheTest, BackupWithoutDataSaysWhyAndIsSilentInOneKeyMode)
{
    EXPECT_FALSE(cache.backup(&prompts));
    plant(bak, saved);
    EXPECT_FALSE(cache.backup(&prompts));
    EXPECT_EQ(prompts.infos,
              (QStringList{"The files for backup is not exist!", "You have backed up your files already"}));
    EXPECT_FALSE(cache.backup(nullptr));
    EXPECT_EQ(prompts.infos.size(), 2);
}

TEST_F(CacheTest, RestoreAllWithoutDataRenamesTheBackupBack)
{
    plant(bak, saved);
    EXPECT_TRUE(cache.restore(0, &prompts));
    EXPECT_EQ(snapshot(data), saved);
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_TRUE(prompts.warnings.isEmpty());
}

TEST_F(CacheTest, RestoreAllOverDataLetsTheBackupWinAndKeepsDataOnlyFiles)
{
    plant(data, current);
    plant(bak, saved);
    prompts.agree = false;
    EXPECT_FALSE(cache.restore(0, &prompts));
    EXPECT_EQ(prompts.warnings, QStringList{"as is:Kivo cache is already exist, do you want to cover it?"});
    EXPECT_EQ(snapshot(data), current);

    prompts.agree = true;
    EXPECT_TRUE(cache.restore(0, &prompts));
    Tree expected = saved;
    expected.insert(current.begin(), current.end()); // the saved version stays where both have one
    EXPECT_EQ(snapshot(data), expected);
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_TRUE(cache.keptFolder().empty());
}

TEST_F(CacheTest, RestoreAllKeepsAndNamesWhatCouldNotComeBack)
{
    plant(data, current);
    plant(bak, {{"log/kivo.log/inner.txt", "a folder where the data has a file"}, {"new.txt", "new"}});
    EXPECT_FALSE(cache.restore(0, nullptr));
    EXPECT_EQ(cache.keptFolder(), bak);
    EXPECT_EQ(snapshot(bak), (Tree{{"log/kivo.log/inner.txt", "a folder where the data has a file"}}));
    Tree expected = current;
    expected["new.txt"] = "new";
    EXPECT_EQ(snapshot(data), expected);
}

TEST_F(CacheTest, RestoreAccountReplacesOnlyTheAccountEntries)
{
    plant(data, current);
    plant(bak, saved);
    EXPECT_TRUE(cache.restore(1, &prompts));
    EXPECT_EQ(prompts.warnings.size(), 1);
    Tree expected = subtree(current, "mainframe/account", false);
    expected["mainframe/account/123/user.dat"] = "saved user";
    expected["mainframe/account.xml"] = "<saved/>";
    EXPECT_EQ(snapshot(data), expected);
    EXPECT_EQ(snapshot(bak), saved);

    // Without an account folder in the data nothing is asked.
    fs::remove_all(data + "mainframe/account");
    EXPECT_TRUE(cache.restore(1, &prompts));
    EXPECT_EQ(prompts.warnings.size(), 1);
    EXPECT_EQ(snapshot(data), expected);
}

TEST_F(CacheTest, RestoreSmilesReplacesOnlyTheNumberedGroupsSmiles)
{
    plant(data, current);
    plant(bak, saved);
    EXPECT_TRUE(cache.restore(2, nullptr));
    Tree expected = current;
    expected["imgroup/100/smiles/a.gif"] = "saved a";
    expected["imgroup/100/smiles/b.gif"] = "saved b";
    EXPECT_EQ(snapshot(data), expected);
    EXPECT_EQ(snapshot(bak), saved);
}

// A backup that never had an entry a partial restore brings back (account.xml, a group's smiles
// folder, the groups) restores the rest and reports success.
TEST_F(CacheTest, PartialRestoreOfEntriesTheBackupNeverHadSucceeds)
{
    struct Case
    {
        const char* name;
        int type;
        Tree backup;
        Tree changed; // entries of the data folder the restore sets
    };
    const Case cases[] = {
        {"no account.xml",
         1,
         {{"mainframe/account/123/user.dat", "saved user"}},
         {{"mainframe/account/123/user.dat", "saved user"}}},
        {"no account at all", 1, {{"mainframe/settings.cfg", "saved settings"}}, {}},
        {"a group without smiles",
         2,
         {{"imgroup/100/smiles/b.gif", "saved b"}, {"imgroup/200/info.dat", "no smiles here"}},
         {{"imgroup/100/smiles/b.gif", "saved b"}}},
        {"no groups", 2, {{"emotion/e.png", "saved emotion"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::remove_all(bak);
        plant(data, current);
        plant(bak, c.backup);
        Tree expected = current;
        if (c.type == 1 && c.backup.count("mainframe/account/123/user.dat"))
            expected = subtree(current, "mainframe/account/", false);
        if (c.type == 2 && !c.changed.empty())
            expected = subtree(current, "imgroup/100/smiles/", false);
        for (const auto& [path, content] : c.changed)
            expected[path] = content;
        EXPECT_TRUE(cache.restore(c.type, nullptr));
        EXPECT_EQ(snapshot(data), expected);
        EXPECT_EQ(snapshot(bak), c.backup);
    }
}

// A disk that fills up while the backup's account files are copied: nothing cut is swapped in, the
// current account files stay as they were, and the restore fails. The full disk is a file-size
// limit on this process, which makes every write past it fail as a full disk would.
TEST_F(CacheTest, RestoreAccountOnAFullDiskSwapsNothingIn)
{
    plant(data, current);
    Tree big = saved;
    big["mainframe/account/123/user.dat"] = std::string(64 * 1024, 'u');
    plant(bak, big);
    struct Limit
    {
        rlimit old{};
        void (*oldHandler)(int) = nullptr;
        Limit(rlim_t bytes)
        {
            getrlimit(RLIMIT_FSIZE, &old);
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            small.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit()
        {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
    };
    bool restored = true;
    {
        Limit full(4096);
        restored = cache.restore(1, nullptr);
    }
    EXPECT_FALSE(restored);
    EXPECT_EQ(snapshot(data), current);
    EXPECT_EQ(snapshot(bak), big);
    // Nothing of the staged copies is left in the maker's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.makerDir()), fs::directory_iterator()), 2);
}

// The copies a partial restore puts in place are flushed before they take their place, and the
// folders that gain them after: a power loss cannot leave a restored name on an empty file.
TEST_F(CacheTest, RestoredCopiesAreSyncedBeforeTheyTakeTheirPlaceAndTheirFoldersAfter)
{
    struct Case
    {
        int type;
        std::string file;   // a restored file, relative to the data folder
        std::string folder; // the folder its restored entry was renamed into
    };
    const Case cases[] = {{1, "mainframe/account.xml", "mainframe"},
                          {2, "imgroup/100/smiles/b.gif", "imgroup/100"}};
    for (const Case& c : cases) {
        fs::remove_all(data);
        fs::remove_all(bak);
        plant(data, current);
        plant(bak, saved);
        const std::string placed = data + c.file;
        const std::string wanted = saved.at(c.file);
        auto contentOf = [](const std::string& path) {
            return fs::exists(path) ? kivo::test::readFile(path) : std::string("(none)");
        };
        bool copySynced = false, copySyncedAfterPlacing = false, folderSyncedAfter = false;
        kivo::setSyncObserver([&](kivo::SyncKind kind, const std::string& path) {
            const std::string p = normal(path);
            if (kind == kivo::SyncKind::File && fs::path(p).filename() == fs::path(c.file).filename() &&
                p != normal(placed)) {
                copySynced = true;
                copySyncedAfterPlacing = copySyncedAfterPlacing || contentOf(placed) == wanted;
            }
            if (kind == kivo::SyncKind::Folder && p == normal(data + c.folder))
                folderSyncedAfter = folderSyncedAfter || contentOf(placed) == wanted;
        });
        EXPECT_TRUE(cache.restore(c.type, nullptr));
        kivo::setSyncObserver(nullptr);
        EXPECT_EQ(contentOf(placed), wanted);
        EXPECT_TRUE(copySynced) << c.file;
        EXPECT_FALSE(copySyncedAfterPlacing) << c.file;
        EXPECT_TRUE(folderSyncedAfter) << c.file;
    }
}

// Restore "all" moves what the backup holds: every folder that gained a name is flushed after it.
TEST_F(CacheTest, RestoreAllSyncsEveryFolderThatGainedAName)
{
    plant(data, current);
    plant(bak, saved);
    std::vector<std::string> synced;
    kivo::setSyncObserver([&](kivo::SyncKind kind, const std::string& path) {
        if (kind == kivo::SyncKind::Folder)
            synced.push_back(normal(path));
    });
    EXPECT_TRUE(cache.restore(0, nullptr));
    kivo::setSyncObserver(nullptr);
    for (const char* folder : {"", "mainframe", "mainframe/account/123", "imgroup/100/smiles"}) {
        const std::string want = normal(data + folder);
        EXPECT_TRUE(std::find(synced.begin(), synced.end(), want) != synced.end()) << want;
    }
}

TEST_F(CacheTest, RestoreWithoutBackupOrOfAnUnknownTypeFails)
{
    EXPECT_FALSE(cache.restore(0, &prompts));
    plant(data, current);
    EXPECT_FALSE(cache.restore(1, &prompts));
    EXPECT_EQ(prompts.infos,
              (QStringList{"backup files not exist!", "You have restored your files already"}));
    plant(bak, saved);
    EXPECT_FALSE(cache.restore(3, &prompts));
    EXPECT_EQ(snapshot(data), current);
    EXPECT_EQ(snapshot(bak), saved);
}

TEST_F(CacheTest, DeletesRemoveTheirFolderOrSayItIsGone)
{
    plant(data, current);
    plant(bak, saved);
    EXPECT_TRUE(cache.cleanup(&prompts));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(snapshot(bak), saved);
    EXPECT_FALSE(cache.cleanup(&prompts));
    EXPECT_TRUE(cache.cleanBackup(&prompts));
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_FALSE(cache.cleanBackup(&prompts));
    EXPECT_EQ(prompts.infos,
              (QStringList{"Your have cleaned files already!",
                           "Your have cleaned files already or backup folder does not exist!"}));
}

// ---- Killed at random moments ----

struct KillCase
{
    const char* name;
    std::function<void(CacheManager&)> op;
    // Checked after every kill with the trees before the operation and after it.
    std::function<void(const Tree& data0, const Tree& bak0, const Tree& data, const Tree& bak)> check;
};

// Restore "all": each file of the backup is whole in the data folder or still in the backup, and
// each file only the data folder had is untouched.
void nothingLost(const Tree& data0, const Tree& bak0, const Tree& data, const Tree& bak)
{
    for (const auto& [path, content] : bak0) {
        const bool kept =
            (data.count(path) && data.at(path) == content) || (bak.count(path) && bak.at(path) == content);
        ASSERT_TRUE(kept) << path;
    }
    for (const auto& [path, content] : data0) {
        if (!bak0.count(path)) {
            ASSERT_TRUE(data.count(path) && data.at(path) == content) << path;
        }
    }
}

// Each operation killed with SIGKILL at random moments, a few hundred times: no file is ever lost,
// and another run finishes what the killed one began. The operations run side by side, each in a
// process and a folder of its own; a worker's failures are printed by the worker, and its exit
// status says whether it had any.
TEST_F(CacheTest, KilledOperationsNeverLoseAFile)
{
    constexpr int kIterations = 200;
    // More files make the operations long enough to be hit in the middle.
    Tree bigCurrent = current, bigSaved = saved;
    for (int i = 0; i < 2; ++i) {
        bigCurrent["imgroup/" + std::to_string(100 + i % 4) + "/smiles/f" + std::to_string(i)] =
            "c" + std::to_string(i);
        bigSaved["imgroup/" + std::to_string(100 + i % 6) + "/smiles/f" + std::to_string(i)] =
            "s" + std::to_string(i);
        bigCurrent["mainframe/account/123/f" + std::to_string(i)] = "c" + std::to_string(i);
        bigSaved["mainframe/account/" + std::to_string(i % 3) + "/f" + std::to_string(i)] =
            "s" + std::to_string(i);
        bigSaved["cache/f" + std::to_string(i)] = "s" + std::to_string(i);
    }
    auto whole = [](const Tree& tree0, const Tree& tree) { return tree.empty() || tree == tree0; };
    const KillCase cases[] = {
        {"backup", [](CacheManager& c) { c.backup(nullptr); },
         [&](const Tree& d0, const Tree&, const Tree& d, const Tree& b) {
             ASSERT_TRUE(d == d0 || (d.empty() && b == d0));
         }},
        {"restore all", [](CacheManager& c) { c.restore(0, nullptr); }, nothingLost},
        {"restore account", [](CacheManager& c) { c.restore(1, nullptr); },
         [&](const Tree& d0, const Tree& b0, const Tree& d, const Tree& b) {
             ASSERT_EQ(b, b0);
             ASSERT_EQ(subtree(d, "mainframe/account", false), subtree(d0, "mainframe/account", false));
             const Tree accounts = subtree(d, "mainframe/account/", true);
             ASSERT_TRUE(accounts.empty() || accounts == subtree(d0, "mainframe/account/", true) ||
                         accounts == subtree(b0, "mainframe/account/", true));
         }},
        {"restore smiles", [](CacheManager& c) { c.restore(2, nullptr); },
         [&](const Tree& d0, const Tree& b0, const Tree& d, const Tree& b) {
             ASSERT_EQ(b, b0);
             ASSERT_EQ(subtree(d, "imgroup/", false), subtree(d0, "imgroup/", false));
             for (int g = 100; g < 106; ++g) {
                 const std::string smiles = "imgroup/" + std::to_string(g) + "/smiles/";
                 const Tree now = subtree(d, smiles, true);
                 ASSERT_TRUE(now.empty() || now == subtree(d0, smiles, true) ||
                             now == subtree(b0, smiles, true))
                     << smiles;
             }
         }},
        {"delete", [](CacheManager& c) { c.cleanup(nullptr); },
         [&](const Tree& d0, const Tree& b0, const Tree& d, const Tree& b) {
             ASSERT_EQ(b, b0);
             ASSERT_TRUE(whole(d0, d));
         }},
        {"delete backup", [](CacheManager& c) { c.cleanBackup(nullptr); },
         [&](const Tree& d0, const Tree& b0, const Tree& d, const Tree& b) {
             ASSERT_EQ(d, d0);
             ASSERT_TRUE(whole(b0, b));
         }},
    };
    const kivo::test::NoDiskFlush noFlush;

    const auto killLoop = [&](const KillCase& k, int n) {
        CacheManager cache(machine.path("worker" + std::to_string(n) + "/"));
        const std::string data = cache.dataDir(), bak = cache.backupDir();
        std::mt19937 rng(1213 + n);
        auto reset = [&] {
            fs::remove_all(cache.makerDir());
            plant(data, bigCurrent);
            plant(bak, bigSaved);
        };
        reset();
        const long span = kivo::test::measureMicros([&] { k.op(cache); }) * 3 / 2;
        const Tree dataDone = snapshot(data), bakDone = snapshot(bak);
        for (int i = 0; i < kIterations; ++i) {
            reset();
            const Tree d0 = snapshot(data), b0 = snapshot(bak);
            kivo::test::runAndKill([&] { k.op(cache); }, rng, span);
            const Tree d = snapshot(data), b = snapshot(bak);
            ASSERT_NO_FATAL_FAILURE(k.check(d0, b0, d, b)) << k.name << ", iteration " << i;
            k.op(cache);
            ASSERT_EQ(snapshot(data), dataDone) << k.name << ", after the rerun, iteration " << i;
            ASSERT_EQ(snapshot(bak), bakDone) << k.name << ", after the rerun, iteration " << i;
        }
    };
    std::vector<pid_t> workers;
    for (int n = 0; n < int(std::size(cases)); ++n) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            killLoop(cases[n], n);
            std::fflush(stdout);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        workers.push_back(pid);
    }
    for (int n = 0; n < int(workers.size()); ++n) {
        int status = 0;
        while (::waitpid(workers[n], &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cases[n].name;
    }
}

} // namespace
