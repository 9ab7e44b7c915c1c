// Names of mailbox messages ("<packed time word>.in", ".i<flags>"): the base
// name is the message's IMAP4 UID, so in one folder it is given once, under
// every extension, by every writer in every process, and always above every
// name the folder holds or gave before.
//
// Each folder keeps a record, ".tvrnames" (no reader's wildcard takes it),
// read and advanced under an exclusive flock() of that file, and the message
// is renamed into place under the same lock: names appear in the order they
// are given. A reader that lists the folder for a client does so under the
// same lock, shared (UnderSharedFolderLock), as a directory read while
// names are added is no snapshot: so a client that saw UID n never later
// meets a new message below it. The record holds the last name given (a floor for names whose
// messages are gone), the folder's own UIDVALIDITY and its rotation (below).
// It is only ever a regular file of one link in its folder: anything else
// found under its name (a hard link to an outside file, a symbolic link) is
// taken away, never written through. It comes under its name only written
// whole, so no reader, in any process, meets it empty or half-written; one
// made before a name is given says so (no last name, no UIDVALIDITY), and
// reads as an empty one would (an older writer's, or one a crash cut
// short): a record that says nothing.
//
// Names are given from the record alone: its last name against the clock
// and the lead, never from a listing of the folder, so a name costs the
// same in a folder of a hundred thousand messages as in an empty one, and
// the lock is held only for the record and the rename. The folder is read
// only when the record cannot vouch for itself: none yet, an empty or
// damaged one, or one written in another boot (a crash may have lost its
// last write while keeping the message it named); then the new record
// lies above every name held. A reader that lists the folder anyway (the
// IMAP4 scan) and finds a name above the record's last (a file copied in
// by hand) raises the record to it (RaiseLastName) before any client sees
// that name, so new names still only ascend past what clients have seen.
// A name that exists already under exactly its path is passed over.
//
// A second has four names. A writer that finds them taken takes a name of a
// later second, at most kMaxLeadSeconds (a day: 345,600 names) ahead of the
// clock; beyond that it waits for the clock. So a folder takes a copy or an
// upload of many thousand messages at once, and only a flood that gets a
// day's names ahead of four messages a second waits. A last name more than a
// minute beyond that lead means the clock was set back (or a folder came
// with names from later): names then go on from the last one, so they still
// only grow.
//
// A name is therefore not a time. A message's time is its file's (the
// IMAP4 INTERNALDATE, the date the monitor shows), and a name orders the
// folder and compares with the clock here, to choose the next one. Only
// one thing reads a time out of a name, as a bound (TimeOfName): the
// clock never stood beyond a name when it was given, so its message came
// into the folder at or before the name's time. Expiry ages a message from
// there (smtp/expiry.h). Which of its sixteen-year turns a name means is
// read from clocks that do not turn: the latest the clock and the file's
// change time allow, never one before any true clock (common/clock_floor.h).
//
// The year field of a name holds 16 years and then wraps (2029-01-01 local
// time, every sixteen years). So a folder's UIDs are its names turned by a
// number of years, its rotation: UID = name word with the year field lowered
// by the rotation (mod 16). It starts at 0 (UID = name, as it always was)
// and changes only when a name would fall at or below the folder's last in
// the current rotation: the new rotation puts the oldest year the folder
// holds at the bottom and the new name on top, and the folder's UIDVALIDITY
// is given anew with it. A folder keeps one rotation for up to sixteen years
// less the age of its oldest message (and less the lead of its names).
//
// UIDVALIDITY itself is the IMAP4 store's (it knows the mailbox): here a
// record says only which value the folder has, 0 when one is to be given
// anew (a record made afresh, a folder turned or moved), or that it comes
// from before folders had their own (a legacy record, whose folder keeps the
// mailbox's old value).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mailbox_names {

constexpr int kMaxLeadSeconds = 24 * 60 * 60;

// The folder's record, a file of its own in the folder.
constexpr const char* kRecordFileName = ".tvrnames";

// The word of a message file's name ("<word>.i<flags>", the word a
// decimal number, signed or not); false for any other name (hidden, a
// record, "notes.ini").
bool MessageWord(const char* name, uint32_t& word);

// Whether a clock gives the word `word`: a second of a date (a file named by
// hand, "100.in", or a damaged record's word, 0xFFFFFFFF, is none).
bool IsNameWord(uint32_t word);

// The time of the name `word` (seconds since 1970): its second in local
// time, in the latest year of its sixteen-year field that the clocks allow:
// no later than the clock `now` plus the lead (and a minute), nor half a
// turn or more past `changed` (the file's last status change, which came at
// or after its name was given by a clock at most that far behind it;
// ignored when it cannot be a true clock's, common/clock_floor.h). Its
// message came into its folder at or before that time, when the clock was
// true then. So a name is never read as older than it is while the clocks
// were true; one that may be older than sixteen years is read so only by
// its file's change time. False for a word no clock gives (a file named by
// hand, "100.in"), and when the year read lies before any true clock (a
// name given by a clock that was not, or one ahead of `now`, whose year a
// turn back is no true clock's either): the name then says nothing.
bool TimeOfName(uint32_t word, int64_t now, int64_t changed, int64_t& time);

// The name that follows `word` by one: the next of its second's four, else
// the first of the next second (the year field wraps after 15).
uint32_t Successor(uint32_t word);

// The UID of the name `word` in a folder of `rotation`, and back.
uint32_t UidOfName(uint32_t word, int rotation);
uint32_t NameOfUid(uint32_t uid, int rotation);

