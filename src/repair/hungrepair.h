#pragma once
// The hung repair: the system's shell-notification DLL is put out of the way, then the client's
// embedded-browser processes are killed, those of one hung client or all of them.
#include <string>
#include <vector>

namespace kivo::repair {

// The client process id of a client-list entry ("4321-Kivo:user"): the text before the five
// characters ahead of the first ":", the whole entry when there is no colon or it comes within the
// first five characters. Empty when the entry is empty or starts with its marker.
std::string hungTargetHead(const std::string& entry);

// Terminates every "kivobrowser.exe" (exact case); returns how many were terminated.
int killAllKivoBrowser();
// Terminates the "kivobrowser.exe" processes whose parent is pid; returns how many.
int killCurrentHungKivoBrowser(unsigned pid);
// The browsers of the entry's client, or all of them for an entry without a head. Always true.
bool killKivoBrowser(const std::string& entry);
// The same, returning the process ids that were terminated (empty when none was found or could
// be ended), so the repair can say what it did.
std::vector<int> endKivoBrowsers(const std::string& entry);

enum class HungRecheck { NoClient, Answers, StillHung };
// Asks the main window of the entry's client (of every client for an entry without a head) for
// an answer, as the hung check does: StillHung when any window does not answer in time.
HungRecheck recheckHung(const std::string& entry);

} // namespace kivo::repair
