#pragma once
// A reader of the resource section of PE files (Windows executables and DLLs, 32- and 64-bit),
// wherever the file lies. Every offset the file states is checked against the file before it is
// read, so no content can make the reader look outside the file or loop without end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kivo::pe {

// Random access to the bytes of a file or buffer.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // False when [offset, offset + length) is not wholly inside the source.
    virtual bool read(std::uint64_t offset, std::size_t length, void* out) const = 0;

    static std::unique_ptr<ByteSource> fromFile(const std::string& path); // null when unreadable
    static std::unique_ptr<ByteSource> fromBytes(std::string bytes);
};

// A resource type or name: a number, or a string compared ignoring (ASCII) case as
// FindResourceW does; "#101" means the number 101.
struct ResourceId
{
    bool isNumber = true;
    std::uint16_t number = 0;
    std::string name; // UTF-8

    static ResourceId of(std::uint16_t n) { return {true, n, {}}; }
    static ResourceId of(const std::string& text);
};

inline constexpr std::uint16_t kRtVersion = 16;

// The resource's bytes (first language found), at most maxBytes long. False when the file is not
// a PE file, has no such resource, or the resource lies outside the file or is larger.
bool findResource(const ByteSource& file, const ResourceId& type, const ResourceId& name, std::string& data,
                  std::size_t maxBytes);
bool findResourceInFile(const std::string& path, const ResourceId& type, const ResourceId& name,
                        std::string& data, std::size_t maxBytes);

} // namespace kivo::pe
