#include "collect/zipfiles.h"

#include "platform/os/safewrite.h"

#include <QFile>

#include <string>

namespace kivo::collect {

namespace {

// minizip's stdio functions do the rest on the stream we open.
voidpf ZCALLBACK openNoFollow(voidpf opaque, const void* filename, int mode)
{
    if (!filename)
        return nullptr;
    const std::string path(static_cast<const char*>(filename));
    if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        const auto how = *static_cast<const ZipCreate*>(opaque);
        return os::openStream(path, how == ZipCreate::Replace ? os::StreamMode::CreateReplacing
                                                              : os::StreamMode::CreateNew);
    }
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
