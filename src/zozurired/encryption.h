#pragma once
// ZoZurired: digests and the configuration codec.
//
// KXEncrypt is a keyed, reversible codec for the integrity configuration files. It is an
// obfuscation that keeps casual readers and editors out, NOT encryption: the key is compiled
// into every program that reads the files.
//
// Encoding (algorithm 0):
//   1. The input is cut into blocks of `blockSize` bytes (the last one may be shorter).
//   2. Block b is XORed with a keystream made of 16-byte pieces; piece j of block b is
//      MD5(key bytes || b as 4 bytes little-endian || j as 4 bytes little-endian).
//   3. The XORed bytes are written as standard Base64 (RFC 4648 alphabet, "=" padding, no line
//      breaks), so the files survive text-mode copies.
// Decoding (algorithm 1) strips ASCII white space (a copy may add line ends), decodes the Base64
// and XORs with the same keystream. Text that is not valid Base64 decodes to an empty result.
// Decoding what was encoded with the same key and block size gives the input byte for byte.
// A block size outside 1..65536 is taken as 64; an unknown algorithm number gives empty output.
#include <string>

namespace ZoZurired::encryption {

// MD5 of a file's bytes as lower-case hexadecimal; the file is read in chunks.
bool GetFileMD5A(const std::wstring& path, std::string& digest);
// MD5 of a memory buffer as lower-case hexadecimal wide text.
bool MD5CryptW(const void* data, unsigned int size, std::wstring& digest);

class KXEncrypt
{
public:
    enum Algorithm { Encode = 0, Decode = 1 };

    KXEncrypt(int algorithm, const std::string& key, int blockSize);
    virtual ~KXEncrypt();

    // Appends input; the codec runs over everything added when result() is called.
    void addData(const std::string& data);
    // The whole output; empty for an unknown algorithm or for input that does not decode.
    std::string result() const;

    // The pieces, for callers and tests that want them alone.
    static std::string toBase64(const std::string& bytes);
    // False (and empty output) when the text is not valid Base64 after white space is removed.
    static bool fromBase64(const std::string& text, std::string& bytes);

private:
    bool applyKeystream(std::string& bytes) const;

    int m_algorithm;
    std::string m_key;
    int m_blockSize;
    std::string m_input;
};

} // namespace ZoZurired::encryption
