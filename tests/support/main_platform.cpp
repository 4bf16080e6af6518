// Test entry for the platform's tests: no Qt, so each such program shows the platform stands
// without it.
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
