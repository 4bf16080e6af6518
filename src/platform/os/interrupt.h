#pragma once
// Ctrl-C for a program with an event loop: the interrupt and termination signals only write a
// byte into a pipe (the one thing a signal handler may safely do), and the loop watches the
// pipe's read end like any other descriptor and decides what a request means.
namespace kivo::os {

class InterruptPipe
{
public:
    // Catches SIGINT and SIGTERM from now on; readFd() is -1 when that could not be set up.
    InterruptPipe();
    // Gives the signals their default behaviour back and closes the pipe.
    ~InterruptPipe();
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;

    int readFd() const { return m_read; }
    // Takes the requests written so far: how many there were (0 when none).
    int take();
    // From now on a further request ends the program as the signal does by default.
    static void restoreDefault();

private:
    int m_read = -1;
};

} // namespace kivo::os
