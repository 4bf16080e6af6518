/*
 * Decides whether a 7z archive's header could be what it claims, before another reader sizes
 * buffers from it. The 32-byte signature header gives the offset and length of the next header.
 * Those are checked against the data, then HeaderScan walks that range, reading through one shared
 * MemInStream whose position advances with each byte read. Each count or size is compared with
 * left(), the bytes that remain before the header's end. Anything the scan cannot follow ends it
 * with Unknown, which passes the archive; only Implausible refuses it.
 */
#include "platform/formats/sevenzipcheck.h"

#include "platform/formats/memstream.h"

#include <cstring>
#include <initializer_list>

namespace kivo {

namespace {

// Property ids of the 7z header.
enum : unsigned char {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kEncodedHeader = 0x17,
};

// Unknown and Plausible both let the archive through; only Implausible refuses it.
enum class Verdict { Plausible, Implausible, Unknown };

// Walks the header's counts and sizes; every count must fit the bytes left in the header.
class HeaderScan
{
public:
    // `end` is an absolute offset in the stream; no read goes past it.
    HeaderScan(MemInStream& s, std::size_t end, std::uint64_t maxHeaderUnpack)
        : m_s(s), m_end(end), m_maxHeaderUnpack(maxHeaderUnpack)
    {
    }

    Verdict header()
    {
        unsigned char id = 0;
        if (!byte(id))
            return Verdict::Unknown;
        // An encoded header is a streams-info block describing where the real header is packed.
        // Passing true makes its unpack sizes subject to m_maxHeaderUnpack.
        if (id == kEncodedHeader)
            return streamsInfo(true);
        if (id != kHeader)
            return Verdict::Unknown;
        if (!byte(id))
            return Verdict::Unknown;
        // Each property's size must fit the bytes left before it is skipped. Every pass reads at
        // least one byte, so the loop ends by the header's end.
        if (id == kArchiveProperties) {
            for (;;) {
                std::uint64_t type = 0, size = 0;
                if (!number(type))
                    return Verdict::Unknown;
                if (type == kEnd)
                    break;
                if (!number(size))
                    return Verdict::Unknown;
                if (size > left())
                    return Verdict::Implausible;
                skip(size);
            }
            if (!byte(id))
                return Verdict::Unknown;
        }
        // Additional and main streams info may each appear once, in that order; a block that is
        // absent leaves id unchanged for the next test.
        for (unsigned char streams : {kAdditionalStreamsInfo, kMainStreamsInfo}) {
            if (id != streams)
                continue;
            const Verdict v = streamsInfo(false);
            if (v != Verdict::Plausible)
                return v;
            if (!byte(id))
                return Verdict::Unknown;
        }
        if (id == kFilesInfo) {
            std::uint64_t files = 0;
            if (!number(files))
                return Verdict::Unknown;
            // Every file has at least a bit in some property (names take far more).
            if (files > left() * 8)
                return Verdict::Implausible;
        }
        return Verdict::Plausible;
    }

private:
    Verdict streamsInfo(bool encodedHeader)
    {
        unsigned char id = 0;
        if (!byte(id))
            return Verdict::Unknown;
        // Every stream has at least one byte of size, so a stream count above the bytes left
        // cannot be true.
        if (id == kPackInfo) {
            std::uint64_t position = 0, streams = 0;
            if (!number(position) || !number(streams))
                return Verdict::Unknown;
            if (streams > left())
                return Verdict::Implausible;
            // Each pass consumes a byte, so a malformed list runs out at m_end instead of looping.
            for (;;) {
                if (!byte(id))
                    return Verdict::Unknown;
                if (id == kEnd)
                    break;
                if (id != kSize)
                    return Verdict::Unknown; // digests: nothing to size there
                std::uint64_t v = 0;
                for (std::uint64_t i = 0; i < streams; ++i)
                    if (!number(v))
                        return Verdict::Unknown;
            }
            if (!byte(id))
                return Verdict::Unknown;
        }
        if (id == kUnpackInfo) {
            const Verdict v = unpackInfo(encodedHeader);
            if (v != Verdict::Plausible)
                return v;
            if (!byte(id))
                return Verdict::Unknown;
        }
        if (id == kSubStreamsInfo)
            return Verdict::Plausible; // counts per folder follow; the folders were checked
        return Verdict::Plausible;
    }

