// Processes, windows, signals and the machine's hardware: none can be seen or reached.
#include "nullos.h"

#include "platform/os/display.h"
#include "platform/os/handle.h"
#include "platform/os/icmp.h"
#include "platform/os/interrupt.h"
#include "platform/os/minidump.h"
#include "platform/os/process.h"
#include "platform/os/spawn.h"
#include "platform/os/sysinfo.h"
#include "platform/os/windowstation.h"

#include <mutex>

namespace kivo::proc {

using nullos::fail;

// ProcessHandle::Impl holds nothing, because no handle built here ever refers to a live process.
struct ProcessHandle::Impl
{
};
ProcessHandle::ProcessHandle() = default;
ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ProcessHandle::~ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
// Both open overloads report through nullos::fail and give an empty optional, so the kill loop in
// SimMachine's destructor never reaches terminate or wait.
std::optional<ProcessHandle> ProcessHandle::open(int)
{
    return fail(std::optional<ProcessHandle>());
}
std::optional<ProcessHandle> ProcessHandle::open(const ProcessIdentity&)
{
    return fail(std::optional<ProcessHandle>());
}
// Always false, so SimClient's destructor skips its terminate and wait calls on such a handle.
bool ProcessHandle::isValid() const
{
    return false;
}
// pid and exitCode give fixed answers without calling fail, since reading them is not itself a
// failed operation.
int ProcessHandle::pid() const
{
    return 0;
}
// Never Exited, so runSim in simclient.h turns every run into -1.
WaitResult ProcessHandle::wait(int) const
{
    return fail(WaitResult::Failed);
}
bool ProcessHandle::terminate(unsigned) const
{
    return fail(false);
}
// Both output arguments are left as the caller passed them; read them only after a true result.
bool ProcessHandle::times(std::uint64_t&, std::uint64_t&) const
{
    return fail(false);
}
int ProcessHandle::exitCode() const
{
    return -1;
}
std::optional<ProcessHandle> startProcess(const std::string&, const std::vector<std::string>&,
                                          const spawn::ChildSetup&)
{
    return fail(std::optional<ProcessHandle>());
}
std::optional<ProcessRecord> readProcessRecord(int)
{
    return fail(std::optional<ProcessRecord>());
}
bool isSameProcess(const ProcessIdentity&)
{
    return fail(false);
}
// The empty optional ends the first round of SimMachine's destructor loop at once.
std::optional<std::vector<ProcessEntry>> processSnapshot()
{
    return fail(std::optional<std::vector<ProcessEntry>>());
}
std::optional<std::vector<ProcessEntry>> processSnapshotOfUser(unsigned)
{
    return fail(std::optional<std::vector<ProcessEntry>>());
}
bool terminateProcess(int, unsigned)
{
    return fail(false);
}
bool terminateProcess(const ProcessIdentity&)
{
    return fail(false);
}

} // namespace kivo::proc

namespace kivo::spawn {

// -1 is the failure value callers of startChild test for.
int startChild(const std::string&, const std::vector<std::string>&, const ChildSetup&)
{
    return nullos::fail(-1);
}

} // namespace kivo::spawn

namespace kivo {

// Both overloads hand the caller's error pointer to nullos::failWith and return its result as is.
bool writeMiniDump(const std::string&, int, int, std::string* error)
{
    return nullos::failWith(error);
}
bool writeMiniDump(const std::string&, const proc::ProcessIdentity&, int, std::string* error)
{
    return nullos::failWith(error);
}

} // namespace kivo

namespace kivo::os {

// Empty, yet the constructor still allocates it, so m_impl is not null for a constructed pipe.
struct InterruptPipe::Impl
{
};
InterruptPipe::InterruptPipe() : m_impl(std::make_unique<Impl>()) {}
InterruptPipe::~InterruptPipe() = default;
// readyHandle, take and restoreDefault answer with empty, zero or nothing without calling fail.
NativeHandle InterruptPipe::readyHandle() const
{
    return {};
}
int InterruptPipe::take()
{
    return 0;
}
void InterruptPipe::restoreDefault() {}

int waitForReady(const std::vector<NativeHandle>&, int)
{
    return nullos::fail(-1);
}

std::string windowStationDir()
{
    return {};
}

} // namespace kivo::os

