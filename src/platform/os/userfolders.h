#pragma once
// The places this system keeps for the user the process runs as, and the system's own files that
// the tool reads and repairs. Folder paths end in "/"; an empty path means the place is unknown
// (on Linux: the XDG base folders with their defaults below $HOME, whose relative values the base
// directory specification ignores).
#include <string>
#include <vector>

namespace kivo::os {

std::string userConfigFolder(); // the user's settings: $XDG_CONFIG_HOME, ~/.config/
std::string userCacheFolder();  // what can be fetched again: $XDG_CACHE_HOME, ~/.cache/
std::string userStateFolder();  // logs and history: $XDG_STATE_HOME, ~/.local/state/
std::string userTrashFolder();  // the desktop's trash: $XDG_DATA_HOME/Trash/, ~/.local/share/Trash/

// The folders the system's own programs are installed below, each ending in "/" (on Linux /usr,
// /opt, /bin, /sbin, /lib, /lib64 and /snap).
std::vector<std::string> systemProgramFolders();

// The file that maps host names to addresses before any name server is asked (/etc/hosts).
std::string hostsFile();

} // namespace kivo::os
