// The one judge of what a session may add to the user's mailbox (APPEND,
// COPY): every door that writes messages for a client asks it before the
// first byte is written, so no door can fill the disk that arriving mail
// needs, or grow a mailbox past its limit.
#include <algorithm>

#include "common/disk_room.h"
#include "common/eventlog.h"
#include "imap4/literal_room.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "mailproc/mailbox_claims.h"

namespace imap_internal {

namespace {

void LogRefusal(const ImapSession& s, const std::string& text) {
  WriteLogLine(3, s.connection, s.clientAddress.c_str(), s.localAddress.c_str(), "***", text.c_str(),
               static_cast<int32_t>(text.size()), "i", s.user.empty() ? nullptr : s.user.c_str(), false);
}

// The limit weighs the whole mailbox as a delivery does, beside what
// every other writer claimed (mailproc/mailbox_claims.h).
mailbox_claims::Verdict ClaimMailbox(const ImapSession& s, int64_t total, mailbox_claims::Claim& claim) {
  if (s.mailboxLimitKb <= 0) return mailbox_claims::Verdict::Claimed;
  std::string box;
  if (!ImapMailboxDirectory(s.store.mailbox, box, false)) return mailbox_claims::Verdict::Claimed;
  return mailbox_claims::ClaimRoom({{box, true}, static_cast<int64_t>(s.mailboxLimitKb) * 1024, total, total}, claim);
}

// The room a client's write could still claim on either file system.
int64_t RoomLeftToClients() { return std::min(ClientRoomLeft(RoomFolder::Temp), ClientRoomLeft(RoomFolder::Mail)); }

}  // namespace

AddRefusal ClaimRoomToAdd(const ImapSession& s, int64_t largest, int64_t total, int64_t spool, AddClaim& claim) {
  claim = AddClaim();
  const int64_t sizeLimit = MessageSizeLimit();
  AddRefusal why = AddRefusal::None;
  if (sizeLimit > 0 && largest > sizeLimit) {
    why = AddRefusal::TooBig;
  } else {
    switch (ClaimMailbox(s, total, claim.mailbox)) {
      case mailbox_claims::Verdict::Unknown: why = AddRefusal::SizeUnknown; break;
      case mailbox_claims::Verdict::OverLimit: why = AddRefusal::OverQuota; break;
      case mailbox_claims::Verdict::Claimed:
        if (!ClaimClientRoom(spool, total, claim.disk))
          why = AddRefusal::NoRoom;
        else if (spool > 0 && !HoldForLiteral(s.clientAddress, spool + total, RoomLeftToClients(), claim.literal))
          why = AddRefusal::ClientShare;
        break;
    }
  }
  if (why == AddRefusal::None) return why;
  claim = AddClaim();
  static const char* const kWhy[] = {"",
                                     "larger than the max. message size",
                                     "over the max. mailbox size",
                                     "insufficient disk space",
                                     "the mailbox size cannot be read",
                                     "the client's literals not yet sent hold their share of the disk space"};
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
    case AddRefusal::ClientShare:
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
