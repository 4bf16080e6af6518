// The Linux backend's records: /proc's stat and status lines, and the window station's frames and
// info records.
#include "platform/os/posix/procfs.h"
#include "platform/os/posix/wireformat.h"

#include <gtest/gtest.h>

using namespace kivo;

// The command name holds spaces and parentheses, so the later fields are read after the name's
// final ')'; here that gives state S and parent pid 42.
TEST(ProcStat, ParsesNamesWithSpacesAndParentheses)
{
    procfs::Stat st;
    const std::string line = "4711 (we (ird) name) S 42 4711 4711 0 -1 4194560 100 0 0 0 250 31 0 0 20 0 3 0 "
                             "987654 1000 200 18446744073709551615";
    ASSERT_TRUE(procfs::parseStat(line, st));
    EXPECT_EQ(st.state, 'S');
    EXPECT_EQ(st.parentPid, 42);
    // In this line utime and stime are fields 14 and 15 (250 and 31), and starttime is field 22
    // (987654).
    EXPECT_EQ(st.userTicks, 250u);
    EXPECT_EQ(st.kernelTicks, 31u);
    EXPECT_EQ(st.startTime, 987654u);
}

TEST(ProcStat, RefusesMalformedRecords)
{
    procfs::Stat st;
    // The refused inputs are: an empty line, a name with no closing parenthesis, too few fields,
    // and non-numeric parent-pid and tick fields.
    for (const char* bad : {"", "4711 (name S 1", "4711 (name) S 1 2 3",
                            "4711 (name) S x 1 1 0 -1 0 0 0 0 0 a b 0 0 "
                            "20 0 1 0 5 1 1"})
        EXPECT_FALSE(procfs::parseStat(bad, st)) << bad;
}

TEST(WireFormat, HeaderRoundTripsAndRefusesWhatIsNotAFrame)
{
    ws::FrameHeader h;
    h.expectsReply = true;
    h.msg = 0x4A;
    h.senderWindow = 0x12345;
    h.wParam = 0xFFFFFFFFFFFFFFFFull;
    h.lParam = -2;
    h.payloadSize = 10;
    std::string bytes = ws::encodeHeader(h);
    // The encoded header always has the fixed size kHeaderSize, whatever payloadSize says.
    ASSERT_EQ(bytes.size(), ws::kHeaderSize);
    ws::FrameHeader back;
    ASSERT_TRUE(ws::decodeHeader(bytes.data(), bytes.size(), back));
    EXPECT_TRUE(back.expectsReply);
    EXPECT_EQ(back.msg, h.msg);
    EXPECT_EQ(back.senderWindow, h.senderWindow);
    EXPECT_EQ(back.wParam, h.wParam);
    EXPECT_EQ(back.lParam, h.lParam);
    EXPECT_EQ(back.payloadSize, 10u);

    // One byte short, a wrong first byte, a nonzero byte at offset 5 and a payloadSize above
    // kMaxPayload are each refused; the encoder writes the oversized value and only decoding
    // checks it.
    EXPECT_FALSE(ws::decodeHeader(bytes.data(), bytes.size() - 1, back)); // short
    std::string badMagic = bytes;
    badMagic[0] = 'X';
    EXPECT_FALSE(ws::decodeHeader(badMagic.data(), badMagic.size(), back));
    std::string badFlags = bytes;
    badFlags[5] = 1;
    EXPECT_FALSE(ws::decodeHeader(badFlags.data(), badFlags.size(), back));
    h.payloadSize = static_cast<std::uint32_t>(ws::kMaxPayload) + 1;
    bytes = ws::encodeHeader(h);
    EXPECT_FALSE(ws::decodeHeader(bytes.data(), bytes.size(), back));
    EXPECT_FALSE(ws::decodeHeader(nullptr, 0, back));

    std::int64_t result = 0;
    std::string reply = ws::encodeReply(-77);
    ASSERT_TRUE(ws::decodeReply(reply.data(), reply.size(), result));
    EXPECT_EQ(result, -77);
    // The first kReplySize bytes of a header do not decode as a reply.
    EXPECT_FALSE(ws::decodeReply(bytes.data(), ws::kReplySize, result));
}

TEST(WireFormat, InfoRecords)
{
    int pid = 0;
    unsigned long long start = 0;
    std::string cls;
    // Separators and spaces inside the class name come back unchanged.
    ASSERT_TRUE(ws::decodeInfo(ws::encodeInfo(4711, 99, "A | B"), pid, start, cls));
    EXPECT_EQ(pid, 4711);
    EXPECT_EQ(start, 99u);
    EXPECT_EQ(cls, "A | B");

    struct Case
    {
        const char* text;
    } bad[] = {
        {"pid=1\nstart=2\n"},          // no class
        {"pid=1\nstart=2\nclass=x"},   // cut record
        {"pid=0\nstart=2\nclass=x\n"}, // no process
        {"pid=-1\nstart=2\nclass=x\n"},
        {"pid=99999999999\nstart=2\nclass=x\n"},
        {"pid=1\nstart=two\nclass=x\n"},
        {""},
    };
    for (const auto& c : bad)
        EXPECT_FALSE(ws::decodeInfo(c.text, pid, start, cls)) << c.text;
    // A 5000-byte record is refused as a whole, before any field is read.
    EXPECT_FALSE(ws::decodeInfo(std::string(5000, 'a'), pid, start, cls));

    // A long class name is cut as GetClassNameW cuts it.
    ASSERT_TRUE(ws::decodeInfo(ws::encodeInfo(1, 1, std::string(400, 'c')), pid, start, cls));
    // The 400-character name comes back cut to exactly kMaxClassName characters.
    EXPECT_EQ(cls.size(), ws::kMaxClassName);
}

// Only a line that begins with "Uid:" counts, and its first number must be a whole unsigned 32-bit
// value: 4294967295 is accepted, while 4294967296 and "12ab" are refused.
TEST(ParseRealUid, TakesTheFirstNumberOfTheUidLine)
{
    struct Case
    {
        const char* status;
        bool ok;
        unsigned uid;
    } cases[] = {
        {"Name:\tKivo.exe\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n", true, 1000},
        {"Uid:\t0\t1000\t1000\t1000\n", true, 0}, // the real user, not the effective one
        {"Name:\tx\nUid: 4294967295 0 0 0\n", true, 4294967295u},
        {"Name:\tx\nRuid:\t5\nUid:\t7\t7\t7\t7\n", true, 7}, // only a line that starts with "Uid:"
        {"Name:\tUid:\t9\n", false, 0},                      // not at the start of a line
        {"Name:\tx\nUid:\t\n", false, 0},
        {"Name:\tx\nUid:\t12ab\t0\n", false, 0},
        {"Name:\tx\nUid:\t4294967296\t0\n", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Seeded with a value that no case expects, so a success that left uid unchanged would
        // fail the check below.
        unsigned uid = 12345;
        EXPECT_EQ(procfs::parseRealUid(c.status, uid), c.ok);
        if (c.ok) {
            EXPECT_EQ(uid, c.uid);
        }
    }
}
