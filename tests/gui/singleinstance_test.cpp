// One window per executable and user: the lock and socket are named after the effective user, so
// a root run and a user's run never refuse each other, and a second claim of the same user finds
// the first and can ask it to show its window.
#include "app/singleinstance.h"
#include "platform/os/environment.h"
#include "platform/os/privatefiles.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using kivo::SingleInstance;

namespace {

QString privateFolder()
{
    const std::string dir = kivo::test::makeScratchDir("instance");
    ::chmod(dir.c_str(), 0700);
    return QString::fromStdString(dir);
}

} // namespace

TEST(SingleInstance, NamesCarryTheEffectiveUserAndADigestOfTheKey)
{
    const QString root = SingleInstance::nameFor("/usr/bin/kivodiagnose", 0);
    const QString user = SingleInstance::nameFor("/usr/bin/kivodiagnose", 1000);
    EXPECT_TRUE(root.startsWith("instance-0-")) << root.toStdString();
    EXPECT_TRUE(user.startsWith("instance-1000-")) << user.toStdString();
    EXPECT_EQ(root.mid(11), user.mid(14)) << "the same program, the same digest";
    EXPECT_EQ(root.size(), 11 + 12) << "short enough for a socket path in a long TMPDIR";
    EXPECT_NE(SingleInstance::nameFor("/opt/kd/kivodiagnose", 0), root);
    EXPECT_EQ(SingleInstance::nameFor("/usr/bin/kivodiagnose", 0), root);
    EXPECT_FALSE(root.contains('/'));

    SingleInstance instance("/usr/bin/kivodiagnose", "/run/x/");
    EXPECT_EQ(instance.lockPath(),
              "/run/x/" + SingleInstance::nameFor("/usr/bin/kivodiagnose", kivo::os::effectiveUserId()) +
                  ".lock");
}

TEST(SingleInstance, SecondClaimIsRefusedAndReachesTheFirst)
{
    const QString folder = privateFolder();
    SingleInstance first("/some/kivodiagnose", folder);
    ASSERT_TRUE(first.claim());
    EXPECT_EQ(QFileInfo(first.lockPath()).permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo::exists(first.socketPath()));
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    SingleInstance second("/some/kivodiagnose", folder);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.activateFirst());
    EXPECT_TRUE(activated.wait(10000));

    // Another program in the same folder is not refused.
    SingleInstance other("/other/kivodiagnose", folder);
    EXPECT_TRUE(other.claim());
}

// A long TMPDIR makes the folder's path too long for a socket address; the second start still
// reaches the first.
TEST(SingleInstance, ALongFolderPathStillReachesTheFirst)
{
    QString folder = privateFolder() + QString(120, 'd') + "/";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_GT(QFile::encodeName(folder).size(), 108);
    SingleInstance first("/some/kivodiagnose", folder);
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(QFileInfo::exists(first.socketPath()));
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    SingleInstance second("/some/kivodiagnose", folder);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.activateFirst());
    EXPECT_TRUE(activated.wait(10000));
}

// A lock left by an instance that is gone, whatever it holds, and another user's lock in the same
// folder (a root run's beside a user's) never refuse a start.
TEST(SingleInstance, LeftOverAndOtherUsersLocksDoNotRefuse)
{
    const QString folder = privateFolder();
    const QString key = "/some/kivodiagnose";
    const unsigned me = kivo::os::effectiveUserId();
    QFile leftover(folder + SingleInstance::nameFor(key, me) + ".lock");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("99999\n");
    leftover.close();
    const QString otherUser = folder + SingleInstance::nameFor(key, me + 1) + ".lock";
    // Held the way that user's instance holds it.
    const int held = kivo::os::tryLockFile(QFile::encodeName(otherUser).toStdString());
    ASSERT_GE(held, 0);

    SingleInstance instance(key, folder);
    EXPECT_TRUE(instance.claim()) << "a dead instance's lock is free";
    kivo::os::closeFile(held);
}
