// Message, spool and temporary files: their names, exclusive creation,
// scrambled reads and writes, path joining, the UID lists of remote accounts
// and sending a (possibly scrambled) message file over a socket.
//
// Names. Queue files ("out", and any name asked for in the dated form) are
// "dir/YYMMDDhhmmssUU00.ext" (UU = uniquifier 0..99, "00" = the queue's
// attempt counter); every other extension uses the packed form
// "dir/<signed packed time word>.ext" whose low two bits carry the
// uniquifier. Temporary files are "dir/tvrhhmmssmmmmCC.ext". The per-process
// counters only make collisions rare: uniqueness comes from creating the
// file with O_CREAT|O_EXCL and forming the next name when that fails, so two
// processes writing into the same folder never share a name.
//
// Mailbox names (the packed form with an extension "in", "i<flags>"): the
// base name is the message's IMAP4 UID and stays while flags change the
// extension, so each folder gives its names itself, under a lock, once and
// in ascending order (common/mailbox_names.h); a burst may run up to a day
// ahead of the clock.
//
// Half-written files: CreateMessageFile makes the file under its final name,
// so a reader may see it while it is being filled. Whoever writes a file that
// readers scan for (*.out, *.in) uses WriteNewMessageFile below: the content
// is written under a name no reader's wildcard matches and renamed into
// place when complete.
//
// Handles are POSIX file descriptors (-1 = invalid); the caller closes them.
// Every routine may be called from any thread; the name counters are atomics.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace name_turns {
class Ticket;
}
struct ServiceSkeleton;

constexpr int kInvalidFile = -1;

// True when a file or directory matches `name` (wildcards "*" and "?" are
// allowed in the last component, compared without regard to case).
bool FileExists(const std::string& name);

// Creates the directory and its missing parents. True only when it created
// the last directory; false for an empty path, a path without "/", or a
// directory that already exists.
bool CreateDirectoryPath(const std::string& path);

// Forms a free message file name in directory + subdirectory (created when
// missing) into `name`. No file of that name existed when it returned (a
// mailbox name is the one its folder gives next); it is NOT reserved - use
// CreateMessageFile when the file must be yours. Never fails: waits for the
// clock (NameWait::Always) when the names it may give are used up.
void MakeMessageFileName(const std::string& directory, const std::string& subdirectory,
                         const std::string& extension, std::string& name, bool dated);

// MakeMessageFileName, then creates the file exclusively (read/write, 0600);
// when another writer took the name first, the next name is formed and
// tried (a mailbox name is given to this file alone). Returns the
// descriptor, or kInvalidFile when the file cannot be created (e.g. the
// directory cannot be made); `name` holds the name.
int CreateMessageFile(const std::string& directory, const std::string& subdirectory,
                      const std::string& extension, std::string& name, bool dated);

// How writing a new message file ended.
enum class NewFileResult {
  Written,       // the file is in place under its message name
  CreateFailed,  // no file could be made (no folder, no permission, disk full)
  WriteFailed,   // writing, syncing or renaming failed; nothing is left behind
  NoName,        // a mailbox folder with no name free, and the writer may not
                 // wait for one (NameWait); nothing is left behind
};

// What a writer of a mailbox message does when its folder has no name
// free: a folder gives four names a second and runs at most a day ahead of
// the clock (common/mailbox_names.h), so a flood into one folder that gets
// more than about 345,600 messages ahead of that rate finds its names used
// up. A writer that waits
// waits its turn with the other writers of this process
// (common/name_turns.h) and holds its thread meanwhile.
enum class NameWait {
  Always,   // waits, however many others do (a writer that cannot give up)
  Bounded,  // waits unless as many writers already wait as this process
            // allows (name_turns::SetWaitersLimit), and then at most
            // name_turns::kMaxWaitSeconds; else gives up
  Never,    // gives up at once: the writer keeps the message and tries
            // again later, without holding a thread that others need
};

// The names the mailbox folder `folder` (a path) could give now without
// waiting, counted up to `atMost` (a folder not made yet has all of them),
// from its record alone under a shared lock: nothing is made or written.
// 0 also when writers of this process wait for the folder's names.
int FreeMailboxNames(const std::string& folder, int atMost);

// The safe way to write a message that readers scan for (a mailbox file, a
// queue file): the message is written into a hidden file (".tvrpart.<pid>.*",
// matched by no reader's wildcard) beside its final name in directory +
// subdirectory (created when missing), synced, and renamed into place only
// under a name claimed exclusively. So a reader never takes a half-written
// file and a crash leaves no message-named fragment. A mailbox message is
// written into a file without any name where the file system makes one
// (platform::CreateUnnamedFile), so its folder changes only when the
// message takes its name.
//
// `write(fd, name, extension)` fills the hidden file and may change
// `extension` (a queue file's class is known once its header is read);
// false aborts. For a queue file (any name but a mailbox name) `name` is the
// name it is written for (formed as MakeMessageFileName does), so an
// identifier made from it (the Message-Id) is the base name of the file it is
// stored under; when another writer took the name meanwhile, the file is
// written again for the next free name, so `write` must be safe to run more
// than once (side effects such as a receipt belong after the result). A
// mailbox message is named only once it is complete, in the order messages
// become complete: `name` is empty and `write` runs once; `wait` says what
// the writer does when the folder has no name free (a writer that may not
// wait learns it before `write` runs, or, when another writer took the last
// name meanwhile, after). `finalName` (may be null) receives the file's path.
// A mailbox writer that waits without holding its thread passes its
// `ticket` (common/name_turns.h; `wait` is then not used): it is told NoName
// at once while others of this process are before it, and keeps its place
// in the folder's queue when it finds no name free, until it is given one.
//
// `placed` (mailbox messages only; may be empty) is told, under the
// folder's lock and so in the order the folder's writers name their
// messages, the folder's status just before and just after the message
// took its name: a keeper of what the folder holds (its size) can tell its
// own change from anybody else's.
using PlacedInFolder = std::function<void(const struct stat& before, const struct stat& after)>;
NewFileResult WriteNewMessageFile(
    const std::string& directory, const std::string& subdirectory, const std::string& extension,
    bool dated,
    const std::function<bool(int fd, const std::string& name, std::string& extension)>& write,
    std::string* finalName, NameWait wait = NameWait::Always, name_turns::Ticket* ticket = nullptr,
    const PlacedInFolder& placed = {});

