#pragma once
// Minidumps of running processes: a file in the published minidump ("MDMP") format that crash
// tools and debuggers (lldb among them) open, written for a process of this machine. The Linux
// side lives in posix/minidump_posix.cpp (ptrace and /proc).
#include "platform/os/process.h"

#include <string>

namespace kivo {

// Dump types by index, as MINIDUMP_TYPE flags; the index picks what memory the dump carries:
//   3 "mini": thread stacks and the writable data of the modules;
//   4 "full": all readable private and anonymous memory the process has touched (pages never
//     touched read as zeros and are left out, as is reserved address space over 64 GiB);
//   0, 1, 5, 6 hold full memory too; 2 and 7 hold the thread stacks only.
constexpr int kMiniDumpTypeCount = 8;
unsigned miniDumpTypeFlags(int typeIndex); // 0 for an index outside 0-7

// Writes a minidump of process pid into file (a new file, 0600, replacing what stood at the name
// without writing through it). Fails without touching any file when the type index is not 0-7,
// the file name is empty or pid is negative (-1 is 0xFFFFFFFF). Otherwise the file is created
// first; when the process cannot be opened or traced (gone, another machine's, EPERM) or the dump
// breaks off (the process ended half-way), the result is false and an empty file stays. Every
// thread of the target is stopped only while the dump is taken and is left running as before,
// also on failure. error, when given, receives a short reason on failure.
bool writeMiniDump(const std::string& file, int pid, int typeIndex, std::string* error = nullptr);
// The same for the process listed as `who`: refused, without creating the file, when the pid now
// belongs to another process (a reused pid), and discarded (an empty file stays) when the process
// ended while it was dumped, as its pid could have been reused meanwhile.
bool writeMiniDump(const std::string& file, const proc::ProcessIdentity& who, int typeIndex,
                   std::string* error = nullptr);

} // namespace kivo
