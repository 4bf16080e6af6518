/*
 * Wraps minizip so the archive file is opened through os::openStream rather than plain fopen, and
 * finishes archives so every central header names Unix as the maker. createZip, appendToZip and
 * openZipForReading give minizip a table of stdio functions whose open routine is openNoFollow;
 * the ZipCreate choice reaches it through the table's opaque pointer. openEntry sets each entry's
 * header fields. closeZip closes the archive and then calls markEntriesMadeOnUnix, which finds the
 * central directory from the end records, patches FAT-marked headers in memory and writes the
 * directory back in place.
 */
#include "collect/zipfiles.h"

#include "platform/os/safewrite.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kivo::collect {

namespace {

// minizip's stdio functions do the rest on the stream we open.
voidpf ZCALLBACK openNoFollow(voidpf opaque, const void* filename, int mode)
{
    // A null name gives a null stream, which minizip takes as an open failure.
    if (!filename)
        return nullptr;
    const std::string path(static_cast<const char*>(filename));
    if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        // The opaque pointer is one of the two constants below, set by functions.
        const auto how = *static_cast<const ZipCreate*>(opaque);
        return os::openStream(path, how == ZipCreate::Replace ? os::StreamMode::CreateReplacing
                                                              : os::StreamMode::CreateNew);
    }
    // A pure read opens an existing file; any other mode without the create bit opens an existing
    // file for update.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        return os::openStream(path, os::StreamMode::ReadExisting);
    return os::openStream(path, os::StreamMode::UpdateExisting);
}

// minizip keeps the pointer for the archive's life: it names one of these, never a local.
const ZipCreate kReplace = ZipCreate::Replace;
const ZipCreate kMustBeNew = ZipCreate::MustBeNew;

zlib_filefunc64_def functions(ZipCreate how)
{
    zlib_filefunc64_def def{};
    fill_fopen64_filefunc(&def);
    def.zopen64_file = openNoFollow;
    // The opaque field is a non-const pointer, but openNoFollow only reads through it.
    def.opaque = const_cast<ZipCreate*>(how == ZipCreate::Replace ? &kReplace : &kMustBeNew);
    return def;
}

} // namespace

zipFile createZip(const QString& path, ZipCreate how)
{
    if (path.isEmpty())
        return nullptr;
    zlib_filefunc64_def def = functions(how);
    return zipOpen2_64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE, nullptr, &def);
}

zipFile appendToZip(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    zlib_filefunc64_def def = functions(ZipCreate::MustBeNew);
    // openNoFollow reads the ZipCreate value only when minizip asks to create, so MustBeNew here
    // does not affect the open.
    return zipOpen2_64(QFile::encodeName(path).constData(), APPEND_STATUS_ADDINZIP, nullptr, &def);
}

unzFile openZipForReading(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    zlib_filefunc64_def def = functions(ZipCreate::MustBeNew);
    return unzOpen2_64(QFile::encodeName(path).constData(), &def);
}

} // namespace kivo::collect

