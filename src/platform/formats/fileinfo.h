#pragma once
// CFileInfo: the version information of a PE file (executable or DLL), read by our own reader of
// its resource section, so it works on Windows files lying anywhere.
#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

namespace pe {
class ByteSource;
}

// VS_FIXEDFILEINFO.
struct VsFixedFileInfo
{
    std::uint32_t signature = 0; // 0xFEEF04BD
    std::uint32_t strucVersion = 0;
    std::uint32_t fileVersionMS = 0; // major << 16 | minor
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

// A language and code page pair of "\VarFileInfo\Translation".
struct VersionTranslation
{
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
};

class CFileInfo
{
public:
    // Loads the version block of the file; a missing file or one without a version block
    // leaves nothing loaded.
    explicit CFileInfo(const std::string& path);
    // The same from bytes already at hand; `path` only names them.
    CFileInfo(const std::string& path, const pe::ByteSource& bytes);
    virtual ~CFileInfo();

    bool isLoaded() const { return m_loaded; }
    // The block as stored in the file (UTF-16 little-endian structures).
    const std::string& block() const { return m_block; }

    // The block's root value; false when absent or not a VS_FIXEDFILEINFO.
    bool fixedInfo(VsFixedFileInfo& info) const;
    // "ProductVersion" in the wished language/code page, else the first translation, else
    // 1033/1252 (which is also tried once when the chosen table has no such string). The text
    // runs to its first NUL, cut to the stored length, and comes out in UTF-8. False when absent
    // or empty.
    bool productVersion(std::string& version, std::optional<VersionTranslation> wished = std::nullopt) const;
    // Any string of a table ("\StringFileInfo\<lang><cp>\<name>"), as productVersion reads it.
    bool stringValue(const std::string& name, VersionTranslation table, std::string& value) const;

    // The path's parts: drive (none here), folder with its "/", base name, extension with its ".".
    const std::string& drive() const { return m_drive; }
    const std::string& dir() const { return m_dir; }
    const std::string& fname() const { return m_fname; }
    const std::string& ext() const { return m_ext; }

    // The largest version block read (the real ones are a few KiB).
    static constexpr std::size_t kMaxBlock = 1 << 20;

private:
    void splitPath(const std::string& path);
    void load(const pe::ByteSource& bytes);

    std::string m_block;
    bool m_loaded = false;
    std::string m_drive, m_dir, m_fname, m_ext;
};

} // namespace kivo
