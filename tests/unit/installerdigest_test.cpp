// The installers' digests and the hash they are checked with, and where a redirect may lead.
#include "platform/net/http.h"
#include "repair/installerdigest.h"
#include "repair/updates.h"

#include <gtest/gtest.h>
#include <string>

using namespace kivo;

TEST(Sha256, KnownVectorsWholeAndInPieces)
{
    struct Case
    {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        repair::Sha256 whole;
        whole.add(c.input.data(), c.input.size());
        EXPECT_EQ(whole.hex(), c.hex);
        // In 1023-byte reads, as a download arrives.
        repair::Sha256 pieces;
        for (std::size_t at = 0; at < c.input.size(); at += 1023)
            pieces.add(c.input.data() + at, std::min<std::size_t>(1023, c.input.size() - at));
        EXPECT_EQ(pieces.hex(), c.hex);
    }
}

// Every installer the update step can ask for has a row; only the ones published with a known
// digest may ever start, the others are refused.
TEST(InstallerDigest, EveryTableRowHasItsAnswer)
{
    struct Case
    {
        const char* os;
        int bits;
        unsigned ie;
        bool known;
    } cases[] = {
        {"Windows XP Service Pack 3", 32, 8, true},
        {"Windows XP Service Pack 2", 32, 6, false},
        {"Windows 7 Service Pack 1", 32, 11, false},
        {"Windows 7 Service Pack 1", 32, 9, false},
        {"Windows 7 Service Pack 1", 64, 11, true},
        {"Windows 7 Service Pack 1", 64, 9, true},
        {"Windows Vista", 32, 8, false},
        {"Windows Vista", 64, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.os) + " " + std::to_string(c.bits) + " IE" + std::to_string(c.ie));
        const std::string path = repair::ieInstallerPath(c.os, c.bits, c.ie);
        ASSERT_FALSE(path.empty());
        const std::string digest = repair::installerDigest("/download/" + path);
        if (c.known) {
            ASSERT_EQ(digest.size(), 64u);
            EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
        } else {
            EXPECT_EQ(digest, "");
        }
    }
    EXPECT_EQ(repair::installerDigest("/bin/live/install_flashplayer11x32_mssd_aaa_aih.exe").size(), 64u);
    // Only the exact path: another folder, a case change or a missing "/download/" has no digest.
    const std::string xp = "/download/" + repair::ieInstallerPath("Windows XP Service Pack 3", 32, 8);
    for (const std::string& other :
         {xp.substr(9), "/download/x" + xp.substr(9), std::string("/DOWNLOAD") + xp.substr(9),
          std::string("/bin/live/install_flashplayer11x32_mssd_aaa_aih.EXE"), std::string()})
        EXPECT_EQ(repair::installerDigest(other), "") << other;
}

TEST(RedirectProtocols, NeverFromHttpsDownToHttp)
{
    struct Case
    {
        const char* url;
        const char* allowed;
    } cases[] = {
        {"https://dl.kivo.example/download/a.exe", "https"},
        {"HTTPS://dl.kivo.example/a.exe", "https"}, // the scheme as libcurl reads it
        {"https://127.0.0.1:8443/a", "https"},
        {"http://dl.kivo.example/a.exe", "http,https"},
        {"HTTP://127.0.0.1:8080/", "http,https"},
        {"ftp://dl.kivo.example/a.exe", ""},
        {"file:///etc/passwd", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(redirectProtocolsFor(c.url), c.allowed) << c.url;
    EXPECT_STREQ(redirectProtocolsFor(nullptr), "");
}
