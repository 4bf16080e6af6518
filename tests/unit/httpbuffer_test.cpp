/*
 * Checks CMemBuffer's growth rule, its refusals and clear, then how server hosts and URLs come
 * from the KIVO_*_SERVER variables or fall back to compiled-in names. The buffer tests trace size
 * and capacity after each append. The server tests set or unset a variable before each call, since
 * the answer changes with the variable between calls.
 */
#include "platform/net/http.h"
#include "platform/net/servers.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace kivo;

namespace {

// Capacity grows as soon as the size reaches it. From 1024, half again gives 1536, rounded up to
// 2048; from 2048 it gives 3072, from 5120 it gives 7680 → 8192, and from 8192 it gives 12288. The
// first single byte already gets a whole 1024.
TEST(CMemBuffer, GrowsByHalfItsCapacityAtLeastInWholeKibibytes)
{
    CMemBuffer b;
    const std::string bytes(3000, 'x');
    const struct
    {
        std::size_t add;
        std::size_t size;
        std::size_t capacity;
    } steps[] = {
        {1, 1, 1024},       {1022, 1023, 1024}, // still below the capacity
        {1, 1024, 2048},                        // reaches it: one and a half times 1024, rounded up
        {1023, 2047, 2048}, {1, 2048, 3072},    {3000, 5048, 5120}, // the appended size wins
        {72, 5120, 8192},   {2048, 7168, 8192}, {1024, 8192, 12288},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(b.append(bytes.data(), s.add));
        EXPECT_EQ(b.size(), s.size);
        EXPECT_EQ(b.capacity(), s.capacity) << s.size;
    }
    EXPECT_EQ(b.str(), std::string(8192, 'x'));
}

// Many small appends (a download read 1023 bytes at a time) reallocate a logarithmic number of
// times, not once per kibibyte.
TEST(CMemBuffer, SmallAppendsReallocateRarely)
{
    CMemBuffer b;
    const std::string chunk(1023, 'z');
    int growths = 0;
    std::size_t capacity = 0;
    // Growing by half each time from 1 KiB, reaching the final 20,460,000 bytes takes about 25
    // growths, well under 40.
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(b.append(chunk.data(), chunk.size()));
        if (b.capacity() != capacity) {
            ++growths;
            capacity = b.capacity();
        }
    }
    EXPECT_EQ(b.size(), 20000u * 1023u);
    EXPECT_LT(growths, 40);
}

TEST(CMemBuffer, RefusesEmptyNullAndOversizedAppends)
{
    // The constructor argument caps the size at 2000 bytes.
    CMemBuffer b(2000);
    const char x[] = "abc";
    EXPECT_FALSE(b.append(x, 0));
    EXPECT_FALSE(b.append(nullptr, 3));
    ASSERT_TRUE(b.append(x, 3));
    const std::string big(1998, 'y');
    // 3 + 1998 = 2001 is over the cap, so the whole append is refused and nothing is added.
    EXPECT_FALSE(b.append(big.data(), big.size()));
    EXPECT_EQ(b.size(), 3u);
    // 3 + 1997 = 2000 hits the cap exactly and is accepted.
    EXPECT_TRUE(b.append(big.data(), 1997));
    EXPECT_EQ(b.size(), 2000u);
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    // After clear the storage is gone, not just emptied.
    EXPECT_EQ(b.data(), nullptr);
}

TEST(Servers, HostFromTheEnvironmentWhenWellFormed)
{
    unsetenv("KIVO_CONFIG_SERVER");
    EXPECT_EQ(kivo::serverHost(kivo::Server::Config), "config.kivo.example");
    setenv("KIVO_CONFIG_SERVER", "127.0.0.1:8080", 1);
    EXPECT_EQ(kivo::serverUrl(kivo::Server::Config, "/component/configs/"),
              "http://127.0.0.1:8080/component/configs/");
    // The slash and "@" make this no host:port, so the compiled-in host is kept.
    setenv("KIVO_CONFIG_SERVER", "evil/path@x", 1);
    EXPECT_EQ(kivo::serverHost(kivo::Server::Config), "config.kivo.example");
    unsetenv("KIVO_CONFIG_SERVER");
    setenv("KIVO_IE_DOWNLOAD_SERVER", "localhost", 1);
    EXPECT_EQ(kivo::serverHost(kivo::Server::IeDownload), "localhost");
    unsetenv("KIVO_IE_DOWNLOAD_SERVER");
}

TEST(Servers, SchemeFromTheVariableElseTheCompiledInOne)
{
    struct Case
    {
        const char* value; // nullptr: unset
        const char* url;
    };
    // A bare host gets http, an https or http prefix is kept, and an unknown scheme or a scheme
    // with no host falls back to the compiled-in https URL.
    const Case cases[] = {
        {nullptr, "https://packages.kivo.example/Kivo-1.exe"},
        {"127.0.0.1:8443", "http://127.0.0.1:8443/Kivo-1.exe"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/Kivo-1.exe"},
        {"http://localhost", "http://localhost/Kivo-1.exe"},
        {"ftp://localhost", "https://packages.kivo.example/Kivo-1.exe"},
        {"https://", "https://packages.kivo.example/Kivo-1.exe"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("KIVO_PACKAGE_SERVER", c.value, 1);
        else
            unsetenv("KIVO_PACKAGE_SERVER");
        EXPECT_EQ(kivo::serverUrl(kivo::Server::Package, "/Kivo-1.exe"), c.url)
            << (c.value ? c.value : "unset");
    }
    setenv("KIVO_PACKAGE_SERVER", "https://127.0.0.1:8443", 1);
    // serverHost drops the scheme and keeps host and port.
    EXPECT_EQ(kivo::serverHost(kivo::Server::Package), "127.0.0.1:8443");
    unsetenv("KIVO_PACKAGE_SERVER");
}

TEST(Servers, HostPortSyntax)
{
    for (const char* good : {"a", "a.b-c", "127.0.0.1:1", "h:65535", "[::1]:8080", "[::1]"})
        EXPECT_TRUE(kivo::isHostPort(good)) << good;
    // Ports must be digits from 1 to 65535, the host may not be empty, and an IPv6 bracket must
    // close around something.
    for (const char* bad :
         {"", ":80", "h:", "h:0", "h:65536", "h:123456", "h/x", "u@h", "[::1", "[]", "h:8a"})
        EXPECT_FALSE(kivo::isHostPort(bad)) << bad;
}

} // namespace
