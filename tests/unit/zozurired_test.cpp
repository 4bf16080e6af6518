/*
 * Checks the KXEncrypt codec, its Base64 helpers, UTF-8 to wide text conversion, whole-file
 * reading, the file MD5 digest and the KXJson reader and writer. The `run` helper stands for one
 * codec pass: algorithm 0 encodes bytes to Base64 text and algorithm 1 turns that text back into
 * bytes, with the same key and block size on both sides. The last test chains the pieces together.
 * It writes members with KXJsonRW, encodes and decodes the result, parses it with KXJsonDocument
 * and walks the children. The members must come back in the order they were set.
 */
#include "support/sandbox.h"
#include "zozurired/encryption.h"
#include "zozurired/kxjson.h"
#include "zozurired/text.h"
#include "zozurired/ufile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ZoZurired;
using ZoZurired::encryption::KXEncrypt;

namespace {

// Builds a codec for one algorithm, key and block size, feeds the whole input in a single addData
// call and returns result(); the defaults are key "zqv" and block 64.
std::string run(int algorithm, const std::string& input, const std::string& key = "zqv", int block = 64)
{
    KXEncrypt codec(algorithm, key, block);
    codec.addData(input);
    return codec.result();
}

// Because 131 is odd, any 256 consecutive positions cover every byte value exactly once; for
// example, i=0 gives 7, i=1 gives 138 and i=2 gives 269&255=13.
std::string bytesOfLength(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xFF); // every byte value, NULs included
    return s;
}

} // namespace

TEST(KXEncrypt, RoundTripsEveryLength)
{
    // The lengths sit on both sides of 16 and of the 64-byte block, and include ones that are and
    // are not multiples of 3, so partial blocks and Base64 padding are both exercised.
    for (std::size_t n : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4099u}) {
        const std::string input = bytesOfLength(n);
        const std::string encoded = run(0, input);
        // The cipher keeps the length and only Base64 grows it: n=16 gives (18/3)*4=24 characters,
        // and n=0 gives none.
        EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(run(1, encoded), input) << n;
    }
}

// The stored configuration files depend on this exact format: pinned with a vector computed
// independently from the documented construction (MD5 keystream per 16 bytes, block counter,
// piece counter, Base64).
TEST(KXEncrypt, KnownAnswer)
{
    // Bytes 0 through 69 fill one 64-byte block and start a second, so both the block counter and
    // a partial block feed into the pinned output.
    std::string input;
    for (int i = 0; i < 70; ++i)
        input.push_back(static_cast<char>(i));
    EXPECT_EQ(
        run(0, input),
        "ca3WYYAwfgyoMD0qwUnWVBgK0yn78lcPx2sU9doPRb/vbD+kg8HQNk7hMuHb6+VScl5tsZ2zcoML5KXibaSd0WkPTDX4Aw==");
}

TEST(KXEncrypt, OddBlockSizesAndOutOfRangeSizesRoundTrip)
{
    const std::string input = bytesOfLength(300);
    // 0, -5 and 1<<20 are block sizes out of range; every size, in range or not, must decode with
    // the same size it encoded with.
    for (int block : {1, 7, 16, 64, 65536, 0, -5, 1 << 20})
        EXPECT_EQ(run(1, run(0, input, "zqv", block), "zqv", block), input) << block;
    // Out-of-range sizes are the default 64, so they agree with it.
    EXPECT_EQ(run(0, input, "zqv", 0), run(0, input, "zqv", 64));
}

