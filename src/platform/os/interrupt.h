#pragma once
// Ctrl-C for a program with an event loop: the interrupt and termination requests are only
// recorded where they arrive (on Linux a signal handler writes a byte into a pipe, the one thing
// it may safely do), and the loop watches the ready handle like any other and decides what a
// request means.
#include "platform/os/handle.h"

#include <memory>

namespace kivo::os {

class InterruptPipe
{
public:
    // Catches the interrupt and termination requests (SIGINT, SIGTERM) from now on; readyHandle()
    // is not valid when that could not be set up.
    InterruptPipe();
    // Gives the requests their default behaviour back.
    ~InterruptPipe();
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;

    // Ready while requests wait to be taken.
    NativeHandle readyHandle() const;
    // Takes the requests written so far: how many there were (0 when none).
    int take();
    // From now on a further request ends the program as the signal does by default.
    static void restoreDefault();

    struct Impl; // the backend's: where the requests are recorded

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kivo::os
