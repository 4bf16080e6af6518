// The start and end protocol of a task group, proven with test workers on a test tab.
#include "core/tasks.h"
#include "object.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// A worker whose task reports the thread it ran on, an intermediate line and a final line.
class EchoWorker : public CommonBase
{
    Q_OBJECT
public:
    // Written by the worker's thread, read by the test's.
    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<bool> done{false};
    QSemaphore* waitFor = nullptr; // blocks the task until released (concurrency test)
    QSemaphore* releaseOther = nullptr;
    std::atomic<bool> sawOther{false};
    std::atomic<bool> loopUntilInterrupted{false};
    std::atomic<bool>* interruptedOut = nullptr; // outlives the worker
    QString name;

public slots:
    void execute() override
    {
        ranOn = QThread::currentThread();
        emit sig(name + QStringLiteral(" working"));
        if (releaseOther)
            releaseOther->release();
        if (waitFor)
            sawOther = waitFor->tryAcquire(1, 10000);
        while (loopUntilInterrupted && !kivo::taskInterrupted())
            QThread::msleep(5);
        if (interruptedOut)
            *interruptedOut = kivo::taskInterrupted();
        done = true;
        emit sigFinish();
        emit sig(name + QStringLiteral(" result"));
    }
};

// A tab with one button per group; records what reaches it, in order.
class TestTab : public QWidget
{
    Q_OBJECT
public:
    EchoWorker workerA, workerB;
    QPushButton buttonA{QStringLiteral("A")}, buttonB{QStringLiteral("B")};
    QStringList events;
    int running = 0;
    // Threads after the workers: they stop first when the tab goes.
    kivo::TaskThread threadA, threadB;

    TestTab()
    {
        workerA.name = QStringLiteral("A");
        workerB.name = QStringLiteral("B");
        connect(&buttonA, &QPushButton::clicked, this, [this] { start(workerA, buttonA, threadA); });
        connect(&buttonB, &QPushButton::clicked, this, [this] { start(workerB, buttonB, threadB); });
    }

    void start(EchoWorker& w, QPushButton& b, QThread& t)
    {
        ++running;
        b.setEnabled(false);
        kivo::startTask(this, &w, &t, &CommonBase::execute);
    }

public slots:
    void showResult(const QString& text)
    {
        events << text + (buttonA.isEnabled() ? QStringLiteral(" [A on]") : QStringLiteral(" [A off]"));
    }
    void finishTask()
    {
        for (auto* pair : {&workerA, &workerB}) {
            if (pair->done && running > 0) {
                pair->done = false;
                --running;
                (pair == &workerA ? buttonA : buttonB).setEnabled(true);
                events << QStringLiteral("finish ") + pair->name;
            }
        }
    }
};

} // namespace

TEST(TaskEngine, TaskRunsOnItsThreadAndItsResultFollowsTheFinish)
{
    TestTab tab;
    QTest::mouseClick(&tab.buttonA, Qt::LeftButton);
    EXPECT_FALSE(tab.buttonA.isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.events.size() == 3; }, 10000));
    EXPECT_EQ(tab.workerA.ranOn.load(), &tab.threadA);
    EXPECT_NE(tab.workerA.ranOn.load(), QThread::currentThread());
    EXPECT_EQ(tab.events, (QStringList{"A working [A off]", "finish A", "A result [A on]"}));
    EXPECT_TRUE(tab.buttonA.isEnabled());
    EXPECT_EQ(tab.running, 0);
}

TEST(TaskEngine, SecondStartDoesNotDoubleTheConnections)
{
    TestTab tab;
    QTest::mouseClick(&tab.buttonA, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.buttonA.isEnabled() && tab.events.size() == 3; }, 10000));
    tab.events.clear();
    QTest::mouseClick(&tab.buttonA, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.events.size() >= 3; }, 10000));
    // Each delivery, doubled or not, was posted when the worker emitted, all before the last one
    // arrived: whatever is still queued is handled now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tab.events, (QStringList{"A working [A off]", "finish A", "A result [A on]"}));
}

TEST(TaskEngine, TwoGroupsRunAtTheSameTime)
{
    TestTab tab;
    QSemaphore bStarted;
    tab.workerA.waitFor = &bStarted; // A cannot end before B has begun
    tab.workerB.releaseOther = &bStarted;
    QTest::mouseClick(&tab.buttonA, Qt::LeftButton);
    QTest::mouseClick(&tab.buttonB, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.buttonA.isEnabled() && tab.buttonB.isEnabled(); }, 15000));
    EXPECT_TRUE(tab.workerA.sawOther);
    EXPECT_NE(tab.workerA.ranOn.load(), tab.workerB.ranOn.load());
    EXPECT_TRUE(tab.events.contains("finish A"));
    EXPECT_TRUE(tab.events.contains("finish B"));
}

TEST(TaskEngine, DestroyingTheTabStopsARunningTask)
{
    std::atomic<bool> interrupted{false};
    auto tab = std::make_unique<TestTab>();
    tab->workerA.loopUntilInterrupted = true;
    tab->workerA.interruptedOut = &interrupted;
    QTest::mouseClick(&tab->buttonA, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->workerA.ranOn != nullptr; }, 10000));
    EXPECT_FALSE(interrupted);
    tab.reset(); // returns only once the task saw the request and its thread ended
    EXPECT_TRUE(interrupted);
}

#include "taskengine_test.moc"
