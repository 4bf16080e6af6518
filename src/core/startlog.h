#pragma once
// The diagnostic log of one run of either program (window or command line).

namespace kivo {

// Places the log where this install can write it, then writes "start..." and, when the program's
// folder cannot be written, one line naming the places that moved. Call first in main(), before
// anything is logged.
void startDiagnosticLog();

} // namespace kivo
