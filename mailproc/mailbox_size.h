// What the messages of a mailbox folder take on disk, for its limit,
// without reading the folder for every delivery.
//
// The size is read from the folder (its "*.in" files) and kept with the
// folder's status as it was: while the status reads the same (its change
// time moves with every name made, renamed or removed in it), no message
// came or went and the size holds. A delivery of this process adds its
// own message to the size it keeps when the folder's status just before
// its message took its name is the one kept (told under the folder's
// lock, common/msgfiles.h PlacedInFolder); any other change (a reader's
// deletion, a file copied in, a change of flags) makes the next look read
// the folder again. A size kept may miss a change made within the same
// tick of the file system's clock as its last look: whoever refuses a
// message for the size reads the folder itself first.
//
// Threads: any; processes: any (each keeps its own).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mailbox_size {

// True when two looks at a folder saw the same names in it: the same
// folder, not changed in between.
bool SameFolderState(const struct stat& a, const struct stat& b);

// The bytes of the "*.in" files of the folder `dir` (0 for none, or no
// folder); `fresh` reads the folder whatever is kept. None when the folder
// is there but could not be read whole (no descriptor left, a disk error):
// its size is unknown, and nothing is kept of the look.
std::optional<int64_t> FolderBytes(const std::string& dir, bool fresh = false);

// A message of `bytes` took its name in `dir`; `before` and `after` are
// the folder's status around it.
void Added(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes);

}  // namespace mailbox_size
