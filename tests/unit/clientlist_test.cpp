#include "core/clientlist.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kivo::clients;

namespace {

// The entry list as a plain list with a current index, recording when the selection was cleared.
class FakeList : public EntryList
{
public:
    QStringList items;
    int current = -1;
    int clearedAtCount = -1;
    int count() const override { return static_cast<int>(items.size()); }
    QString text(int i) const override { return items.at(i); }
    void setText(int i, const QString& t) override { items[i] = t; }
    void remove(int i) override
    {
        items.removeAt(i);
        if (current > i)
            --current;
        else if (current == i)
            current = items.isEmpty() ? -1 : 0; // what a combo box would do on its own
    }
    void append(const QString& t) override { items << t; }
    int currentIndex() const override { return current; }
    void clearSelection() override
    {
        current = -1;
        clearedAtCount = count();
    }
};

TEST(ClientEntries, TextHasPidSeparatorAndKnownUserId)
{
    EXPECT_EQ(entryText(4711, 123), "4711-Kivo:123");
    EXPECT_EQ(entryText(4711, 0), "4711-Kivo:");
}

TEST(ClientEntries, RefreshRemovesExitedRewritesKnownAndAddsNew)
{
    FakeList list;
    list.items = {"10-Kivo:", "20-Kivo:5", "30-Kivo:7", "garbage"};
    list.current = 1;
    ClientMap map{{10, 111}, {30, 0}, {40, 444}};
    refreshEntries(list, {30, 10, 40, 50}, map);
    // 20 exited, "garbage" names no process; 10 learnt its id; 30's known 0 keeps the entry.
    EXPECT_EQ(list.items, (QStringList{"10-Kivo:111", "30-Kivo:7", "40-Kivo:444", "50-Kivo:"}));
    EXPECT_EQ(list.current, -1);
    EXPECT_EQ(list.clearedAtCount, 3); // cleared before the selected entry went
}

TEST(ClientEntries, SelectionOfARunningClientStays)
{
    FakeList list;
    list.items = {"10-Kivo:1", "20-Kivo:2"};
    list.current = 1;
    refreshEntries(list, {10, 20}, {{10, 1}, {20, 2}});
    EXPECT_EQ(list.items, (QStringList{"10-Kivo:1", "20-Kivo:2"}));
    EXPECT_EQ(list.current, 1);
    EXPECT_EQ(list.clearedAtCount, -1);
    refreshEntries(list, {}, {});
    EXPECT_TRUE(list.items.isEmpty());
}

TEST(ClientEntries, RunningClientsAreKivoExeInAnyCase)
{
    std::vector<kivo::proc::ProcessEntry> snapshot{{11, 1, "Kivo.exe"},
                                                   {12, 1, "KIVO.EXE"},
                                                   {13, 1, "Kivo.exe.bak"},
                                                   {14, 1, "kivobrowser.exe"},
                                                   {15, 1, "\xE2\x84\xAAivo.exe"}, // KELVIN SIGN, no "K"
                                                   {0, 0, "Kivo.exe"}};
    EXPECT_EQ(runningClientIds(snapshot), (std::vector<unsigned>{11, 12}));
    EXPECT_TRUE(runningClientIds(std::nullopt).empty());
}

TEST(ClientEntries, DropExitedForgetsOnlyGoneProcesses)
{
    ClientMap map{{1, 10}, {2, 20}, {3, 0}};
    dropExited(map, {2, 3, 9});
    EXPECT_EQ(map, (ClientMap{{2, 20}, {3, 0}}));
}

QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

TEST(UserInfoReply, OnlyValidAnswersGiveAUserId)
{
    struct Case
    {
        QByteArray payload;
        std::optional<unsigned> expected;
    };
    const Case cases[] = {
        {utf16("KIVOID:123\nNICK:x\n"), 123u},
        // The last record ends the parse unstored.
        {utf16("KIVOID:123\n"), 0u},
        {utf16("KIVOID:1\nKIVOID:2\nEND:1\n"), std::nullopt},
        {utf16("NICK:a\nEND:1\n"), 0u},
        {utf16("KIVOID:abc\nEND:1\n"), 0u},
        {utf16("KIVOID:4294967295\nEND:1\n"), 4294967295u},
        {utf16("KIVOID:4294967296\nEND:1\n"), 0u},
        {utf16("no records at all"), std::nullopt},
        // Text beyond ASCII, a surrogate pair included, is converted before the records are read.
        {utf16(QString::fromUtf8("NICK:\xe5\xbc\xa0\xe4\xb8\x89\xf0\x9f\x98\x80\nKIVOID:77\nEND:1\n")), 77u},
        {QByteArray(), std::nullopt},
        // An odd byte count: the last byte is not part of the text.
        {utf16("KIVOID:9\nEND:1\n") + QByteArray(1, 'x'), 9u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseUserInfoReply(c.payload), c.expected) << c.payload.toHex().toStdString();
}

} // namespace
