#pragma once
// The diagnostic log of one run of either program (window or command line).
#include <source_location>

namespace kivo {

// Places the log where this install can write it, then writes "start..." and, when the program's
// folder cannot be written, one line naming the places that moved. Call first in main(), before
// anything is logged: the "start..." line names the caller (main) and its line, as log readers
// expect of a run's first line.
void startDiagnosticLog(std::source_location where = std::source_location::current());

} // namespace kivo
