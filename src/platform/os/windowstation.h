#pragma once
// The window station: top-level "windows" that other processes can find and send messages to.
//
// A sent message waits for the window's answer, a posted one does not. A window reads its messages
// only when its owner asks it to (Endpoint::dispatch), so an owner whose message loop is blocked
// does not answer, as a hung window does not. (On Linux each window is a Unix-domain socket with an
// info record beside it in the machine's window-station folder, and a message is one connection
// carrying one frame: posix/wireformat.h.)
//
// Everything read from another process is bounded: frames have a fixed header and a payload cap,
// a connection must deliver its header within a short time and its whole frame within a longer
// one, and only a small number of connections is kept pending at once, fewer still per process,
// so one process holding idle connections cannot keep another's message waiting.
#include "platform/os/handle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::ws {

using WindowHandle = std::uint32_t; // 0 = no window

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_APP = 0x8000;

constexpr std::size_t kMaxPayload = 1024 * 1024; // WM_COPYDATA bytes
constexpr std::size_t kMaxClassName = 259;       // GetClassNameW's 260 characters with the NUL
constexpr int kHeaderReadTimeoutMs = 250;        // a sender must deliver its frame's header within this
constexpr int kFrameReadTimeoutMs = 2000;        // ... and its whole frame within this
constexpr std::size_t kMaxPendingConnections = 64;
constexpr std::size_t kMaxPendingPerPeer = 8; // a process's further connections push out its oldest
constexpr unsigned kPostTimeoutMs = 50;       // the most a PostMessage may take

constexpr std::size_t kMaxTitle = 259;

struct WindowInfo
{
    WindowHandle handle = 0;
    int pid = 0;
    std::string className;
    // Child controls (an installer's buttons and boxes) name their top-level window and carry a
    // control id; top-level windows have parent 0.
    WindowHandle parent = 0;
    int id = 0;
    bool visible = true;
    std::string title;
};

// What a window is besides its class: its title, and for a child control its parent, id and
// visibility.
struct WindowAttributes
{
    std::string title;
    WindowHandle parent = 0;
    int id = 0;
    bool visible = true;
};

// One received message. For WM_COPYDATA, lParam carries the COPYDATASTRUCT's dwData and payload its
// bytes; wParam is the sender's window by convention. senderPid is the connecting process as the
// kernel reports it.
struct Message
{
    std::uint32_t msg = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    WindowHandle senderWindow = 0;
    int senderPid = 0;
    bool expectsReply = false;
    std::string payload;
};

// Returns the LRESULT sent back to a waiting sender (ignored for posted messages).
using MessageHandler = std::function<std::int64_t(const Message&)>;

// A window owned by this process. Move-only; the destructor removes it from the station.
class Endpoint
{
public:
    ~Endpoint();
    Endpoint(Endpoint&&) noexcept;
    Endpoint& operator=(Endpoint&&) noexcept;

    // Creates a window of the given class in the machine's station; nullptr on failure.
    static std::unique_ptr<Endpoint> create(const std::string& className);
    static std::unique_ptr<Endpoint> create(const std::string& className, const WindowAttributes& attributes);

    // Shows or hides the window (WS_VISIBLE); false when its record could not be rewritten.
    bool setVisible(bool visible);

    WindowHandle handle() const;
    const std::string& className() const;
    // Ready whenever dispatch() has work (a new connection, data, or a pending connection's
    // deadline). Wait on it with os::waitForReady, or in an event loop (core/readynotifier.h).
    os::NativeHandle readyHandle() const;
    // Handles everything that is ready now without blocking; calls handler for each complete
    // message in arrival order. Returns the number of messages delivered.
    int dispatch(const MessageHandler& handler);
    // Connections accepted whose frame is not complete yet.
    std::size_t pendingConnections() const;

    struct Impl;

private:
    explicit Endpoint(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Top-level windows of this machine whose owner is alive; stale records of dead owners are
// removed on the way. Sorted by handle.
std::vector<WindowInfo> enumWindows();
// EnumChildWindows: the child controls of a window, sorted by handle.
std::vector<WindowInfo> enumChildWindows(WindowHandle parent);
// FindWindowW by title: the first top-level window with exactly this title; 0 when none.
WindowHandle findWindow(const std::string& title);
std::optional<WindowInfo> windowInfo(WindowHandle handle);
// GetWindowThreadProcessId: the owner's pid, 0 when there is no such window.
int windowProcessId(WindowHandle handle);

// SendMessageTimeoutW: non-zero when the window answered in time (result then holds its answer),
// 0 when it does not exist, did not answer in time or the exchange failed.
std::uintptr_t sendMessageTimeout(WindowHandle target, std::uint32_t msg, std::uint64_t wParam,
                                  std::int64_t lParam, unsigned timeoutMs, std::int64_t* result = nullptr);
// The same, giving up early (0) once abort returns true; abort is asked about every 50 ms, so a
// worker told to stop does not sit out a long time-out.
std::uintptr_t sendMessageTimeout(WindowHandle target, std::uint32_t msg, std::uint64_t wParam,
                                  std::int64_t lParam, unsigned timeoutMs, const std::function<bool()>& abort,
                                  std::int64_t* result = nullptr);
// PostMessageW: queues the message without waiting for it to be handled.
bool postMessage(WindowHandle target, std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam);
// PostThreadMessageW to the thread that owns a window: every window here belongs to its owner's
// one message loop, so the message goes into that loop through the window.
bool postThreadMessage(WindowHandle window, std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam);
// WM_COPYDATA sent from sender's window: wParam = sender, lParam = dwData, payload = the bytes.
// Payloads over kMaxPayload are refused (0).
std::uintptr_t sendCopyData(WindowHandle target, WindowHandle sender, std::int64_t dwData,
                            const std::string& payload, unsigned timeoutMs, std::int64_t* result = nullptr);

// RegisterWindowMessageW: the same name (ignoring ASCII case, as atoms do) gives the same id in
// every process, in 0xC000..0xFFFF. 0 for an empty name.
std::uint32_t registerWindowMessage(const std::string& name);

} // namespace kivo::ws