namespace kivo::collect {

namespace {

// 0x032D: the high byte 3 is the host, Unix; the low byte 45 is spec version 4.5.
constexpr uLong kVersionMadeBy = (3u << 8) | 45u; // Unix, zip 4.5 (zip64)
constexpr uLong kUtf8NameFlag = 0x0800;           // general purpose bit 11: name and comment are UTF-8
// The octal 0100600 is shifted into the upper 16 bits of the external attributes by openEntry.
constexpr uLong kRegularFileMode = 0100600u;      // S_IFREG | 0600, in the upper half of the attributes

// Every central header: signature, made-by, ... name, extra and comment lengths at 28, 30, 32.
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64Locator = 20;
// This cap keeps a corrupt size from driving a huge allocation when the directory is read.
constexpr std::uint64_t kMaxCentral = 512ull * 1024 * 1024; // far over any package we make

// Little-endian read: bytes 50 4b 05 06 give 0x06054b50.
std::uint64_t le(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

bool readAt(std::FILE* f, std::uint64_t at, void* into, std::size_t size)
{
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(into, 1, size, f) == size;
}

// Where the central directory lies, from the end records; false when they do not read.
bool findCentral(std::FILE* f, std::uint64_t& offset, std::uint64_t& size)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return false;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(ftello(f));
    // Our archives carry no comment, so the end record is the last 22 bytes; a comment, if a
    // later writer added one, is searched for within its largest size.
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize, kEndRecord + 0xFFFF);
    std::string buf(static_cast<std::size_t>(tail), '\0');
    if (!readAt(f, fileSize - tail, buf.data(), buf.size()))
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    // The +1 is there because the loop decrements before testing. With a 22-byte buffer the first
    // check is at 0; with a shorter one the loop never runs, and at wraps to npos.
    std::size_t at = buf.size() >= kEndRecord ? buf.size() - kEndRecord + 1 : 0;
    // The search runs backwards, so the signature nearest the end is taken; if none is found, at
    // also ends at npos.
    while (at-- > 0) {
        if (le(b + at, 4) == kEndSignature)
            break;
    }
    if (at == std::string::npos)
        return false;
    const std::uint64_t endAt = fileSize - tail + at;
    // The end record holds the directory's size at byte 12 and its offset at byte 16.
    size = le(b + at + 12, 4);
    offset = le(b + at + 16, 4);
    // All ones means the real value sits in the zip64 end record instead.
    if (size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        unsigned char locator[kZip64Locator];
        unsigned char end64[56];
        // The locator lies just before the end record and gives the zip64 end record's position at
        // byte 8; that record holds the size at 40 and the offset at 48.
        if (endAt < kZip64Locator || !readAt(f, endAt - kZip64Locator, locator, sizeof locator) ||
            le(locator, 4) != kZip64LocatorSignature || !readAt(f, le(locator + 8, 8), end64, sizeof end64) ||
            le(end64, 4) != kZip64EndSignature)
            return false;
        size = le(end64 + 40, 8);
        offset = le(end64 + 48, 8);
    }
    // The directory must end before the end record starts; otherwise the records do not agree.
    return offset + size <= endAt;
}

} // namespace

int openEntry(zipFile zf, const QByteArray& utf8Name, std::uint32_t dosDate, bool raw)
{
    zip_fileinfo zi{};
    zi.dosDate = dosDate;
    zi.external_fa = kRegularFileMode << 16;
    // Any byte of 0x80 or above sets the UTF-8 flag.
    const bool ascii = std::all_of(utf8Name.begin(), utf8Name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The call passes no extra fields, comment or password, and uses raw deflate (negative window
    // bits).
    return zipOpenNewFileInZip4(zf, utf8Name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, ascii ? 0 : kUtf8NameFlag);
}

bool closeZip(zipFile zf, const QString& path)
{
    // markEntriesMadeOnUnix runs only after a successful close, because && stops at the first
    // false.
    const bool closed = zipClose(zf, nullptr) == ZIP_OK;
    return closed && markEntriesMadeOnUnix(path);
}

bool markEntriesMadeOnUnix(const QString& path)
{
    std::FILE* f = os::openStream(QFile::encodeName(path).toStdString(), os::StreamMode::UpdateExisting);
    if (!f)
        return false;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool ok = findCentral(f, offset, size) && size <= kMaxCentral;
    std::string central;
    if (ok) {
        central.resize(static_cast<std::size_t>(size));
        ok = readAt(f, offset, central.data(), central.size());
    }
    bool changed = false;
    auto* c = reinterpret_cast<unsigned char*>(central.data());
    for (std::size_t at = 0; ok && at < central.size();) {
        // A header that does not fit in what is left, or lacks the signature, stops the walk and
        // fails it.
        if (central.size() - at < kCentralHeader || le(c + at, 4) != kCentralSignature) {
            ok = false;
            break;
        }
        // Byte 5 is the maker's host; byte 4's version is only ever raised to at least 45, never
        // lowered.
        if (c[at + 5] == 0) { // made on FAT
            c[at + 4] = static_cast<unsigned char>(std::max<unsigned>(c[at + 4], kVersionMadeBy & 0xFF));
            c[at + 5] = static_cast<unsigned char>(kVersionMadeBy >> 8);
            changed = true;
        }
        // The next header follows the 46 fixed bytes plus the name, extra and comment lengths: 8,
        // 0 and 0 move at by 54.
        at += kCentralHeader + le(c + at + 28, 2) + le(c + at + 30, 2) + le(c + at + 32, 2);
    }
    // The directory is written back only when a header changed; it has the same length and offset,
    // so nothing else moves.
    if (ok && changed)
        ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
             std::fwrite(central.data(), 1, central.size(), f) == central.size();
    // The stream is closed on every path; a failed close fails the whole call.
    return std::fclose(f) == 0 && ok;
}

} // namespace kivo::collect
