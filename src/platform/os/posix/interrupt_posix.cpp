/*
 * Turns SIGINT and SIGTERM into bytes on a non-blocking pipe. The read end is offered as a handle
 * to wait on, and take counts and drains the pending bytes.
 */
#include "platform/os/interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kivo::os {

namespace {

// One pipe per process: the handler cannot take an argument.
volatile sig_atomic_t g_writeFd = -1;

void onSignal(int signal)
{
    // errno is saved and restored, so the interrupted code never sees the handler's write change
    // it.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    if (g_writeFd >= 0) {
        // Non-blocking: a full pipe already holds more requests than anyone will read.
        [[maybe_unused]] const ssize_t n = ::write(g_writeFd, &byte, 1);
    }
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes slow calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

struct InterruptPipe::Impl
{
    int read = -1;
};

InterruptPipe::InterruptPipe() : m_impl(std::make_unique<Impl>())
{
    int fds[2];
    // Only the first instance owns the pipe; another one built while it lives stays inert, with no
    // handle.
    if (g_writeFd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_impl->read = fds[0];
    g_writeFd = fds[1];
    setHandler(onSignal);
}

InterruptPipe::~InterruptPipe()
{
    if (m_impl->read < 0)
        return;
    // The handler is restored first, so no signal writes to the descriptor while it closes.
    restoreDefault();
    ::close(g_writeFd);
    g_writeFd = -1;
    ::close(m_impl->read);
}

NativeHandle InterruptPipe::readyHandle() const
{
    return m_impl->read < 0 ? NativeHandle() : NativeHandle::fromNative(m_impl->read);
}

int InterruptPipe::take()
{
    if (m_impl->read < 0)
        return 0;
    int count = 0;
    char buffer[64];
    ssize_t n;
    // Drains until the non-blocking read would block; each byte is one signal received.
    while ((n = ::read(m_impl->read, buffer, sizeof buffer)) > 0)
        count += static_cast<int>(n);
    return count;
}

void InterruptPipe::restoreDefault()
{
    setHandler(SIG_DFL);
}

} // namespace kivo::os
