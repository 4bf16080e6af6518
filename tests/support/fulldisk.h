#pragma once
// A full disk for the length of a scope: the process may write no file beyond `bytes` (the
// file-size limit), and a write past it fails with EFBIG instead of raising SIGXFSZ. The limit is
// the whole process's: set it only while the code under test writes.
//
//   kivo::test::FullDisk full(64);
//   EXPECT_TRUE(capture.packDumps("CATCH").isEmpty());
#include <csignal>
#include <sys/resource.h>

namespace kivo::test {

class FullDisk
{
public:
    explicit FullDisk(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_old;
        small.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool active() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace kivo::test
