// Path settings that name folders of the home are stored relative to it, so
// a home copied elsewhere (cp -a) is an installation of its own and never
// goes on working on the folders of the home it was copied from. The two
// directions below are the one rule for it: every reader of a stored path
// setting takes it through HomePath, every writer through StoredHomePath.
// A path outside the home (a mail folder on another disk, say) is stored
// and read as the administrator wrote it.
//
// The files a record names (a list's member file, a responder's text) are
// kept in the configuration folder, and a relative name in a record has
// always meant a file there; they follow the same rule against that folder
// (PathIn, StoredPathIn), which the settings name relative to the home.
//
// Pure path work against TavrinHome(); any thread.
#pragma once

#include <string>

namespace platform {

// The path a stored setting names for the running home: a relative one lies
// below the home ("." is the home itself); an absolute or empty one stays as
// it is.
std::string HomePath(const std::string& stored);

// `path` as it is stored: relative to the running home when it lies in it
// (as written, or once symbolic links are resolved), "." for the home
// itself; any other path as given.
std::string StoredHomePath(const std::string& path);

// The same two directions against `folder` instead of the home: a stored
// relative path lies below `folder`; a path below `folder` (as written, or
// once symbolic links are resolved) is stored relative to it. An absolute
// path elsewhere, a relative one and anything with an empty `folder` stay
// as they are.
std::string PathIn(const std::string& folder, const std::string& stored);
std::string StoredPathIn(const std::string& folder, const std::string& path);

// The home (a folder holding a settings store) that the absolute `path`
// lies in when that is another one than the running home: a home copied
// with the absolute paths an older set-up stored names the folders of the
// original. "" when `path` lies in the running home, in no home, or is
// relative.
std::string OtherHomeOf(const std::string& path);

// `path` moved to the same place in the running home when it lies in
// another home (OtherHomeOf): what a copy takes as its own. Else as given.
std::string InThisHome(const std::string& path);

}  // namespace platform