namespace kivo::ws {

using nullos::fail;

// className returns a reference into m_impl, so it needs an Endpoint built from a non-null Impl;
// create below never makes one.
struct Endpoint::Impl
{
    std::string className;
};
Endpoint::Endpoint(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Endpoint::~Endpoint() = default;
Endpoint::Endpoint(Endpoint&&) noexcept = default;
Endpoint& Endpoint::operator=(Endpoint&&) noexcept = default;
// Both create overloads fail with a null pointer, whatever name or attributes are given.
std::unique_ptr<Endpoint> Endpoint::create(const std::string&)
{
    return fail(std::unique_ptr<Endpoint>());
}
std::unique_ptr<Endpoint> Endpoint::create(const std::string&, const WindowAttributes&)
{
    return fail(std::unique_ptr<Endpoint>());
}
bool Endpoint::setVisible(bool)
{
    return fail(false);
}
// handle, readyHandle, dispatch and pendingConnections return zero or empty values and do not go
// through fail.
WindowHandle Endpoint::handle() const
{
    return 0;
}
const std::string& Endpoint::className() const
{
    return m_impl->className;
}
os::NativeHandle Endpoint::readyHandle() const
{
    return {};
}
int Endpoint::dispatch(const MessageHandler&)
{
    return 0;
}
std::size_t Endpoint::pendingConnections() const
{
    return 0;
}
std::vector<WindowInfo> enumWindows()
{
    return fail(std::vector<WindowInfo>());
}
std::vector<WindowInfo> enumChildWindows(WindowHandle)
{
    return fail(std::vector<WindowInfo>());
}
WindowHandle findWindow(const std::string&)
{
    return fail(WindowHandle{0});
}
std::optional<WindowInfo> windowInfo(WindowHandle)
{
    return fail(std::optional<WindowInfo>());
}
int windowProcessId(WindowHandle)
{
    return fail(0);
}
// Both overloads return 0 through fail and leave the result out-pointer untouched; the overload
// taking a callback never calls it.
std::uintptr_t sendMessageTimeout(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t, unsigned,
                                  std::int64_t*)
{
    return fail(std::uintptr_t{0});
}
std::uintptr_t sendMessageTimeout(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t, unsigned,
                                  const std::function<bool()>&, std::int64_t*)
{
    return fail(std::uintptr_t{0});
}
bool postMessage(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t)
{
    return fail(false);
}
bool postThreadMessage(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t)
{
    return fail(false);
}
std::uintptr_t sendCopyData(WindowHandle, WindowHandle, std::int64_t, const std::string&, unsigned,
                            std::int64_t*)
{
    return fail(std::uintptr_t{0});
}

} // namespace kivo::ws

namespace kivo::sysinfo {

// Only hostIs64Bit reports a failure; cpuidBrand and totalRamBytes return empty or zero quietly.
bool hostIs64Bit()
{
    return nullos::fail(false);
}
std::string cpuidBrand()
{
    return {};
}
std::uint64_t totalRamBytes()
{
    return 0;
}
unsigned machineProcessorCount()
{
    return 1; // the least the interface promises
}

} // namespace kivo::sysinfo

namespace kivo::display {

// All four return empty values without fail, so callers see no devices and no paths rather than an
// error.
std::string machineDevicesRoot()
{
    return {};
}
std::vector<PciDevice> graphicsCards(const std::string&)
{
    return {};
}
std::vector<PciDevice> pciDisplayDevices(const std::string&)
{
    return {};
}
std::string defaultPciIdsPath()
{
    return {};
}

} // namespace kivo::display

namespace kivo::icmp {

namespace {

// Guards g_program; setPingProgram and pingProgram take it for every access.
std::mutex g_programMutex;
std::string g_program = "ping";

} // namespace

struct Pinger::Impl
{
    // The note is fixed when the Pinger is built and stays the same for its lifetime.
    std::string note = std::string("no way to send ICMP echo requests: ") + nullos::kNotSupported;
};
Pinger::Pinger() : m_impl(std::make_unique<Impl>()) {}
// The requested Way is ignored; way() reports Way::None for every Pinger.
Pinger::Pinger(Way) : m_impl(std::make_unique<Impl>()) {}
Pinger::~Pinger() = default;
Way Pinger::way() const
{
    return Way::None;
}
const std::string& Pinger::note() const
{
    return m_impl->note;
}
bool Pinger::echo(const std::string&, unsigned, const std::function<bool()>&)
{
    return nullos::fail(false);
}
void setPingProgram(const std::string& program)
{
    std::lock_guard lock(g_programMutex);
    // An empty argument restores the default, e.g. setPingProgram("") stores "ping", so
    // pingProgram never returns an empty string.
    g_program = program.empty() ? "ping" : program;
}
std::string pingProgram()
{
    std::lock_guard lock(g_programMutex);
    // Returns a copy taken under the lock, so a later setPingProgram does not change a value
    // already handed out.
    return g_program;
}
std::optional<std::string> resolveIPv4(const std::string&)
{
    return nullos::fail(std::optional<std::string>());
}

} // namespace kivo::icmp
