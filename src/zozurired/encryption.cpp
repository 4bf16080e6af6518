/*
 * Computes MD5 digests of files and buffers through OpenSSL's EVP interface, and implements the
 * KXEncrypt codec on the same MD5 helper. All digests use one MD5 algorithm object, fetched once,
 * and one context per thread that each digest starts afresh with EVP_DigestInit_ex. KXEncrypt only
 * collects input in addData; result() does all the work on a copy. Encoding XORs the bytes with
 * the MD5 keystream and then writes Base64, while decoding reads the Base64 first and then applies
 * the same XOR.
 */
#include "zozurired/encryption.h"

#include "zozurired/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>

namespace ZoZurired::encryption {

namespace {

struct CtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// Files are hashed 64 KiB at a time, so memory use stays the same for any file size.
constexpr std::size_t kFileChunk = std::size_t(1) << 16;

std::string toHex(const unsigned char* d, unsigned n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
        // High nibble first: the byte 0x3C gives "3c".
        out.push_back(digits[d[i] >> 4]);
        out.push_back(digits[d[i] & 0xF]);
    }
    return out;
}

// MD5, fetched from the provider once: EVP_md5() makes every digest look the algorithm up again
// under the provider store's lock, which costs more than hashing a 16-byte piece and serialises
// the threads that hash files. Kept for the whole run.
const EVP_MD* md5Algorithm()
{
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        // When the fetch returns null, EVP_md5() is used instead.
        return fetched ? fetched : EVP_md5();
    }();
    return md;
}

// One digest context per thread, set up again for each digest.
EVP_MD_CTX* threadContext()
{
    // CtxFree releases the context when the thread ends. EVP_MD_CTX_new may return null, and every
    // caller checks for that.
    thread_local Ctx ctx(EVP_MD_CTX_new());
    return ctx.get();
}

// MD5 of `size` bytes into `md` (16 bytes).
bool md5Of(const void* data, std::size_t size, unsigned char* md)
{
    EVP_MD_CTX* ctx = threadContext();
    unsigned len = 0;
    // Succeeds only when every EVP step returns 1 and the digest is exactly 16 bytes long; any
    // other length counts as failure.
    return ctx && EVP_DigestInit_ex(ctx, md5Algorithm(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx, data, size) == 1 && EVP_DigestFinal_ex(ctx, md, &len) == 1 && len == 16;
}

struct FileClose
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

bool GetFileMD5A(const std::wstring& path, std::string& digest)
{
    digest.clear();
    const std::string narrow = text::toNarrowString(path);
    // Only regular files: opening a pipe waits for a writer, and a device may never end.
    std::error_code ec;
    if (narrow.empty() || !std::filesystem::is_regular_file(narrow, ec))
        return false;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(narrow.c_str(), "rb"));
    if (!file)
        return false;
    // Unbuffered: each read goes straight into the chunk, which is hashed while still in cache.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // One chunk buffer per thread, allocated for the thread's first file and reused for each later
    // one.
    thread_local std::unique_ptr<char[]> chunk(new char[kFileChunk]);
    EVP_MD_CTX* ctx = threadContext();
    if (!ctx || EVP_DigestInit_ex(ctx, md5Algorithm(), nullptr) != 1)
        return false;
    std::size_t n = 0;
    while ((n = std::fread(chunk.get(), 1, kFileChunk, file.get())) > 0) {
        if (EVP_DigestUpdate(ctx, chunk.get(), n) != 1)
            return false;
    }
    // fread returns 0 both at end of file and on a read error; ferror tells the two apart, so a
    // failed read is not reported as a digest of the whole file.
    if (std::ferror(file.get()))
        return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx, md, &len) != 1)
        return false;
    digest = toHex(md, len);
    return true;
}

bool MD5CryptW(const void* data, unsigned int size, std::wstring& digest)
{
    digest.clear();
    // A null pointer is accepted only with size 0. That case hashes zero bytes of an empty
    // literal, which gives the MD5 of empty input.
    if (!data && size > 0)
        return false;
    unsigned char md[16];
    if (!md5Of(data ? data : "", size, md))
        return false;
    std::string hex = toHex(md, sizeof md);
    // Hex digits are ASCII, so each char widens to the same wchar_t value.
    digest.assign(hex.begin(), hex.end());
    return true;
}

