#pragma once
// File operations on the client's own folders: the account and smiles copies of a data folder,
// the maker's data folders, and the notify DLL. Paths are host paths with "/".
#include <string>

namespace kivo {

// The account files of a client data folder: "mainframe" (made sure to exist),
// "mainframe/account" (recursive) and "mainframe/account.xml", each with overwrite; all three are
// tried; an entry missing in the source is skipped. True when both folders are given and every
// present entry was copied; false for a source folder that is not there.
bool copyAccountFiles(const std::string& sourceDataDir, const std::string& targetDataDir);

// For every sub-folder of source "imgroup" whose name is all digits, copies its "smiles" folder
// recursively with overwrite to the same place under the target; a group without one, or a source
// without "imgroup", has nothing to copy. False when either folder is empty, the source is not a folder, or
// any copy failed.
bool copyGroupSmiles(const std::string& sourceDataDir, const std::string& targetDataDir);

// Creates base + "velmor/" and below it "kivo/" where missing. Nothing for an empty base.
void ensureMakerDataFolders(const std::string& base);

// Unregisters the system's "wnotify.dll" and moves it to a free backup name, leaving a folder of
// its name behind so it cannot come back. True when there is no such file.
bool disableNotifyDll();

} // namespace kivo
