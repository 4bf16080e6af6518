#pragma once
// A read-only stream over bytes in memory, shared by the archive walk and its header check.
#include <cstddef>

namespace kivo {

// Reads an archive straight from the caller's bytes; never copies them.
class MemInStream
{
public:
    enum class Origin { Begin, Current, End };

    MemInStream(const void* data, std::size_t size);
    // Exactly n bytes at the position, or null (position unchanged) when fewer are left.
    const unsigned char* read(std::size_t n);
    // Up to max bytes at the position (fewer at the end, zero there).
    const unsigned char* readSome(std::size_t max, std::size_t* got);
    // Fails, position unchanged, when the new position lies outside [0, size].
    bool seek(long long offset, Origin origin, std::size_t* newPosition = nullptr);
    std::size_t position() const { return m_pos; }
    std::size_t size() const { return m_size; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace kivo
