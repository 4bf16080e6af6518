#include "repair/installerdigest.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <iterator>

namespace kivo::repair {

namespace {

struct Row
{
    const char* path;
    const char* sha256; // empty: not known, the installer is refused
};

// The digests known for this release: the installers the maker publishes on its download servers.
// The vendors' own files of the other rows have no digest on record, so those rows are refused.
constexpr Row kRows[] = {
    {"/download/1/6/1/16174D37-73C1-4F76-A305-902E9D32BAC9/IE8-WindowsXP-x86-CHS.exe",
     "9ad2a88837169e41166f0ee6254951d428fa704dc00c3b377797fab87a72eeec"},
    {"/download/4/1/8/418981a4-6ef9-4de6-befc-1a53e886cb62/IE7-WindowsXP-x86-chs.exe", ""},
    {"/download/F/2/8/F2871AC4-E82B-4636-BB37-A5F2B14C8616/IE11-Windows6.1-x86-zh-cn.exe", ""},
    {"/download/4/1/4/4149BFB1-AC27-401D-943F-DA1BBD0537C5/IE10-Windows6.1-x86-zh-cn.exe", ""},
    {"/download/5/6/F/56FD6253-CB53-4E38-94C6-74367DA2AB34/IE11-Windows6.1-x64-zh-cn.exe",
     "cd781e0bcd4a314a46e210ea2459d914ce99c56537646e324f069f5bc8156710"},
    {"/download/3/7/D/37DC542A-AE01-4E4B-99A0-FCFD5F7F19E7/IE10-Windows6.1-x64-zh-cn.exe",
     "c5daaf461ccf004c82ded42dbd623040a823a45f3c4137e22203207abe74207f"},
    {"/download/E/5/E/E5E6EC34-C908-43F9-B352-1427D5F8C004/IE9-WindowsVista-x86-chs.exe", ""},
    {"/download/D/C/7/DC735EA7-EB18-4E9B-8B70-CBA8AAD45C87/IE9-WindowsVista-x64-chs.exe", ""},
    {"/bin/live/install_flashplayer11x32_mssd_aaa_aih.exe",
     "30d2a4d4f78f1beaca61d8390d1e10017c812310765756dff3dd229483c46aa6"},
};

} // namespace

std::string installerDigest(const std::string& serverPath)
{
    for (const Row& row : kRows)
        if (serverPath == row.path)
            return row.sha256;
    return {};
}

struct Sha256::Context
{
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256() : m_ctx(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    if (!m_failed && size > 0)
        m_ctx->hash.addData(QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)));
}

std::string Sha256::hex()
{
    if (m_failed)
        return {};
    m_failed = true; // finished: nothing more is added
    return m_ctx->hash.result().toHex().toStdString();
}

} // namespace kivo::repair