    Verdict unpackInfo(bool encodedHeader)
    {
        unsigned char id = 0, external = 0;
        std::uint64_t folders = 0;
        // Only the folder list is understood; any other layout ends the scan as Unknown.
        if (!byte(id) || id != kFolder || !number(folders))
            return Verdict::Unknown;
        // A folder takes at least one byte, so more folders than bytes left is refused.
        if (folders > left())
            return Verdict::Implausible;
        // A non-zero byte means the folders are stored elsewhere, which is not followed here.
        if (!byte(external) || external != 0)
            return Verdict::Unknown;
        std::uint64_t outStreams = 0;
        for (std::uint64_t f = 0; f < folders; ++f) {
            std::uint64_t coders = 0, in = 0, out = 0, v = 0;
            if (!number(coders))
                return Verdict::Unknown;
            // A folder with no coder, or with more coders than bytes left, cannot be right.
            if (coders == 0 || coders > left())
                return Verdict::Implausible;
            for (std::uint64_t c = 0; c < coders; ++c) {
                unsigned char flags = 0;
                // The low four bits give the length of the coder id, which is skipped.
                if (!byte(flags) || (flags & 0x0F) > left())
                    return Verdict::Unknown;
                skip(flags & 0x0F);
                std::uint64_t coderIn = 1, coderOut = 1;
                // Flag 0x10 gives explicit in and out stream counts; without it, the coder has one
                // of each.
                if ((flags & 0x10) && (!number(coderIn) || !number(coderOut)))
                    return Verdict::Unknown;
                if (coderIn > left() + 1 || coderOut > left() + 1)
                    return Verdict::Implausible;
                in += coderIn;
                out += coderOut;
                if (flags & 0x20) {
                    if (!number(v))
                        return Verdict::Unknown;
                    if (v > left())
                        return Verdict::Implausible;
                    skip(v);
                }
            }
            // `in + 1 < out` is refused so that `in - (out - 1)` below cannot wrap. Each bind pair
            // takes at least two bytes, which is why out - 1 is compared with left().
            if (out == 0 || in + 1 < out || out - 1 > left())
                return Verdict::Implausible;
            // Each bind pair is two numbers, an in index and an out index, read and discarded.
            for (std::uint64_t b = 1; b < out; ++b)
                if (!number(v) || !number(v))
                    return Verdict::Unknown;
            // Example: one simple coder gives in 1 and out 1, so there are no bind pairs and
            // packed is 1.
            const std::uint64_t packed = in - (out - 1);
            if (packed > left() + 1)
                return Verdict::Implausible;
            // A single packed stream has no index listed; with several, each is given as a number.
            if (packed > 1)
                for (std::uint64_t p = 0; p < packed; ++p)
                    if (!number(v))
                        return Verdict::Unknown;
            outStreams += out;
        }
        // One unpack size follows for every out stream of every folder.
        if (!byte(id) || id != kCodersUnpackSize)
            return Verdict::Unknown;
        if (outStreams > left())
            return Verdict::Implausible;
        for (std::uint64_t i = 0; i < outStreams; ++i) {
            std::uint64_t size = 0;
            if (!number(size))
                return Verdict::Unknown;
            // A compressed header is unpacked into one buffer of that size before it is read.
            if (encodedHeader && size > m_maxHeaderUnpack)
                return Verdict::Implausible;
        }
        for (;;) {
            if (!byte(id))
                return Verdict::Unknown;
            if (id == kEnd)
                return Verdict::Plausible;
            if (id != kCrc)
                return Verdict::Unknown;
            return Verdict::Plausible; // digests end what needs checking here
        }
    }

    // Zero once the stream is at or past the end, so reads fail rather than leave the header.
    std::uint64_t left() const { return m_s.position() < m_end ? m_end - m_s.position() : 0; }

    bool byte(unsigned char& b)
    {
        if (left() < 1)
            return false;
        b = *m_s.read(1);
        return true;
    }

    // Callers check n against left() before skipping.
    void skip(std::uint64_t n) { m_s.seek(static_cast<long long>(n), MemInStream::Origin::Current); }

    // A NUMBER: the leading one bits of the first byte say how many little-endian bytes follow.
    bool number(std::uint64_t& value)
    {
        unsigned char first = 0;
        if (!byte(first))
            return false;
        int extra = 0;
        // The count stops at 8, so 0xFF means eight bytes follow and the first byte adds no value
        // bits.
        while (extra < 8 && (first & (0x80 >> extra)))
            ++extra;
        if (left() < static_cast<std::uint64_t>(extra))
            return false;
        const unsigned char* rest = m_s.read(static_cast<std::size_t>(extra));
        value = 0;
        for (int i = 0; i < extra; ++i)
            value |= static_cast<std::uint64_t>(rest[i]) << (8 * i);
        // The bits below the leading ones are the high part. Example: 0x81 0x02 gives extra 1, low
        // byte 0x02, plus (0x81 & 0x3F) << 8, which is 258.
        if (extra < 7)
            value |= static_cast<std::uint64_t>(first & ((0x80 >> extra) - 1)) << (8 * extra);
        return true;
    }

    MemInStream& m_s;
    std::size_t m_end;
    std::uint64_t m_maxHeaderUnpack;
};

} // namespace

bool sevenZipHeaderPlausible(const void* data, std::size_t size, std::uint64_t maxHeaderUnpack)
{
    static const unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    MemInStream s(data, size);
    // A null result, as the check below treats it, covers data shorter than the 32-byte signature
    // header, which is then left to libarchive.
    const unsigned char* start = s.read(32);
    if (!start || std::memcmp(start, kSignature, 6) != 0)
        return true; // not a 7z archive as far as we can tell: libarchive says so
    std::uint64_t offset = 0, length = 0;
    // Eight little-endian bytes each: the next header's offset at 12 and its length at 20, counted
    // from the end of the 32-byte signature header.
    for (int i = 7; i >= 0; --i) {
        offset = offset << 8 | start[12 + i];
        length = length << 8 | start[20 + i];
    }
    // This is written as subtractions so that no sum can overflow. Example: with size 100, offset
    // 60 and length 8, 60 ≤ 68 and 8 ≤ 8 pass, and the header ends at byte 100.
    if (offset > size - 32 || length > size - 32 - offset)
        return false;
    if (!s.seek(static_cast<long long>(32 + offset), MemInStream::Origin::Begin))
        return false;
    // The end fits size_t because it is at most `size`.
    HeaderScan scan(s, static_cast<std::size_t>(32 + offset + length), maxHeaderUnpack);
    return scan.header() != Verdict::Implausible;
}

} // namespace kivo
