// The part of the minidumps that needs no OS call: what each dump type holds.
#include "platform/os/minidump.h"

namespace kivo {

namespace {

constexpr unsigned kTypeFlags[kMiniDumpTypeCount] = {0x1F67, 0x1BFF, 0x1044, 0x1145,
                                                     0x1907, 0x1826, 0xFFFF, 0};

} // namespace

unsigned miniDumpTypeFlags(int typeIndex)
{
    return typeIndex >= 0 && typeIndex < kMiniDumpTypeCount ? kTypeFlags[typeIndex] : 0;
}

} // namespace kivo
