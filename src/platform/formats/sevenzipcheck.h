#pragma once
// A look at a 7z archive's header before libarchive reads it. libarchive sizes some of its
// buffers from counts and sizes the header states, before it has read what they count; an
// archive whose header lies outside the data, states more items than its header has bytes for,
// or whose compressed header claims to unpack to more than maxHeaderUnpack bytes is refused here,
// so no archive can make us reserve memory out of proportion to its own size.
#include <cstddef>
#include <cstdint>

namespace kivo {

// False only for an archive found implausible; anything not understood is left to libarchive.
bool sevenZipHeaderPlausible(const void* data, std::size_t size, std::uint64_t maxHeaderUnpack);

} // namespace kivo