TEST(KXEncrypt, OutputIsBase64TextThatHidesTheInputAndDependsOnTheKey)
{
    const std::string input = "{\"bin\\\\a.dll\":\"0123456789abcdef0123456789abcdef\"}";
    const std::string encoded = run(0, input);
    // No piece of the plaintext may show through in the encoded text.
    EXPECT_EQ(encoded.find("a.dll"), std::string::npos);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // Changing the key must change the output, and decoding with the wrong key must not give the
    // input back.
    EXPECT_NE(encoded, run(0, input, "other"));
    EXPECT_NE(run(1, encoded, "other"), input);
    // Same block, different block index: the keystream differs from block to block.
    const std::string twoBlocks(128, 'x');
    // Only the raw bytes show whether the two 64-byte halves differ, since Base64 would realign
    // them; both halves encrypt the same 64 'x' bytes.
    const std::string raw = [&] {
        std::string b;
        KXEncrypt::fromBase64(run(0, twoBlocks), b);
        return b;
    }();
    ASSERT_EQ(raw.size(), 128u);
    EXPECT_NE(raw.substr(0, 64), raw.substr(64));
}

TEST(KXEncrypt, DecodingSurvivesLineEndsAddedByTextCopies)
{
    const std::string input = bytesOfLength(200);
    std::string encoded = run(0, input);
    // A line break at column 76 and one at the end, as text copies may add, must be skipped by the
    // decoder.
    encoded.insert(76, "\r\n");
    encoded += "\r\n";
    EXPECT_EQ(run(1, encoded), input);
}

TEST(KXEncrypt, InvalidBase64DecodesToEmpty)
{
    const std::string valid = run(0, "hello world");
    // The cases are a length that is not a multiple of 4, a foreign character, too much padding,
    // padding in the middle, data after padding, padding bits that are not zero ("AB==" and
    // "AAB="), a valid text cut by one character, and high bytes.
    for (const std::string& bad :
         {std::string("abc"), std::string("ab$d"), std::string("a==="), std::string("ab=c"),
          std::string("AB==AAAA"), std::string("AB=="), /* non-zero padding bits */ std::string("AAB="),
          valid.substr(0, valid.size() - 1), std::string("\x80\x81\x82\x83", 4)}) {
        // The output is seeded with "x" to show that a failed decode clears it, not merely leaves
        // it alone.
        std::string bytes = "x";
        EXPECT_FALSE(KXEncrypt::fromBase64(bad, bytes)) << bad;
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(run(1, bad), "") << bad;
    }
    // An algorithm number that is neither 0 nor 1 gives empty output.
    EXPECT_EQ(run(7, "anything"), "");
}

TEST(KXEncrypt, Base64MatchesTheStandardAlphabet)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(KXEncrypt::toBase64(raw), text);
        std::string back;
        EXPECT_TRUE(KXEncrypt::fromBase64(text, back));
        EXPECT_EQ(back, raw);
    }
}

TEST(ZozuriredText, ToWideStringDecodesUtf8AndReplacesBadBytes)
{
    struct Case
    {
        std::string in;
        std::wstring out;
    };
    // Bad input gives one U+FFFD per byte that cannot be used: the overlong pair gives two, the
    // encoded surrogate three, and a sequence cut off at the end two; U+1F600 fits in one wchar_t
    // here.
    const std::vector<Case> cases = {
        {"", L""},
        {"abc", L"abc"},
        {"\xe6\x9c\xaa\xe7\x9f\xa5", L"\x672a\x77e5"},
        {"\xf0\x9f\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"a\xff"
         "b",
         L"a\xfffd"
         L"b"},
        {"\xc0\xaf", L"\xfffd\xfffd"},           // overlong
        {"\xed\xa0\x80", L"\xfffd\xfffd\xfffd"}, // surrogate
        {"\xe6\x9c", L"\xfffd\xfffd"},           // cut short at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::toWideString(c.in, 0), c.out) << c.in;
        // The pointer-and-length overload must agree with the std::string overload.
        EXPECT_EQ(text::toWideString(c.in.c_str(), static_cast<int>(c.in.size()), 0), c.out);
    }
    // A length of -1 means the text ends at its first NUL, and a null pointer gives empty text.
    EXPECT_EQ(text::toWideString("abc\0def", -1, 0), L"abc");
    EXPECT_EQ(text::toWideString(nullptr, 5, 0), L"");
    EXPECT_EQ(text::toNarrowString(L"\x672a\x77e5 ok"), "\xe6\x9c\xaa\xe7\x9f\xa5 ok");
}

