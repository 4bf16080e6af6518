#pragma once
// Builds real PE files for tests: a resource-only DLL made from .rc text by the mingw-w64
// resource compiler and linker, 32- or 64-bit.
#include "platform/os/run.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace kivo::test {

// Writes `rc` to dir/<name>.rc, compiles and links it; returns the DLL's path, empty on failure.
inline std::string buildResourceDll(const std::string& dir, const std::string& name, const std::string& rc,
                                    int bits)
{
    const std::string prefix = bits == 64 ? "x86_64-w64-mingw32-" : "i686-w64-mingw32-";
    const std::string rcPath = dir + name + ".rc";
    const std::string resPath = dir + name + ".res";
    const std::string dllPath = dir + name + ".dll";
    std::ofstream(rcPath, std::ios::binary) << rc;
    auto run = [](const std::string& program, const std::vector<std::string>& args) {
        const auto r = spawn::runProgram(program, args, 60000, spawn::OnTimeout::Kill);
        return r.started && r.exited && r.exitCode == 0;
    };
    // windres preprocesses with the MinGW gcc by default; the plain cpp is enough for .rc text.
    if (!run(prefix + "windres", {"--preprocessor=cpp", rcPath, "-O", "coff", "-o", resPath}))
        return {};
    if (!run(prefix + "ld", {"--dll", "-e", "0", "-o", dllPath, resPath}))
        return {};
    return dllPath;
}

// A version resource with the given string tables and translation line.
inline std::string versionRc(const std::string& tables, const std::string& translation,
                             const std::string& fileVersion = "11,0,9600,17031")
{
    std::string rc = "1 VERSIONINFO\nFILEVERSION " + fileVersion + "\nPRODUCTVERSION " + fileVersion +
                     "\nFILEOS 0x40004\nFILETYPE 0x1\nBEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n" + tables +
                     "  END\n";
    if (!translation.empty())
        rc += "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", " + translation + "\n  END\n";
    return rc + "END\n";
}

inline std::string stringTable(const std::string& id, const std::string& productVersion)
{
    return "    BLOCK \"" + id + "\"\n    BEGIN\n      VALUE \"CompanyName\", \"Test\"\n" +
           (productVersion.empty() ? std::string()
                                   : "      VALUE \"ProductVersion\", \"" + productVersion + "\"\n") +
           "    END\n";
}

// A node of a version block, written by hand for shapes the resource compiler will not make:
// wLength, wValueLength, wType, the UTF-16 key, the value and the children, 4-byte aligned.
inline std::string versionNode(const std::string& key, const std::string& value, std::uint16_t valueLength,
                               std::uint16_t type, const std::string& children = {})
{
    auto pad = [](std::string& s) {
        while (s.size() % 4)
            s.push_back('\0');
    };
    std::string node(6, '\0');
    for (char c : key) {
        node.push_back(c);
        node.push_back('\0');
    }
    node.append(2, '\0');
    pad(node);
    node += value;
    pad(node);
    node += children;
    const auto put16 = [&](std::size_t at, std::size_t v) {
        node[at] = static_cast<char>(v & 0xFF);
        node[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put16(0, node.size());
    put16(2, valueLength);
    put16(4, type);
    pad(node);
    return node;
}

inline std::string utf16z(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out + std::string(2, '\0');
}

} // namespace kivo::test
