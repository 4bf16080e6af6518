// The client's process names as every search for its processes compares them: ASCII letters
// case-blind, nothing else folded.
#include "platform/client/kivoclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kivo::client::isProcessNamed;

TEST(ProcessNames, OnlyAsciiLettersFold)
{
    struct Case
    {
        std::string exeName;
        const char* name;
        bool named;
    };
    const std::vector<Case> cases = {
        {"Kivo.exe", kivo::client::kMainProcess, true},
        {"KIVO.EXE", kivo::client::kMainProcess, true},
        {"kIvO.eXe", kivo::client::kMainProcess, true},
        {"KivoBrowser.EXE", kivo::client::kBrowserProcess, true},
        {"KIVOEXTERNAL.exe", kivo::client::kExternalProcess, true},
        // Unicode case folding would take these for the client's names; Windows does not.
        {"\xE2\x84\xAAivo.exe", kivo::client::kMainProcess, false}, // KELVIN SIGN
        {"kivobrow\xC5\xBF"
         "er.exe",
         kivo::client::kBrowserProcess, false},                     // LONG S
        {"K\xC4\xB0vo.exe", kivo::client::kMainProcess, false},     // Turkish dotted I
        {"k\xC4\xB1vo.exe", kivo::client::kMainProcess, false},     // Turkish dotless i
        {"\xEF\xBC\xABivo.exe", kivo::client::kMainProcess, false}, // FULLWIDTH K
        {"Kivo.exe ", kivo::client::kMainProcess, false},
        {"Kivo", kivo::client::kMainProcess, false},
        {"Kivo.exe.bak", kivo::client::kMainProcess, false},
        {"", kivo::client::kMainProcess, false},
        {"kivobrowser.exe", kivo::client::kMainProcess, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isProcessNamed(c.exeName, c.name), c.named) << c.exeName << " / " << c.name;
}
