// The pure parts of processes and the window station: client-list ids and message ids.
#include "platform/client/kivoclient.h"
#include "platform/os/windowstation.h"

#include <gtest/gtest.h>

using namespace kivo;

TEST(ParseLeadingId, ReadsTheNumberBeforeTheMarker)
{
    struct Case
    {
        const char* text;
        unsigned expected;
    } cases[] = {
        {"1234-Kivo:5678", 1234},
        {"1234-Kivo:", 1234},
        {"42", 42},         // no marker: the whole text
        {"42-kivo:7", 0},   // the marker is case-sensitive
        {"12ab-Kivo:1", 0}, // not a number
        {"-Kivo:1", 0},     // empty
        {"", 0},
        {"4294967295-Kivo:", 4294967295u},
        {"4294967296-Kivo:", 0}, // does not fit
        {"99999999999999999999-Kivo:", 0},
        {" 17 -Kivo:", 17},     // surrounding white space is allowed
        {"1-Kivo:2-Kivo:3", 1}, // the first marker counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::parseLeadingId(c.text), c.expected) << c.text;
}

TEST(RegisterWindowMessage, SameNameSameIdInTheRegisteredRange)
{
    const std::uint32_t id = ws::registerWindowMessage("KIVO_RUN_GET_USER_INFO");
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
    EXPECT_EQ(ws::registerWindowMessage("kivo_run_get_user_info"), id); // atoms ignore case
    EXPECT_NE(ws::registerWindowMessage("KIVO_RUN_GET_USER_INFO2"), id);
    EXPECT_EQ(ws::registerWindowMessage(""), 0u);
}
