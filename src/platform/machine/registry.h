#pragma once
// The machine's registry: a file in the .reg export syntax (formats/regfile.h) at
// Machine::registryFile(), shared by every process that runs on the machine.
//
// Reads take the file as it is now: a parsed copy is kept and used again while the file has not
// changed (the same file, size and times, and the writers' change count beside it), so a read
// costs a look at the file, not a parse. Writes read, change and replace the file under one lock,
// through a temporary file that is synced before it takes the file's place.
#include "platform/formats/regfile.h"

#include <optional>
#include <string>

namespace kivo::registry {

enum class Status {
    Found,      // the key holds a string value of that name
    NoKey,      // the key is missing
    NoValue,    // the key is there, without a string value of that name
    Unreadable, // no registry file, or one that cannot be read (missing, over a bound)
};
struct Lookup
{
    Status status = Status::Unreadable;
    std::string data; // when Found
};
Lookup lookup(const std::string& key, const std::string& name);

// The value's data, or nothing for a missing key, value or registry.
std::optional<std::string> readString(const std::string& key, const std::string& name);

enum class WriteResult {
    Written,
    BadText,    // a line break in the key, name or data: the format cannot carry it
    NoPlace,    // no registry file on this machine, or its lock cannot be taken
    Unreadable, // a file is there but cannot be read: it is not replaced by one made from nothing
    TooLarge,   // the result would be over what a reader accepts
    Failed,     // the new file could not be written
};
WriteResult write(const std::string& key, const std::string& name, const std::string& data);
// A sentence for the diagnostic log.
const char* describe(WriteResult result);

// write() == Written.
bool writeString(const std::string& key, const std::string& name, const std::string& data);

} // namespace kivo::registry
