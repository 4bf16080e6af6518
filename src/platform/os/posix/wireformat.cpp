/*
 * Packs and unpacks the window station's messages: a fixed 40-byte binary frame header, a 16-byte
 * reply, and two line-based text records (the info record and the optional window attributes). The
 * binary records are copied field by field in the host's byte order. Each encoder appends its
 * fields in a fixed order that its decoder reads back at fixed offsets, so a change to one side's
 * layout must be mirrored in the other and in kHeaderSize or kReplySize. The text decoders cap
 * input at 4096 bytes and only read lines of the form key=value ended by a line feed.
 */
#include "platform/os/posix/wireformat.h"

#include "platform/base/text.h"

#include <cstring>

namespace kivo::ws {

namespace {

constexpr std::uint32_t kFrameMagic = 0x3153574Bu; // "KWS1"
constexpr std::uint32_t kReplyMagic = 0x5253574Bu; // "KWSR"
constexpr std::uint32_t kFlagReply = 1u;

// Appends the raw bytes of value; going through memcpy and a local buffer works for any field type
// whatever its alignment.
template <typename T> void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Reads a T at data + offset with no alignment requirement; the caller must already have checked
// that offset + sizeof(T) lies within the buffer.
template <typename T> T get(const char* data, std::size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

bool parseUnsigned(const std::string& text, unsigned long long& value)
{
    const auto parsed = kivo::text::parseDecimal(text);
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

} // namespace

std::string encodeHeader(const FrameHeader& header)
{
    std::string out;
    out.reserve(kHeaderSize);
    // The layout by offset is: 0 magic, 4 flags, 8 msg, 12 sender window, 16 wParam, 24 lParam, 32
    // payload size, 36 a reserved zero word. That is six 4-byte words and two 8-byte words, 40
    // bytes in all.
    put<std::uint32_t>(out, kFrameMagic);
    put<std::uint32_t>(out, header.expectsReply ? kFlagReply : 0u);
    put<std::uint32_t>(out, header.msg);
    put<std::uint32_t>(out, header.senderWindow);
    put<std::uint64_t>(out, header.wParam);
    put<std::int64_t>(out, header.lParam);
    put<std::uint32_t>(out, header.payloadSize);
    put<std::uint32_t>(out, 0u);
    return out;
}

bool decodeHeader(const char* data, std::size_t size, FrameHeader& header)
{
    if (!data || size < kHeaderSize || get<std::uint32_t>(data, 0) != kFrameMagic)
        return false;
    std::uint32_t flags = get<std::uint32_t>(data, 4);
    // A flag bit other than the reply bit, or a nonzero reserved word at offset 36, rejects the
    // frame.
    if ((flags & ~kFlagReply) != 0 || get<std::uint32_t>(data, 36) != 0)
        return false;
    header.expectsReply = (flags & kFlagReply) != 0;
    header.msg = get<std::uint32_t>(data, 8);
    header.senderWindow = get<std::uint32_t>(data, 12);
    header.wParam = get<std::uint64_t>(data, 16);
    header.lParam = get<std::int64_t>(data, 24);
    header.payloadSize = get<std::uint32_t>(data, 32);
    // The payload limit is checked last, so a false result here comes after the fields have
    // already been copied into header.
    return header.payloadSize <= kMaxPayload;
}

std::string encodeReply(std::int64_t result)
{
    std::string out;
    put<std::uint32_t>(out, kReplyMagic);
    // Reserved zero word at offset 4; decodeReply checks only the magic and reads the result at
    // offset 8.
    put<std::uint32_t>(out, 0u);
    put<std::int64_t>(out, result);
    return out;
}

bool decodeReply(const char* data, std::size_t size, std::int64_t& result)
{
    if (!data || size < kReplySize || get<std::uint32_t>(data, 0) != kReplyMagic)
        return false;
    result = get<std::int64_t>(data, 8);
    return true;
}

std::string encodeInfo(int pid, unsigned long long startTime, const std::string& className)
{
    return "pid=" + std::to_string(pid) + "\nstart=" + std::to_string(startTime) + "\nclass=" + className +
           "\n";
}

bool decodeInfo(const std::string& text, int& pid, unsigned long long& startTime, std::string& className)
{
    if (text.size() > 4096)
        return false;
    bool havePid = false, haveStart = false, haveClass = false;
    std::size_t pos = 0;
    // Unknown keys are skipped, and a repeated key overwrites the earlier value. For example,
    // "pid=42\nstart=9\nclass=app\n" yields pid 42, start 9 and class "app", while the same text
    // without its final line feed returns false.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false; // every field ends with a line feed; a cut record is not trusted
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        unsigned long long v = 0;
        if (line.rfind("pid=", 0) == 0) {
            // The pid must fit a positive int, so 0 and anything above 2147483647 are refused.
            if (!parseUnsigned(line.substr(4), v) || v == 0 || v > 0x7FFFFFFF)
                return false;
            pid = static_cast<int>(v);
            havePid = true;
        } else if (line.rfind("start=", 0) == 0) {
            if (!parseUnsigned(line.substr(6), v))
                return false;
            startTime = v;
            haveStart = true;
        } else if (line.rfind("class=", 0) == 0) {
            // A longer name is cut to kMaxClassName characters rather than refused.
            className = line.substr(6, kMaxClassName);
            haveClass = true;
        }
    }
    return havePid && haveStart && haveClass;
}

std::string encodeAttributes(const WindowAttributes& a)
{
    std::string out;
    if (!a.title.empty())
        out += "title=" + a.title + "\n";
    // The id is written only together with a nonzero parent, so a window without a parent never
    // sends its id.
    if (a.parent != 0)
        out += "parent=" + std::to_string(a.parent) + "\nid=" + std::to_string(a.id) + "\n";
    if (!a.visible)
        out += "visible=0\n";
    return out;
}

WindowAttributes decodeAttributes(const std::string& text)
{
    WindowAttributes a;
    if (text.size() > 4096)
        return a;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // Unlike decodeInfo, a final line without a line feed is dropped and the lines before it
        // are kept.
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // A parent above 32 bits or an id above 65535 fails its condition and falls through the
        // later tests, so the line is ignored and the field keeps its default.
        unsigned long long v = 0;
        if (line.rfind("title=", 0) == 0)
            a.title = line.substr(6, kMaxTitle);
        else if (line.rfind("parent=", 0) == 0 && parseUnsigned(line.substr(7), v) && v <= 0xFFFFFFFFull)
            a.parent = static_cast<WindowHandle>(v);
        else if (line.rfind("id=", 0) == 0 && parseUnsigned(line.substr(3), v) && v <= 0xFFFF)
            a.id = static_cast<int>(v);
        else if (line == "visible=0")
            a.visible = false;
    }
    return a;
}

} // namespace kivo::ws