// Several new messages for one mailbox folder at once (a copy of many
// messages): message `index` is written by `write(index, fd)` into a hidden
// file as WriteNewMessageFile writes one, a few side by side, and then all
// of them are synced side by side on threads of the process's disk budget
// (platform/io_workers.h); then they are named in order, under one hold of
// the folder's lock, with the extensions `extensions` gives them, and the
// folder is synced once for all of them. So each message is on disk before
// it has a name and every name is on disk when the call returns, as with
// one message at a time, for the cost of a few syncs' waits. `finalNames` receives the paths of the
// messages named, the first ones in order: all of them (Written), or those
// named before the folder ran out of names (NoName: the writer waits with
// its `ticket` as WriteNewMessageFile's does) or before a rename or the
// folder's sync failed (WriteFailed; the names are on disk only when
// Written). Nothing but named messages is left behind. `write` runs once
// for each message, on any thread, and must touch only what its message
// owns.
NewFileResult WriteNewMailboxFiles(const std::string& directory, const std::vector<std::string>& extensions,
                                   const std::function<bool(size_t index, int fd)>& write,
                                   std::vector<std::string>& finalNames, name_turns::Ticket& ticket);

// Removes the part files (".tvrpart.*") that writers killed in the middle
// of a message left below `root` (MailPath), in every folder down to a dozen
// levels (links are not followed). A part file carries its writer's process
// id: files of a live writer are left alone, except this process's own
// that are older than `startedAt` (seconds since 1970, the process start;
// the id of a killed writer may come back). `stop` (may be empty) ends the
// walk early. Each file removed is named in the log of `service`
// (common/left_files.h). Returns the number of files removed. Meant for a
// service's start; reads every folder of the store, so run it off the
// start path.
int RemoveAbandonedPartFiles(const ServiceSkeleton& service, const std::string& root, int64_t startedAt,
                             const std::function<bool()>& stop = {});

// Creates a new temporary file exclusively (read/write, 0600) in `directory`
// and returns its descriptor; `name` receives the full name. A missing
// directory is created (one level); when it still does not exist,
// `directory` is replaced by MailPath and the file is made there. An empty
// or null extension gives ".tmp". Returns kInvalidFile only when no
// directory can be written at all.
//
// The file is held (platform/file_holds.h) from its making for as long as
// the descriptor (or a duplicate) is open: a maker that dies, however,
// leaves a file nobody holds, which RemoveAbandonedTempFiles takes.
int CreateTempFile(std::string& directory, std::string& name, const char* extension);

// Removes from `directory` the temporary files (CreateTempFile's, but for
// the spools of messages, "*.spl", which the SMTP service's start settles
// by their envelopes) that nobody holds: what a process left that ended
// while it used them. Each is named in the log of `service`
// (common/left_files.h). Safe beside any process at work in the folder.
// Returns the number removed.
int RemoveAbandonedTempFiles(const ServiceSkeleton& service, const std::string& directory);

// True when the first byte of the open file is 0 (an empty file is not
// scrambled). The file position is restored.
bool IsScrambledFile(int file);

// Writes `count` bytes (all of them, retrying short writes). With `scramble`
// a copy is scrambled and written; the caller's data is left unchanged.
// `written` receives the bytes written. True on success.
bool WriteFileScrambled(int file, const char* data, int32_t count, int32_t* written, bool scramble);

// Reads up to `count` bytes; with `scrambled` the bytes read are unscrambled
// in place. `read` receives the count (0 at end of file). False when the read
// failed.
bool ReadFileScrambled(int file, char* buffer, int32_t count, int32_t* read, bool scrambled);

// The UID list of a remote account: CachePath/account[.qualifier].uid of
// 128-byte entries. Account and qualifier must be plain names (no "/", not
// "." or ".."): otherwise Contains gives false and Append fails.
bool UidListContains(const std::string& account, const std::string& qualifier, const std::string& uid);
// Appends one 128-byte entry (the identifier NUL-terminated at its start;
// a longer identifier is cut to 127 characters). False when the file cannot
// be opened or created or the write fails.
bool UidListAppend(const std::string& account, const std::string& qualifier, const std::string& entry);
// The same on a UID file named by its path (the IMAP4 collector's files are
// named otherwise; the caller keeps the name inside CachePath).
bool UidFileContains(const std::string& path, const std::string& uid);
bool UidFileAppend(const std::string& path, const std::string& entry);

struct TransmitBuffers {
  const char* head = nullptr;
  int32_t headLength = 0;
  const char* tail = nullptr;
  int32_t tailLength = 0;
};

// Sends head, the content of `file` from its current position (unscrambled
// when the file is scrambled; a scrambled file read from position 0 has its
// marker byte skipped) and tail over `sock`, in that order. bodyLines < 0
// sends everything; 0 or more sends the header up to and including the empty
// line and that many body lines. The result does not depend on how reads
// fall: a CRLF or the header's empty line split across two reads counts the
// same. The file position ends just behind what was sent. Blocks until every
// byte is written. False when a read or write fails.
bool TransmitMessageFile(int sock, int file, int32_t bodyLines, const TransmitBuffers* buffers);
