// Where TAVRIN keeps its state. Everything lives below one home directory,
// $TAVRIN_HOME (default /var/lib/tavrin), so a test with its own temporary
// home is a whole, isolated installation.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

std::string TavrinHome();       // $TAVRIN_HOME or /var/lib/tavrin, no trailing "/"
std::string TavrinBin();        // $TAVRIN_BIN or the directory of the running program
std::string TavrinEtcDir();     // home/etc: files the services share (m$con.sem)
std::string TavrinRunDir();     // home/run: service state files
std::string TavrinRegistryDir();// home/registry
std::string RegistryDirOf(const std::string& home);  // the registry folder of any home

// Creates a directory and its parents (mode 0755 unless given); true when it exists.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

// Joins two path pieces with exactly one "/". The one rule for joining
// paths: a "~" is an ordinary character of a name (the folders and
// mailboxes on disk were always made with it as it is); a "\" in a name
// from a record is read as "/" where mailboxes are found
// (common/mailpaths.h).
std::string JoinPath(const std::string& dir, const std::string& name);

// Looks up `name` in `dir` without regard to case (ASCII); returns the full
// path of the existing entry, or dir/name as given when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name);

// Looks up the "/"-separated `relative` path below `dir` one component at a
// time as FindNoCase does; the components that do not exist stay as given.
// Only names listed in each folder are taken, so the result stays below
// `dir`: false (and an empty result) when a component is "." or "..".
bool FindPathNoCase(const std::string& dir, const std::string& relative, std::string& found);

// True when one "/"-separated component of `path` is "..".
bool HasDotDotComponent(const std::string& path);

// True when `name` can only name an entry directly in a folder: not empty,
// not "." or "..", no "/" and no NUL. A name taken from a record or a
// request is checked with it before it is joined to a folder.
bool IsPlainFileName(const std::string& name);

// `path` made absolute (relative to the working directory) with symbolic
// links, "." and ".." resolved as far as the path exists; the part that
// does not exist yet is appended as written, and must hold no ".." (false
// then). False for an empty path.
bool ResolvePath(const std::string& path, std::string& resolved);

// True when `path` is `folder` itself or lies below it as both are written
// (no link resolved; trailing slashes ignored); `rest` gets the part below
// ("" for the folder itself). False where the part below climbs out with "..".
bool PathBelow(const std::string& path, const std::string& folder, std::string& rest);

// True when `path`, resolved as ResolvePath does, is `folder` itself or lies
// below it (`folder` resolved the same way). The check for a served or
// stored path: a symbolic link or ".." that leads out of the folder is out.
bool PathInside(const std::string& path, const std::string& folder);

// Windows wildcard match ("*", "?"), without regard to case; "*.*" matches
// names without a dot too, as on Windows.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Names (not paths) of the entries of `dir` that match `pattern`; files only
// unless `dirs` is set, then directories only. Sorted by name. Temporary
// files of WriteFileAtomic (".tmp.*") are never listed: they are not finished.
// A folder that cannot be opened lists nothing; when that was for want of
// descriptors or memory, the shortage is noted (platform/shortage.h).
std::vector<std::string> ListDir(const std::string& dir, const std::string& pattern, bool dirs = false);

// ListDir for a caller that must tell a folder without such entries from one
// it could not read: false when `dir` is there but could not be opened
// (OpenFile's Open step of the fault seam, platform/files.h) or read to its
// end; a folder that is not there lists nothing and is read. `out` receives
// the names either way.
bool ListDirChecked(const std::string& dir, const std::string& pattern, std::vector<std::string>& out,
                    bool dirs = false);

// What a directory's listing says an entry is, without a look at the entry
// itself: Unknown where the file system does not say (then a look at it,
// relative to the folder held open, tells).
enum class EntryKind { File, Folder, Link, Other, Unknown };

// Reads the folder `dir` once, in the order the file system gives, and
// calls `each(dirFd, name, kind)` for every entry but "." and ".."; `dirFd`
// is the folder held open for the call (for fstatat and openat relative to
// it). False when `dir` is there but could not be opened (OpenFile's Open
// step of the fault seam) or read to its end; a folder that is not there
// reads as empty. One listing and no look at an entry: what costs a look
// per entry is the caller's choice.
bool ForEachEntry(const std::string& dir,
                  const std::function<void(int dirFd, const char* name, EntryKind kind)>& each);

}  // namespace platform
