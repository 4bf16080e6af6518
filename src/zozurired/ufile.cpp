/*
 * Reads a whole file into a byte string in 64 KiB chunks. Non-regular files, files over
 * kMaxFileData and read errors all return false with the output emptied.
 */
#include "zozurired/ufile.h"

#include "zozurired/text.h"

#include <filesystem>
#include <fstream>

namespace ZoZurired::ufile {

bool ReadFileData(const std::wstring& path, std::string& data)
{
    data.clear();
    if (path.empty())
        return false;
    const std::string narrow = text::toNarrowString(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(narrow, ec))
        return false;
    std::ifstream in(narrow, std::ios::binary);
    if (!in)
        return false;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        // The limit is checked before appending, so data never grows past kMaxFileData. A file of
        // exactly that size is still accepted.
        if (data.size() + static_cast<std::size_t>(n) > kMaxFileData) {
            data.clear();
            return false;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    // Reaching end of file sets eofbit and failbit, which ends the loop normally; only badbit is
    // treated as a failure.
    if (in.bad()) {
        data.clear();
        return false;
    }
    return true;
}

} // namespace ZoZurired::ufile
