#pragma once
// Test helpers for the collection tests: read an archive back with minizip's unzip side, and read
// what the diagnostic log gained since a mark.
#include "platform/log/qclog.h"
#include "support/sandbox.h"

#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::test {

struct ZipEntry
{
    std::string name; // raw bytes as stored
    std::string data;
    std::uint32_t dosDate = 0;
    int method = -1;
    unsigned long flag = 0;
    unsigned long versionMadeBy = 0;
    unsigned long internalAttr = 0;
    unsigned long externalAttr = 0;
    unsigned long extraSize = 0;
    unsigned long commentSize = 0;
    bool crcOk = false;
};

struct ZipContents
{
    bool opened = false;
    unsigned long commentSize = 0;
    std::vector<ZipEntry> entries;

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.name);
        return out;
    }
};

inline ZipContents readZip(const std::string& path)
{
    ZipContents out;
    unzFile uf = unzOpen(path.c_str());
    if (!uf) {
        // minizip's reader takes an end record at offset 0 for "not found", so it cannot open
        // an archive without entries: recognise that one (the 22-byte end record alone) here.
        const std::string bytes = readFile(path);
        out.opened = bytes.size() == 22 && bytes.compare(0, 4, "PK\x05\x06") == 0 &&
                     bytes.find_first_not_of('\0', 4) == std::string::npos;
        return out;
    }
    out.opened = true;
    unz_global_info global{};
    unzGetGlobalInfo(uf, &global);
    out.commentSize = global.size_comment;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info info{};
        char name[1024] = {};
        unzGetCurrentFileInfo(uf, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        ZipEntry e;
        e.name = name;
        e.dosDate = static_cast<std::uint32_t>(info.dosDate);
        e.method = static_cast<int>(info.compression_method);
        e.flag = info.flag;
        e.versionMadeBy = info.version;
        e.internalAttr = info.internal_fa;
        e.externalAttr = info.external_fa;
        e.extraSize = info.size_file_extra;
        e.commentSize = info.size_file_comment;
        if (unzOpenCurrentFile(uf) == UNZ_OK) {
            char buf[65536];
            int n;
            while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0)
                e.data.append(buf, static_cast<std::size_t>(n));
            e.crcOk = n == 0 && unzCloseCurrentFile(uf) == UNZ_OK;
        }
        out.entries.push_back(std::move(e));
    }
    unzClose(uf);
    return out;
}

// The zip format's MS-DOS date and time for calendar fields.
inline std::uint32_t dos(int year, int month, int day, int hour, int minute, int second)
{
    return (static_cast<std::uint32_t>(day + 32 * month + 512 * (year - 1980)) << 16) |
           static_cast<std::uint32_t>(second / 2 + 32 * minute + 2048 * hour);
}

// Marks the end of the diagnostic log; since() returns what was written after the mark.
class LogMark
{
public:
    LogMark() : m_offset(readFile(kivo::CQcLog::instance().logPath()).size()) {}
    std::string since() const
    {
        std::string all = readFile(kivo::CQcLog::instance().logPath());
        return all.size() > m_offset ? all.substr(m_offset) : std::string();
    }

private:
    std::size_t m_offset;
};

} // namespace kivo::test
