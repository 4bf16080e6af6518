#pragma once
// The start and end protocol shared by every button handler of both tabs, and the thread a task
// group runs on.
#include "object.h"

#include <QThread>

namespace kivo {

// A group's thread. It keeps its event loop between tasks; when its owner goes away it asks a
// running task to stop (long loops look at isInterruptionRequested()), ends the loop and waits,
// so the program exits cleanly while tasks run.
class TaskThread : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;
    ~TaskThread() override
    {
        requestInterruption();
        quit();
        wait();
    }
};

// True when the current task should give up early (its thread is being shut down).
inline bool taskInterrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// Connects the worker's result and finish signals to the tab (unique, so a second start does not
// double them), moves the worker to its thread on the first start, starts the thread and posts
// the task slot to it through a Dummy.
template <class Tab, class Worker> void connectWorker(Tab* tab, Worker* worker)
{
    QObject::connect(worker, &Worker::sig, tab, &Tab::showResult, Qt::UniqueConnection);
    QObject::connect(worker, &Worker::sigFinish, tab, &Tab::finishTask, Qt::UniqueConnection);
}

template <class Worker, class Owner> void runOnThread(Worker* worker, QThread* thread, void (Owner::*slot)())
{
    Dummy dummy;
    if (worker->thread() != thread)
        worker->moveToThread(thread);
    QObject::connect(&dummy, &Dummy::sig, static_cast<Owner*>(worker), slot, Qt::UniqueConnection);
    thread->start();
    dummy.emitsig();
}

template <class Worker, class Owner>
void runOnThread(Worker* worker, QThread* thread, void (Owner::*slot)(const QString&), const QString& arg)
{
    Dummy dummy;
    if (worker->thread() != thread)
        worker->moveToThread(thread);
    QObject::connect(&dummy, &Dummy::sigString, static_cast<Owner*>(worker), slot, Qt::UniqueConnection);
    thread->start();
    dummy.emitsigString(arg);
}

template <class Tab, class Worker, class Owner>
void startTask(Tab* tab, Worker* worker, QThread* thread, void (Owner::*slot)())
{
    connectWorker(tab, worker);
    runOnThread(worker, thread, slot);
}

} // namespace kivo
