#pragma once
// Closing the running clients before a one-key repair: each "Kivo.exe" (exact case) is asked to
// close through its main window, gets a moment to do so, and is then terminated.
#include <atomic>
#include <cstdint>

namespace kivo::repair {

// The client's private "close" message (WM_APP + 0x259).
inline constexpr std::uint32_t kCloseClientMessage = 0x8259;
// How long a client may take to close after the message.
inline constexpr std::uint32_t kCloseWaitMs = 500;

// Returns how many clients were found. The wait runs on kivo::clock(); stop (when given) cuts it
// short.
int closeClients(const std::atomic<bool>* stop = nullptr);

} // namespace kivo::repair
