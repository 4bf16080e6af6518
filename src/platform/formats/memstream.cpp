/*
 * Implements a cursor over a byte range the caller owns. MemInStream keeps a pointer, a size and a
 * position; read and readSome hand out pointers into the caller's buffer and advance the position,
 * and seek moves it within [0, size].
 */
#include "platform/formats/memstream.h"

#include <algorithm>

namespace kivo {

// A null data pointer gives an empty stream whatever size says, so no read ever goes through it.
MemInStream::MemInStream(const void* data, std::size_t size)
    : m_data(static_cast<const unsigned char*>(data)), m_size(data ? size : 0)
{
}

const unsigned char* MemInStream::read(std::size_t n)
{
    // Compared against the bytes left, not as m_pos + n > m_size, so a huge n cannot wrap; m_pos
    // never exceeds m_size.
    if (n > m_size - m_pos)
        return nullptr;
    const unsigned char* p = m_data + m_pos;
    m_pos += n;
    return p;
}

const unsigned char* MemInStream::readSome(std::size_t max, std::size_t* got)
{
    // At the end n is 0, the pointer is one past the data and *got is 0.
    const std::size_t n = std::min(max, m_size - m_pos);
    const unsigned char* p = m_data + m_pos;
    m_pos += n;
    *got = n;
    return p;
}

bool MemInStream::seek(long long offset, Origin origin, std::size_t* newPosition)
{
    long long base = 0;
    if (origin == Origin::Current)
        base = static_cast<long long>(m_pos);
    else if (origin == Origin::End)
        base = static_cast<long long>(m_size);
    // No overflow: base is never negative, so -base is representable; offset itself is not negated.
    if ((offset > 0 && base > static_cast<long long>(m_size) - offset) || (offset < 0 && offset < -base))
        return false;
    // With size 10 and position 4, Current -6 fails because -6 < -4, while End +0 lands on 10.
    m_pos = static_cast<std::size_t>(base + offset);
    if (newPosition)
        *newPosition = m_pos;
    return true;
}

} // namespace kivo
