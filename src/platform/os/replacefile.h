#pragma once
// Putting one good file in the place of a damaged or missing one, so that a kill or a power loss
// at any moment leaves the old file or the new one, never a cut one; and keeping a copy of a file
// before it is replaced. Both stream in bounded chunks, so a large file is never held whole.
#include <string>

namespace kivo::os {

// Copies `source` (a regular file, not reached through a link) into the new file `target`,
// created exclusively without following a link, mode 0600, and synced. A target that was made
// but not completed is removed. `why` (when given) receives the reason of a failure.
bool copyToNewFile(const std::string& source, const std::string& target, std::string* why = nullptr);

// Replaces `target` by a copy of `source`: the copy is written to the calling thread's temporary
// name beside the target (temporaryNameFor, created exclusively, 0600), synced, given the mode
// (and, where allowed, the owner) of the file it replaces, or `newMode` when there is none, then
// renamed over the target, and the folder synced. A target that is a link, a folder or anything
// but a regular file is refused and left alone; the temporaries of earlier writers that are gone
// are swept first. The target's folder must exist.
bool replaceFileWith(const std::string& source, const std::string& target, unsigned newMode,
                     std::string* why = nullptr);

} // namespace kivo::os