TEST(ZozuriredFile, ReadFileDataReadsWholeFilesAndRefusesMissingOnes)
{
    const std::string dir = kivo::test::makeScratchDir("ufile");
    // 70000 bytes spanning every byte value, NULs included, check that the whole file comes back
    // unchanged.
    std::string bytes = bytesOfLength(70000);
    {
        FILE* f = fopen((dir + "data.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        f = fopen((dir + "empty").c_str(), "wb");
        fclose(f);
    }
    std::string out;
    EXPECT_TRUE(ufile::ReadFileData(text::toWideString(dir + "data.bin"), out));
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(ufile::ReadFileData(text::toWideString(dir + "empty"), out));
    EXPECT_EQ(out, "");
    // After a successful read, "stale" shows that a failed read also empties the output.
    out = "stale";
    EXPECT_FALSE(ufile::ReadFileData(text::toWideString(dir + "missing"), out));
    EXPECT_EQ(out, "");
    // A folder and an empty path are both refused.
    EXPECT_FALSE(ufile::ReadFileData(text::toWideString(dir), out)); // a folder
    EXPECT_FALSE(ufile::ReadFileData(L"", out));
    std::filesystem::remove_all(dir);
}

TEST(ZozuriredFile, FileDigestIsTakenOfRegularFilesOnly)
{
    const std::string dir = kivo::test::makeScratchDir("md5");
    FILE* f = fopen((dir + "abc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    fclose(f);
    std::string digest;
    EXPECT_TRUE(encryption::GetFileMD5A(text::toWideString(dir + "abc"), digest));
    // The digest comes back as 32 lowercase hexadecimal digits; this is the standard MD5 of "abc".
    EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72");

    // A pipe would block the reader until someone writes; a device may never end.
    ASSERT_EQ(::mkfifo((dir + "pipe").c_str(), 0600), 0);
    // The link leads to /dev/zero, a device that never ends; with the name "", the path is the
    // scratch folder itself.
    std::filesystem::create_symlink("/dev/zero", dir + "endless");
    for (const char* name : {"pipe", "endless", "missing", ""}) {
        // "stale" shows that each refusal empties the digest.
        digest = "stale";
        EXPECT_FALSE(encryption::GetFileMD5A(text::toWideString(dir + name), digest)) << name;
        EXPECT_EQ(digest, "") << name;
    }
    std::filesystem::remove_all(dir);
}

TEST(KXJson, WalksChildrenInDocumentOrder)
{
    KXJsonDocument doc;
    // The keys are deliberately out of alphabetical order, so the expected order can only be the
    // document's own.
    ASSERT_TRUE(
        doc.loadFromData(R"({"zeta":"1","alpha":{"b":2,"a":[true,null,"x"]},"mid":3.5,"q":"say \"hi\""})"));
    KXJsonObject root = doc.rootObject();
    ASSERT_TRUE(root.isValid());
    ASSERT_EQ(root.getChildCount(), 4);
    EXPECT_EQ(root.getChildObject(0).name(), "zeta");
    EXPECT_EQ(root.getChildObject(0).value(), "1");
    KXJsonObject alpha = root.getChildObject(1);
    EXPECT_EQ(alpha.name(), "alpha");
    // toString gives compact JSON of the child's value, with its keys in document order.
    EXPECT_EQ(alpha.toString(), R"({"b":2,"a":[true,null,"x"]})");
    EXPECT_EQ(alpha.getChildObject(0).name(), "b");
    EXPECT_EQ(alpha.getChildObject(0).value(), "2");
    KXJsonObject list = alpha.getChildObject(1);
    ASSERT_EQ(list.getChildCount(), 3);
    EXPECT_EQ(list.getChildObject(0).value(), "true");
    // A null element reads as an empty value, and array elements have empty names.
    EXPECT_EQ(list.getChildObject(1).value(), "");
    EXPECT_EQ(list.getChildObject(2).value(), "x");
    EXPECT_EQ(list.getChildObject(2).name(), "");
    EXPECT_EQ(root.getChildObject(2).value(), "3.5");
    EXPECT_EQ(root.getChildObject(3).value(), "say \"hi\"");
    // Walking past the end or before the start gives an invalid child.
    EXPECT_FALSE(root.getChildObject(4).isValid());
    EXPECT_FALSE(root.getChildObject(-1).isValid());
    // A scalar child has no children of its own.
    EXPECT_EQ(root.getChildObject(0).getChildCount(), 0);
}

TEST(KXJson, RepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValue)
{
    // Small and large objects alike (keys of a large object are found through an index), nested
    // objects and arrays under repeated keys too.
    for (const int extra : {0, 20000}) {
        // The first key of "b" repeats inside it and holds an array with an object, so a replaced
        // value carries nested content; with extra=20000 the object is large.
        std::string text = R"({"a":"1","b":{"x":1,"x":[2,{"y":3}]},"c":true)";
        for (int i = 0; i < extra; ++i)
            text += ",\"k" + std::to_string(i) + "\":\"" + std::to_string(i) + "\"";
        text += R"(,"a":"last","b":{"z":[]})";
        // In the large case, "k7" repeats with null: it stays at position 3+7 and reads as "".
        text += extra > 0 ? R"(,"k7":null})" : "}";
        KXJsonDocument doc;
        ASSERT_TRUE(doc.loadFromData(text)) << extra;
        const KXJsonObject root = doc.rootObject();
        // Repeated keys add no children: the count is the three distinct keys plus the extra ones.
        ASSERT_EQ(root.getChildCount(), 3 + extra);
        EXPECT_EQ(root.getChildObject(0).name(), "a");
        EXPECT_EQ(root.getChildObject(0).value(), "last");
        EXPECT_EQ(root.getChildObject(1).name(), "b");
        EXPECT_EQ(root.getChildObject(1).toString(), R"({"z":[]})");
        EXPECT_EQ(root.getChildObject(2).name(), "c");
        EXPECT_EQ(root.getChildObject(2).value(), "true");
        if (extra > 0) {
            EXPECT_EQ(root.getChildObject(3).name(), "k0");
            EXPECT_EQ(root.getChildObject(3 + 7).name(), "k7");
            EXPECT_EQ(root.getChildObject(3 + 7).value(), "");
            EXPECT_EQ(root.getChildObject(2 + extra).name(), "k" + std::to_string(extra - 1));
            EXPECT_EQ(root.getChildObject(2 + extra).value(), std::to_string(extra - 1));
        }
    }
    // Within a nested object as well; a repeated key inside an array's objects is that object's.
    KXJsonDocument doc;
    ASSERT_TRUE(doc.loadFromData(R"([{"p":1,"q":2,"p":3},{"p":4}])"));
    // "p" keeps its first place but takes the value 3; the second object's "p" is a separate key.
    EXPECT_EQ(doc.rootObject().toString(), R"([{"p":3,"q":2},{"p":4}])");
}

TEST(KXJson, ViewsOutliveTheirDocument)
{
    // The child is copied out of the inner scope, so it must keep what it reads alive after the
    // document is destroyed.
    KXJsonObject child;
    {
        KXJsonDocument doc;
        ASSERT_TRUE(doc.loadFromData(R"({"k":"v"})"));
        child = doc.rootObject().getChildObject(0);
    }
    EXPECT_EQ(child.value(), "v");
}

TEST(KXJson, InvalidTextGivesAnInvalidRoot)
{
    // Nesting 5000 levels deep is refused even though the brackets balance.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    for (const std::string& bad :
         {std::string(""), std::string("{"), std::string("{\"a\":}"), std::string("not json"),
          std::string("{\"a\":1} trailing"), deep, std::string("\x01\x02\x03", 3)}) {
        KXJsonDocument doc;
        EXPECT_FALSE(doc.loadFromData(bad)) << bad.substr(0, 20);
        EXPECT_FALSE(doc.rootObject().isValid());
        EXPECT_EQ(doc.rootObject().getChildCount(), 0);
        EXPECT_FALSE(doc.rootObject().getChildObject(0).isValid());
    }
    // Brackets inside strings do not count as nesting.
    KXJsonDocument doc;
    // A thousand '[' inside a string value still loads.
    EXPECT_TRUE(doc.loadFromData("{\"a\":\"" + std::string(1000, '[') + "\"}"));
}

TEST(KXJsonRW, SavesMembersInSetOrderWithTypes)
{
    // The writer takes each value as wide text together with a type; the type decides whether the
    // value is checked, quoted or written bare.
    KXJsonRW rw;
    EXPECT_TRUE(rw.set("z", JSON_STRING, L"last letter"));
    EXPECT_TRUE(rw.set("a", JSON_NUMBER, L"42"));
    EXPECT_TRUE(rw.set("m", JSON_BOOL, L"true"));
    EXPECT_TRUE(rw.set("n", JSON_NULL, L""));
    EXPECT_TRUE(rw.set("u", JSON_STRING, L"\x672a \"q\" \\"));
    // Setting "z" again replaces its value but keeps its first place.
    EXPECT_TRUE(rw.set("z", JSON_STRING, L"again")); // keeps its place
    // A number with trailing letters, a boolean other than true or false, and an unknown type are
    // all refused, and none of them appears in the saved output.
    EXPECT_FALSE(rw.set("bad", JSON_NUMBER, L"12abc"));
    EXPECT_FALSE(rw.set("bad", JSON_BOOL, L"yes"));
    EXPECT_FALSE(rw.set("bad", static_cast<json_value_type>(9), L"x"));
    std::string out;
    ASSERT_TRUE(rw.save(out));
    // The saved text is compact and in UTF-8, with quotes and backslashes escaped.
    EXPECT_EQ(out, "{\"z\":\"again\",\"a\":42,\"m\":true,\"n\":null,\"u\":\"\xe6\x9c\xaa \\\"q\\\" \\\\\"}");
}

TEST(KXJsonRW, WrittenEncodedDecodedLoadedAndWalkedGivesMembersBackInOrder)
{
    // Since 37 and 200 share no factor, (i*37)%200 names each of file0 to file199 once, in
    // scrambled order; the backslash in each key exercises escaping.
    std::vector<std::pair<std::string, std::wstring>> members;
    for (int i = 0; i < 200; ++i)
        members.emplace_back("bin\\file" + std::to_string((i * 37) % 200) + ".dll",
                             std::to_wstring(i * 7919) + L"abcdef");
    KXJsonRW rw;
    for (const auto& [k, v] : members)
        ASSERT_TRUE(rw.set(k, JSON_STRING, v));
    std::string json;
    ASSERT_TRUE(rw.save(json));

    // Encoding and decoding with the default key must give back exactly the JSON that was saved.
    const std::string decoded = run(1, run(0, json));
    ASSERT_EQ(decoded, json);

    KXJsonDocument doc;
    ASSERT_TRUE(doc.loadFromData(decoded));
    KXJsonObject root = doc.rootObject();
    ASSERT_EQ(root.getChildCount(), static_cast<int>(members.size()));
    int i = 0;
    // The walk stops at the first invalid child, so i ends equal to the member count only if no
    // child is missing or extra.
    for (KXJsonObject child = root.getChildObject(0); child.isValid(); child = root.getChildObject(++i)) {
        EXPECT_EQ(child.name(), members[i].first);
        EXPECT_EQ(text::toWideString(child.value()), members[i].second);
    }
    EXPECT_EQ(i, static_cast<int>(members.size()));
}
