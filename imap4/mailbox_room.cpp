// The one judge of what a session may add to the user's mailbox (APPEND,
// COPY): every door that writes messages for a client asks it before the
// first byte is written, so no door can fill the disk that arriving mail
// needs, or grow a mailbox past its limit.
#include "common/disk_room.h"
#include "common/eventlog.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "mailproc/mailbox_size.h"

namespace imap_internal {

namespace {

void LogRefusal(const ImapSession& s, const std::string& text) {
  WriteLogLine(3, s.connection, s.clientAddress.c_str(), s.localAddress.c_str(), "***", text.c_str(),
               static_cast<int32_t>(text.size()), "i", s.user.empty() ? nullptr : s.user.c_str(), false);
}

// The limit weighs the whole mailbox as a delivery does
// (mailproc/mailbox_size.h); unknown when it could not be read.
std::optional<bool> OverLimit(const ImapSession& s, int64_t total) {
  if (s.mailboxLimitKb <= 0) return false;
  std::string box;
  if (!ImapMailboxDirectory(s.store.mailbox, box, false)) return false;
  auto over = [&](bool fresh) -> std::optional<bool> {
    const std::optional<int64_t> held = mailbox_size::MailboxBytes({box, true}, fresh);
    if (!held) return std::nullopt;
    return *held + total > static_cast<int64_t>(s.mailboxLimitKb) * 1024;
  };
  // A refusal reads the mailbox itself: the size kept may miss a moment's change.
  const std::optional<bool> kept = over(false);
  return kept.value_or(true) ? over(true) : kept;
}

}  // namespace

AddRefusal ClaimRoomToAdd(const ImapSession& s, int64_t largest, int64_t total, int64_t spool, RoomClaim& claim) {
  const int64_t sizeLimit = MessageSizeLimit();
  AddRefusal why = AddRefusal::None;
  std::optional<bool> over;
  if (sizeLimit > 0 && largest > sizeLimit) why = AddRefusal::TooBig;
  else if (!(over = OverLimit(s, total))) why = AddRefusal::SizeUnknown;
  else if (*over) why = AddRefusal::OverQuota;
  else if (!ClaimClientRoom(spool, total, claim)) why = AddRefusal::NoRoom;
  if (why == AddRefusal::None) return why;
  static const char* const kWhy[] = {"", "larger than the max. message size", "over the max. mailbox size",
                                     "insufficient disk space", "the mailbox size cannot be read"};
  LogRefusal(s, s.running.name + " of " + std::to_string(total) + " bytes refused; " +
                    kWhy[static_cast<int>(why)] + "\r\n");
  return why;
}

std::string AddRefusalReply(const ImapCommand& c, AddRefusal why) {
  const char* tag = c.tag.c_str();
  const char* name = c.s.running.name.c_str();
  switch (why) {
    case AddRefusal::TooBig:
      return FormatText("%s NO [TOOBIG] %s failure; the message is larger than the server accepts\r\n", tag, name);
    case AddRefusal::OverQuota:
      return FormatText("%s NO [OVERQUOTA] %s failure; the max. mailbox size is reached\r\n", tag, name);
    case AddRefusal::NoRoom:
      return NoRoomReply(c);
    case AddRefusal::SizeUnknown:
      return FormatText("%s NO [UNAVAILABLE] %s failure; the mailbox size cannot be read, try again later\r\n", tag,
                        name);
    case AddRefusal::None:
      break;
  }
  return std::string();
}

}  // namespace imap_internal
