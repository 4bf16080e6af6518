#pragma once
// The window station's records on Linux: the frame a sender writes to a window's socket, the reply
// it reads back, and the info record beside each socket. Shared by both sides; the backend's own
// tests read them too.
#include "platform/os/windowstation.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::ws {

constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kReplySize = 16;

struct FrameHeader
{
    bool expectsReply = false;
    std::uint32_t msg = 0;
    WindowHandle senderWindow = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::uint32_t payloadSize = 0;
};

std::string encodeHeader(const FrameHeader& header);
// False for a wrong magic or version, or a payload size over kMaxPayload.
bool decodeHeader(const char* data, std::size_t size, FrameHeader& header);
std::string encodeReply(std::int64_t result);
bool decodeReply(const char* data, std::size_t size, std::int64_t& result);

// The info record's text and its parser (bounded; false when a field is missing or malformed).
std::string encodeInfo(int pid, unsigned long long startTime, const std::string& className);
bool decodeInfo(const std::string& text, int& pid, unsigned long long& startTime, std::string& className);
// The optional lines of a record (title, parent, id, visibility); unknown or malformed ones are
// left at their defaults.
std::string encodeAttributes(const WindowAttributes& attributes);
WindowAttributes decodeAttributes(const std::string& text);

} // namespace kivo::ws
