// Names of mailbox messages ("<packed time word>.in", ".i<flags>"): the base
// name is the message's IMAP4 UID, so in one folder it is given once, under
// every extension, by every writer in every process, and always above every
// name given before.
//
// Each folder keeps its last given name in ".tvrnames" (no reader's wildcard
// takes it), read and advanced under an exclusive flock() of that file, and
// the message is renamed into place under the same lock: names appear in the
// order they are given, so a client that saw UID n never later meets a new
// message below it. The record carries the boot it was written in; after a
// machine crash (the record may have missed the disk) or when it is missing,
// the folder is read once to find its highest name.
//
// A second has four names. A writer that finds them taken takes a name of a
// later second, at most kMaxLeadSeconds ahead of the clock; beyond that it
// waits for the clock. A last name far beyond that lead means the clock was
// set back (or a folder came with names from later): names then go on from
// the last one, so they still only grow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mailbox_names {

constexpr int kMaxLeadSeconds = 60;

// The name that follows `word` by one: the next of its second's four, else
// the first of the next second.
uint32_t Successor(uint32_t word);

// The name to give next in a folder whose highest name is `last` (none when
// `haveLast` is false) at clock time `now` (seconds since 1970): the first
// name of the current second when the folder has none of it or later, else
// the successor of `last` while that lies within the lead. False when the
// lead is used up (wait for the clock).
bool NextName(uint32_t last, bool haveLast, int64_t now, uint32_t& next);

// What placing a message under a chosen path came to.
enum class Place { Done, Taken, Failed };

// Gives the folder `dir` (existing) its next name and calls
// `place(path)` with dir/<name>.<extension> while holding the folder's lock.
// Taken (the exact file exists: a writer that does not take names here)
// moves on to the next name; Failed ends with false (errno as `place` left
// it). With `claim` false the name is only looked at, not given. While the
// lead is used up, `waitForClock` is called without the lock: true when it
// waited and the folder is to be looked at again, false to give up (false
// is returned, errno EWOULDBLOCK). `path` receives the last path tried.
bool PlaceUnderNextName(const std::string& dir, const std::string& extension, bool claim,
                        const std::function<Place(const std::string& path)>& place, std::string& path,
                        const std::function<bool()>& waitForClock);

// Removes the folder `dir` when it holds no file but its record, under the
// folder's lock (a writer that waited for it finds its record unlinked and
// starts over). True when the folder is gone.
bool RemoveFolderIfEmpty(const std::string& dir);

}  // namespace mailbox_names
