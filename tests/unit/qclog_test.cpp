#include "platform/qclog.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <string>

TEST(QcLogLine, Layout)
{
    std::string line = CQcLog::formatLine(2026, 1, 2, 3, 4, 5, 6, 4, 1234, "hello", nullptr, 16, nullptr);
    EXPECT_EQ(line, "2026-01-02 03:04:05 006 Pid =     4, Tid =  1234 ---- hello (func: Null, line: 16, file: Null)\r\n");
}
