// The window's start on the host with a private folder it must not use: the user is told in a
// box which folder and why, in the window's language, and the start stops; a sound folder or a
// sandbox machine starts without a box.
#include "app/privatefoldercheck.h"
#include "platform/machine/machine.h"
#include "platform/os/sandbox.h"
#include "support/sandbox.h"
#include "support/scopedenv.h"
#include "widgets/messagebox.h"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kivo::ui::MessageBoxes;

namespace {

// Runs the check against the host for one scope: the constructor sets the runtime folder, reloads
// the machine and queues one Ok answer, and the destructor clears the seam and reloads again.
struct HostRun
{
    explicit HostRun(const std::string& runtime)
    {
        // KIVO_MACHINE_ROOT is cleared so the reload below sees the host rather than a sandbox
        // machine's root.
        env.unset("KIVO_MACHINE_ROOT");
        env.set("XDG_RUNTIME_DIR", runtime);
        // The reload comes after both environment changes so the machine reads them.
        kivo::Machine::reload();
        // One Ok answers the single box a refused folder shows; a sound folder leaves it unused.
        MessageBoxes::setNextAnswers({QMessageBox::Ok});
    }
    ~HostRun()
    {
        MessageBoxes::reset();
        kivo::Machine::reload();
    }
    // The environment changes made in the constructor go through this member.
    kivo::test::ScopedEnv env;
};

// Gives the folder owner-only permissions (0700), the mode of a private runtime folder; joins such
// as runtime + "elsewhere" rely on the returned path ending in a separator.
std::string privateRuntime()
{
    const std::string dir = kivo::test::makeScratchDir("runtime");
    ::chmod(dir.c_str(), 0700);
    return dir;
}

} // namespace

TEST(PrivateFolderCheck, APlantedFolderIsRefusedInABoxThatNamesItAndWhy)
{
    // A failed load stops the test before anything is installed, so the removal at the end is
    // never needed for an uninstalled catalogue.
    QTranslator chinese;
    ASSERT_TRUE(chinese.load(QStringLiteral(":/myapp.qm")));
    QCoreApplication::installTranslator(&chinese);
    const std::string runtime = privateRuntime();
    fs::create_directory(runtime + "elsewhere");
    // The name exists but is a directory symlink to a sibling, not a folder of its own.
    fs::create_directory_symlink(runtime + "elsewhere", runtime + "kivodiagnose");
    {
        HostRun host(runtime);
        EXPECT_FALSE(kivo::app::privateFolderUsable());
        const QList<MessageBoxes::Call> calls = MessageBoxes::calls();
        ASSERT_EQ(calls.size(), 1);
        // The title must equal the catalogue's translation under the "QObject" context; the next
        // check proves it differs from the source text, so an untranslated box fails.
        EXPECT_EQ(calls[0].title, QCoreApplication::translate("QObject", "Kivo tool"));
        EXPECT_NE(calls[0].title, QStringLiteral("Kivo tool")) << "in the window's language";
        // The box names the refused folder with its trailing separator.
        EXPECT_TRUE(calls[0].text.contains(QString::fromStdString(runtime + "kivodiagnose/")))
            << calls[0].text.toStdString();
        EXPECT_TRUE(calls[0].text.contains(QStringLiteral("该名称被链接或其他类型的文件占用")))
            << calls[0].text.toStdString();
        // An empty link target proves the check created nothing through the link.
        EXPECT_TRUE(fs::is_empty(runtime + "elsewhere")) << "nothing is made through the link";
    }
    // Removed only after the block's HostRun is gone, so later tests see no catalogue.
    QCoreApplication::removeTranslator(&chinese);
}

TEST(PrivateFolderCheck, ASoundFolderOrASandboxMachineStartsWithoutABox)
{
    const std::string runtime = privateRuntime();
    {
        HostRun host(runtime);
        EXPECT_TRUE(kivo::app::privateFolderUsable());
        EXPECT_TRUE(MessageBoxes::calls().isEmpty());
        EXPECT_TRUE(fs::is_directory(runtime + "kivodiagnose"));
    }
    // fs::remove deletes only an empty directory; the plain file planted in its place makes no box
    // on a sandbox machine.
    fs::remove(runtime + "kivodiagnose");
    std::ofstream(runtime + "kivodiagnose") << "planted";
    kivo::test::SandboxMachine machine; // a sandbox keeps its temporary folder below its root
    MessageBoxes::setNextAnswers({QMessageBox::Ok});
    kivo::test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtime);
    EXPECT_TRUE(kivo::app::privateFolderUsable());
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
    MessageBoxes::reset();
}