// The name to give next in a folder whose highest name is `last` (none when
// `haveLast` is false) at clock time `now` (seconds since 1970), names
// compared as the folder's `rotation` orders them: the first name of the
// current second when the folder has none of it or later, else the
// successor of `last` while that lies within the lead. Names follow the
// clock through the turn of the year field: the caller sees the result at
// or below `last` and turns the folder. False when the lead is used up
// (wait for the clock).
bool NextName(uint32_t last, bool haveLast, int64_t now, uint32_t& next, int rotation = 0);

// What a folder's record says.
struct FolderRecord {
  bool haveLast = false;
  uint32_t last = 0;         // the last name given
  int rotation = 0;          // see UidOfName
  uint32_t uidValidity = 0;  // 0: to be given anew
  bool legacy = false;       // from before folders had a UIDVALIDITY of their own
};

// What placing a message under a chosen path came to.
enum class Place { Done, Taken, Failed };

// The names the folder `dir` could give now, counted up to `atMost`, from
// its record alone, under a shared lock: nothing is made or changed (a
// folder or record not made yet has all of them).
int FreeNames(const std::string& dir, int atMost);

// A reader found the name `word` in the folder `dir`, whose record was of
// `rotation`: a record whose last name lies below it is raised to it, so no
// name is given at or below one a client may have seen. Only a record of
// this boot and of that rotation is changed (any other is read against
// the folder by its next writer). False when the record cannot be written.
bool RaiseLastName(const std::string& dir, uint32_t word, int rotation);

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

// PlaceUnderNextName for `count` messages in order under one hold of the
// folder's lock (as long as the lead lasts): message `index` takes the
// extension `extensionOf(index)` and is placed by `place(index, path)`.
// Returns how many were placed, the first ones; fewer than `count` with
// errno set as PlaceUnderNextName's false (EWOULDBLOCK: no name free and
// `waitForClock` gave up).
size_t PlaceUnderNextNames(const std::string& dir, size_t count,
                           const std::function<const std::string&(size_t index)>& extensionOf, bool claim,
                           const std::function<Place(size_t index, const std::string& path)>& place,
                           std::string& path, const std::function<bool()>& waitForClock);

// A message that carries a name already, from another folder of the same
// mailbox (a user's change of kind moves his messages between his mailbox
// folder and its inbox), and the extension it takes in its new folder.
struct NamedArrival {
  uint32_t word = 0;
  std::string extension;
};

// Places the messages `listArrivals()` gives (called under the lock, so
// two movers at once never both take one; named in the order of
// `sourceRotation`) into the folder `dir` under one hold of its lock,
// without waiting for the clock: each
// keeps its name where the folder holds no message of that base name, the
// others take names past every one placed. `place(index, path)` moves one:
// Done, Taken (the path exists: the next name is tried) or Failed (not
// moved, passed over). The record then lies above every name placed; the
// folder keeps its UIDVALIDITY when every kept name lies above the last it
// gave, else it is to be given anew (`renewed` true), since a client that
// saw its UIDs must never meet a new message below them. Returns the
// number placed, -1 when the folder's lock or record cannot be had.
int PlaceUnderOwnNames(const std::string& dir, const std::function<std::vector<NamedArrival>()>& listArrivals,
                       int sourceRotation, const std::function<Place(size_t index, const std::string& path)>& place,
                       bool* renewed = nullptr);

// The folder's record, settled: when it has no UIDVALIDITY yet (or a legacy
// one), `validityFor(legacy)` gives one (0: none can be had; the call then
// fails) and it is written. A missing record is made; one that names no
// name yet is given the current second's first (or the highest name the
// folder holds, when that lies above), so that the next UID is known and
// stays put.
// A record that says what is wanted is only read (shared lock).
// With `wait` false, a record another writer holds locked, one not in
// memory, or one that would have to be written, fails at once with errno
// EWOULDBLOCK.
bool SettleFolderRecord(const std::string& dir, const std::function<uint32_t(bool legacy)>& validityFor,
                        FolderRecord& record, bool wait = true);

// The folder's record as it is, under a shared lock; false when it has
// none (or it cannot be read). With `wait` false, one another writer holds
// locked, or one not in memory, fails at once (errno EWOULDBLOCK).
bool ReadFolderRecord(const std::string& dir, FolderRecord& record, bool wait = true);

// The folder's UIDs may be taken to mean other messages than before (it was
// moved to a name that may have held another): its UIDVALIDITY is given
// anew. A folder without a record has none to renew. False when the record
// cannot be written.
bool RenewFolderIdentity(const std::string& dir);

// Runs `work` under the folder's exclusive lock (made with its record when
// missing); false when the lock cannot be had (errno set), else what
// `work` returned. For changes that must not interleave with each other
// or with a listing (UnderSharedFolderLock): a message's change of name.
bool UnderFolderLock(const std::string& dir, const std::function<bool()>& work);

// Runs `work` under the folder's lock shared with other readers: no
// message takes a name in the folder, or changes its name (a rename for
// its flags, imapstore), until it returns. So a listing of the folder made
// in `work` shows it as it was at one moment: every name given before, and
// every message under one of its names. A directory read while files are
// renamed in it is no such listing: it may show a name and miss one given
// before it, or miss a message whose name changes. A folder without a
// record (no writer named a message in it yet), or whose record this
// process may not open, is read without the lock. Returns what `work`
// returned.
bool UnderSharedFolderLock(const std::string& dir, const std::function<bool()>& work);

// Removes the folder `dir` when it holds no file but its record, under the
// folder's lock (a writer that waited for it finds its record unlinked and
// starts over). When a file arrives before the folder is gone, the record
// comes back as it was. True when the folder is gone.
bool RemoveFolderIfEmpty(const std::string& dir);

}  // namespace mailbox_names