// ---- KXEncrypt ----

namespace {

constexpr int kDefaultBlock = 64;
constexpr int kMaxBlock = 65536;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

void putLe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

// m_blockSize always ends up in 1..65536, so the block loop in applyKeystream always advances by
// at least one byte.
KXEncrypt::KXEncrypt(int algorithm, const std::string& key, int blockSize)
    : m_algorithm(algorithm), m_key(key),
      m_blockSize(blockSize >= 1 && blockSize <= kMaxBlock ? blockSize : kDefaultBlock)
{
}

KXEncrypt::~KXEncrypt() = default;

void KXEncrypt::addData(const std::string& data)
{
    m_input += data;
}

std::string KXEncrypt::result() const
{
    std::string out;
    if (m_algorithm == Encode) {
        // Works on a copy, so result() leaves m_input unchanged and gives the same answer each
        // time it is called.
        std::string bytes = m_input;
        if (!applyKeystream(bytes))
            return {};
        return toBase64(bytes);
    }
    if (m_algorithm == Decode) {
        // The Base64 is decoded first and the XOR is applied after, which reverses the order used
        // for encoding.
        if (!fromBase64(m_input, out) || !applyKeystream(out))
            return {};
    }
    return out;
}

bool KXEncrypt::applyKeystream(std::string& bytes) const
{
    // The seed is the key followed by 8 counter bytes. resize fixes the seed's length before the
    // counters pointer is taken, so the pointer stays valid for the whole loop.
    std::string seed = m_key;
    const std::size_t keyLen = seed.size();
    seed.resize(keyLen + 8);
    auto* counters = reinterpret_cast<unsigned char*>(seed.data() + keyLen);
    unsigned char piece[16];
    const std::size_t block = static_cast<std::size_t>(m_blockSize);
    for (std::size_t start = 0; start < bytes.size(); start += block) {
        const std::size_t end = std::min(bytes.size(), start + block);
        // Block counter b: with a block size of 64, start 128 gives b = 2.
        putLe32(counters, static_cast<std::uint32_t>(start / block));
        for (std::size_t off = start; off < end; off += 16) {
            // Piece counter j within the block: an offset 32 bytes past start gives j = 2.
            putLe32(counters + 4, static_cast<std::uint32_t>((off - start) / 16));
            if (!md5Of(seed.data(), seed.size(), piece))
                return false; // MD5 unavailable (a restricted crypto provider)
            // A piece may be cut short by the end of its block. With a block size of 20, the
            // second piece covers only 4 bytes, and the rest of its MD5 is not used.
            for (std::size_t k = off; k < end && k < off + 16; ++k)
                bytes[k] = static_cast<char>(static_cast<unsigned char>(bytes[k]) ^ piece[k - off]);
        }
    }
    return true;
}

std::string KXEncrypt::toBase64(const std::string& bytes)
{
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters plus "=="; two leftover bytes give three
        // characters plus "=". For the single byte 0x4D the output is "TQ==".
        std::uint32_t v = s[i] << 16;
        if (rest == 2)
            v |= s[i + 1] << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool KXEncrypt::fromBase64(const std::string& text, std::string& bytes)
{
    bytes.clear();
    std::string clean;
    clean.reserve(text.size());
    for (unsigned char c : text)
        if (!isSpace(c))
            clean.push_back(static_cast<char>(c));
    // After white space is removed, valid text has a multiple of 4 characters: "QUJD\nRA==" cleans
    // to 8 characters.
    if (clean.size() % 4 != 0)
        return false;
    bytes.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(clean[i + k]);
            // '=' is accepted only in the third or fourth position of the final group.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) // data after padding
                return bytes.clear(), false;
            v[k] = base64Value(c);
            if (v[k] < 0)
                return bytes.clear(), false;
        }
        // Bits the padding drops must be zero, so each text has one meaning.
        if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15)))
            return bytes.clear(), false;
        // Each v[k] is 0..63 at this point, so the four values fill exactly 24 bits.
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(static_cast<char>(n >> 16));
        // One '=' yields two bytes from the group, and two '=' yield one byte.
        if (pad < 2)
            bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1)
            bytes.push_back(static_cast<char>(n & 0xFF));
    }
    return true;
}

} // namespace ZoZurired::encryption
