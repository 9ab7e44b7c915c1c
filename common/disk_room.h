// Whether the disk of the mail store holds room for more, and who may take
// what is left.
//
// Two kinds of writer share the file systems of TempPath and MailPath:
//   - mail that arrives: the SMTP service answers MAIL and RCPT 452 while a
//     folder has less than kMinRoomForMail plus the declared size free
//     (MailStoreHasRoom), so its client keeps the message and tries later;
//   - what a client of a mailbox service makes the server write for it (an
//     IMAP4 APPEND's message, a reply waiting to be read, a COPY). Such a
//     write never takes the store below RoomKeptForMail(): the room SMTP
//     needs to go on taking a message of the largest size it accepts, or the
//     administrator's MinDiskSpace where that is more. One user's session
//     cannot close the door for every sender.
//
// A client's write claims its room before it begins (ClaimClientRoom) and
// holds the claim while it writes, so two sessions that look at the same
// free space cannot both take it. Claims are kept per process (each service
// its own); what another process wrote shows in the free space itself.
//
// MailStoreHasRoom reads the free space with statvfs at most once per
// kRoomRecheckMs for each folder (MAIL and RCPT are on the path of every
// message); a claim reads it every time. A probe installed with
// SetFreeSpaceProbe (tests) is asked every time. A folder whose free space
// cannot be read refuses nothing.
//
// Threads: any.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

inline constexpr int64_t kRoomRecheckMs = 1000;

// Below this many free bytes a folder counts as full for arriving mail.
inline constexpr int64_t kMinRoomForMail = int64_t{2} << 20;

// Where the free space comes from (bytes available to the service on the
// file system of `path`; negative when unknown): tests install their own;
// null returns to statvfs.
void SetFreeSpaceProbe(std::function<int64_t(const std::string& path)> probe);

// Bytes available to the service on the file system of `path` (the
// installed probe, else statvfs, uncached); negative when unknown.
int64_t FreeBytesAt(const std::string& path);

// True unless TempPath or MailPath has less than kMinRoomForMail plus
// `announcedSize` (the SIZE a client declared, or 0) bytes free.
bool MailStoreHasRoom(int64_t announcedSize);

// The largest message the installation takes (the SMTP key's
// ESMTPMaxMsgSize while its flag asks for it to be enforced); 0: no limit.
int64_t MessageSizeLimit();

// The free bytes a client's writes leave on each file system of the store:
// kMinRoomForMail plus the larger of MinDiskSpace megabytes and
// MessageSizeLimit().
int64_t RoomKeptForMail();

enum class RoomFolder { Temp = 0, Mail = 1 };

// Room promised to one client's write and not yet written. What is left of
// it is given back when it is released or destroyed, however the write
// ends. Owned by one thread at a time.
class RoomClaim {
 public:
  RoomClaim() = default;
  ~RoomClaim() { Release(); }
  RoomClaim(RoomClaim&& other) noexcept;
  RoomClaim& operator=(RoomClaim&& other) noexcept;
  RoomClaim(const RoomClaim&) = delete;
  RoomClaim& operator=(const RoomClaim&) = delete;

  // `bytes` of the claim on `folder` were written: from now on they show in
  // the free space and are no longer held here.
  void Spent(RoomFolder folder, int64_t bytes);
  // Gives back what is left.
  void Release();

 private:
  friend bool ClaimClientRoom(int64_t tempBytes, int64_t mailBytes, RoomClaim& claim);
  struct Part {
    dev_t device = 0;
    int64_t bytes = 0;  // still held
  };
  Part parts_[2];  // by RoomFolder
};

// Claims room for a client's write of `tempBytes` in TempPath and
// `mailBytes` in MailPath (the two add up where both lie on one file
// system): true, with `claim` holding it, when the free space less what this
// process has promised already leaves RoomKeptForMail() beside it on each
// file system. False (`claim` empty) when it does not.
bool ClaimClientRoom(int64_t tempBytes, int64_t mailBytes, RoomClaim& claim);

// The bytes a client's write could claim in `folder` now (0 when none;
// INT64_MAX when the free space cannot be read).
int64_t ClientRoomLeft(RoomFolder folder);
