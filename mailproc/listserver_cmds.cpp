// The membership handlers of the list server: subscribe, unsubscribe,
// review, help and which.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/plain_address.h"
#include "common/settings.h"
#include "mailproc/lists.h"
#include "mailproc/listserver.h"
#include "mailproc/listserver_internal.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/record_files.h"
#include "platform/files.h"
#include "userdb/tvr_db.h"

using namespace listserver_internal;
using namespace mailproc_internal;

namespace {

std::string ListAt(const LISTSTRUCT& list) {
  return "'" + std::string(list.Alias) + "@" + list.Domain + "'";
}

bool HoldsAddress(const std::vector<LISTMEMBER>& members, const std::string& address) {
  for (const LISTMEMBER& m : members)
    if (AsciiEqualNoCase(m.Address, address)) return true;
  return false;
}

// Whether `address` is a member of `list`; none when the member file could
// not be read.
std::optional<bool> IsMember(const LISTSTRUCT& list, const std::string& address) {
  std::vector<LISTMEMBER> members;
  // Only Unread becomes "unknown". A list without a member file goes on to the search like one
  // that was read, so ListWhich does not report it as unreadable.
  if (ReadListMembers(list.MemberFile, members) == ListMembers::Unread) return std::nullopt;
  return HoldsAddress(members, address);
}

// Strips spaces only; tabs and line ends stay. A string of nothing but spaces comes back empty.
std::string TrimBlanks(std::string s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  s = s.substr(b);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// Settles name and address first, then the requester's right, then the form of the address, then
// the member file, and writes the row only when all of these pass. False comes only from the
// unread() helper and makes HandleLine tell the sender to try later; a refusal returns true,
// because asking again would change nothing.
bool ListSubscribe(const char* address, const char* listAddress, const char* displayName,
                   const char* requester, ServedList* asking, DeliveryContext* within) {
  LISTSTRUCT list{};
  if (!ReadList(listAddress, list)) return true;
  auto settings = GetServerSettings();
  std::string text = address ? address : "";
  std::string name = displayName ? displayName : "";
  // A display name passed by the caller wins, and the address text is then left uncut. Otherwise a
  // quoted name that follows the address is taken out of it.
  if (name.empty()) {
    // The double quote is tried first, and the first kind of quote found ends the search, so a
    // name in double quotes may itself contain an apostrophe.
    for (char quote : {'"', '\''}) {
      size_t q = text.find(quote);
      // A single quote inside the address's word is a letter of it
      // (o'brien@x.test); only one that opens a word quotes a name.
      if (quote == '\'')
        while (q != std::string::npos && q > 0 && text[q - 1] != ' ') q = text.find(quote, q + 1);
      if (q == std::string::npos) continue;
      // Skips a run of opening quotes. Without a closing quote the name runs to the end of the
      // text; with nothing but quotes it is empty.
      size_t b = text.find_first_not_of(quote, q);
      size_t e = b == std::string::npos ? std::string::npos : text.find(quote, b);
      name = b == std::string::npos ? std::string() : text.substr(b, e == std::string::npos ? e : e - b);
      text.resize(q);
      break;
    }
  }
  text = TrimBlanks(text);
  std::string local, domain;
  SplitAddress(text, local, domain);
  RecordLog log = ListLogOf(list);
  // Rebuilt from the parsed parts, so it holds the bare address without brackets or comments. This
  // form is checked, compared and stored, while `text` keeps the wording of the request for the
  // messages to the owner.
  std::string member = local + "@" + domain;
  std::string target = "<" + member + "> to mailing list " + ListAt(list);

  // Neither a right nor the member count is taken from a member file that
  // could not be read.
  auto unread = [&] {
    // Written to the list's own log and to the event log alike. The lambda returns false so that
    // each place that meets an unread file can return its result directly.
    log.Line("Cannot add mail address " + target + "; " + kMemberFileUnread + "\r\n");
    ListEvent(1, "Cannot add mail address " + target + "; " + kMemberFileUnread + "\r\n");
    return false;
  };
  std::string req = requester ? requester : "";
  if (!req.empty()) {
    std::string rl, rd;
    SplitAddress(req, rl, rd);
    // The right tested is the requester's, not that of the address to be added: whoever holds
    // ListPermAdd may add somebody else.
    const std::optional<int32_t> rights = GetListPermission(rl.c_str(), rd.c_str(), list);
    if (!rights) return unread();
    if (!(*rights & ListPermAdd)) {
      log.Line("Cannot add mail address " + target + "; Permission denied\r\n");
      ListEvent(1, "Cannot add mail address " + target + "; Permission denied\r\n");
      // The refused request becomes a message to the list owner, and the requester gets no answer.
      // Its originator is the administrator of the address's domain when the database has that
      // domain, else the server's administrator at HostName.
      RouteToOwner(std::string(list.OwnerAlias) + "@" + list.OwnerDomain, AdministratorAddress(domain),
                   "Message from " + settings->AdministratorName + ":\r\nThe user <" + text +
                       "> want to join mailing list " + ListAt(list) + "\r\n",
                   asking, "<" + text + "> wanting to join mailing list " + ListAt(list), within);
      return true;
    }
  }
  // Only a plain address that its row holds whole is a member: cut, or
  // read with a delivery kind in it ("[N]...", "a|b"), it would be another.
  if (local.empty() || domain.empty() || !IsPlainAddress(member) || member.size() >= sizeof(LISTMEMBER::Address) ||
      name.size() >= sizeof(LISTMEMBER::Name)) {
    // The length tests above use >=, so a value exactly as long as its field is refused too: the
    // field must also hold the terminating NUL.
    log.Line("Cannot add mail address " + target + "; Invalid address\r\n");
    ListEvent(1, "Cannot add mail address " + target + "; Invalid address\r\n");
    return true;
  }
  std::vector<LISTMEMBER> members;
  std::string memberPath;
  // The path obtained here is the one the new row is saved to below, so only the Read case may go
  // on. With no member file there is nothing to add to, and a retry would not help.
  switch (ReadListMembers(list.MemberFile, members, &memberPath)) {
    case ListMembers::NoMemberFile: return true;
    case ListMembers::Unread: return unread();
    case ListMembers::Read: break;
  }
  const bool already = HoldsAddress(members, member);
  // The limit counts only when its flag is set. With MaxRecip 50, a list of 49 members takes one
  // more and a list of 50 takes none.
  if ((list.Flags & ListFlagMaxRecip) && static_cast<int64_t>(members.size()) >= list.MaxRecip) {
    log.Line("Cannot add mail address " + target + "; Permission denied\r\n");
    ListEvent(1, "Cannot add mail address " + target + "; Permission denied\r\n");
    return true;
  }
  // An address already present ends here, so a repeated request brings neither a second row nor
  // another welcome text or owner notice.
  if (already) return true;
  // NoResponse holds patterns separated by ";". A matching address is not added, and nothing is
  // logged for it.
  if (MatchPatternList(member.c_str(), settings->NoResponse.c_str(), ';')) return true;

  LISTMEMBER row{};
  // Neither copy is cut, as both lengths were tested against these same fields above.
  CopyBounded(row.Address, member.c_str(), sizeof row.Address);
  CopyBounded(row.Name, name.c_str(), sizeof row.Name);
  // The log lines, the welcome text and the owner's notice all come after the save, so none of
  // them reports a member that was not stored.
  if (!TVR_DB_SaveListMember(MailDb(), &row, memberPath.c_str())) return true;
  log.Line("Adding mail address " + target + "\r\n");
  ListEvent(3, "Adding mail address " + target + "\r\n");

  std::string owner = std::string(list.OwnerAlias) + "@" + list.OwnerDomain;
  // The welcome text goes to the member added (the address text may hold
  // a name and brackets besides).
  if (list.Responder[0]) {
    // The responder file supplies the body of the welcome message. When it cannot be opened the
    // member stays added and just gets no welcome.
    platform::UniqueFd fd = OpenRecordFile(list.Responder, O_RDONLY, RowAndLogFiles(ListRowFiles(list)));
    TempMessage msg;
    if (fd && msg.ok()) {
      msg.Write("Date: " + std::string(FormatLocalDate()) + "\r\nTo: <" + member + ">\r\nFrom: <" +
                owner + ">\r\n\r\n");
      // Must follow the header written above: its blank line ends the header, so that the file's
      // text becomes the body.
      CopyRest(fd.get(), msg.fd());
      RouteReplyFile(member, owner, msg.fd(), msg.name(), AutoSubmitted::Generated, within);
    }
  }
  if (list.Flags & ListFlagInfoJoin) {
    std::string admin = AdministratorAddress(list.Domain);
    // Shares the owner's limit with the "want to join" and leaving messages. If one message joins
    // four lists of the same owner, all four memberships are stored but only three notices go out;
    // the fourth is logged.
    RouteToOwner(owner, admin,
                 "From: " + admin + "\r\nTo: " + owner +
                     "\r\nSubject: User joined to mailing list\r\n\r\nThe user <" + text +
                     "> joined to mailing list " + ListAt(list) + "\r\n",
                 asking, "<" + text + "> joining mailing list " + ListAt(list), within);
  }
  return true;
}

// The requester's right decides between three ends: unknown rights or members bring a "try again
// later" reply, a right to remove brings a reply with the result, and a missing right brings a
// message to the owner and no reply to the requester.
void ListUnsubscribe(const char* address, const char* requester, const char* listServerOriginator,
                     const char* listAddress, ServedList* asking, DeliveryContext* within) {
  LISTSTRUCT list{};
  if (!ReadList(listAddress, list)) return;
  auto settings = GetServerSettings();
  std::string req = requester ? requester : "";
  std::string text = TrimBlanks(address ? address : "");
  std::string lsOrig = listServerOriginator ? listServerOriginator : "";
  std::string rl, rd, local, domain;
  SplitAddress(req, rl, rd);
  SplitAddress(text, local, domain);
  std::string member = local + "@" + domain;
  RecordLog log = ListLogOf(list);
  std::string owner = std::string(list.OwnerAlias) + "@" + list.OwnerDomain;
  std::string target = "<" + member + "> from mailing list " + ListAt(list);

  const std::optional<int32_t> rights = GetListPermission(rl.c_str(), rd.c_str(), list);
  // Both are filled only when the requester may remove: the test below reads the member file after
  // it has seen that right, so a refused request never depends on the file being readable there.
  std::string memberPath;
  std::vector<LISTMEMBER> members;
  // Whether it was a member is unknown: the reply says neither that it was
  // removed nor that it was no member.
  if (!rights || ((*rights & ListPermRemove) &&
                  ReadListMembers(list.MemberFile, members, &memberPath) == ListMembers::Unread)) {
    log.Line("Cannot remove mail address " + target + "; " + kMemberFileUnread + "\r\n");
    ListEvent(1, "Cannot remove mail address " + target + "; " + kMemberFileUnread + "\r\n");
    RouteReply(req, lsOrig,
               "From: " + lsOrig + "\r\nTo: " + req + "\r\nSubject: Not removed from mailing list\r\n\r\n" +
                   "The mail address <" + member + "> could not be removed from mailing list " + ListAt(list) +
                   " now; " + kMemberFileUnread + ", try again later\r\n", AutoSubmitted::Replied, within);
    return;
  }
  if (*rights & ListPermRemove) {
    // The store reports success also for an address that was no member, so
    // membership is looked at first: the reply must not claim a removal
    // that did not happen.
    bool removed = false;
    // An empty path means there is no file to delete from, whatever the search would say.
    if (!memberPath.empty() && HoldsAddress(members, member)) {
      LISTMEMBER row{};
      CopyBounded(row.Address, member.c_str(), sizeof row.Address);
      removed = TVR_DB_DeleteListMember(MailDb(), &row, memberPath.c_str()) != 0;
    }
    if (removed) {
      log.Line("Removing mail address " + target + "\r\n");
      ListEvent(3, "Removing mail address " + target + "\r\n");
    }
    std::string reply = "From: " + lsOrig + "\r\nTo: " + req +
                        "\r\nSubject: Removed from mailing list\r\n\r\n";
    if (removed)
      reply += "The member <" + member + "> has been removed from mailing list " + ListAt(list) + "\r\n";
    else
      reply += "The mail address <" + member + "> is not a member of mailing list " + ListAt(list) + "\r\n";
    RouteReply(req, lsOrig, reply, AutoSubmitted::Replied, within);
    // The owner hears of a leaving only when a row was really deleted and the list asks for such
    // notices.
    if (removed && (list.Flags & ListFlagInfoLeave)) {
      std::string admin = AdministratorAddress(list.Domain);
      RouteToOwner(owner, admin,
                   "From: " + admin + "\r\nTo: " + owner +
                       "\r\nSubject: User left mailing list\r\n\r\nThe user <" + req +
                       "> left mailing list " + ListAt(list) + "\r\n",
                   asking, "<" + req + "> leaving mailing list " + ListAt(list), within);
    }
    return;
  }
  log.Line("Cannot remove mail address " + target + "; Permission denied\r\n");
  ListEvent(1, "Cannot remove mail address " + target + "; Permission denied\r\n");
  // Sent in the name of the requester's domain administrator, or of the server's when that domain
  // is not in the database. It counts towards the owner's limit like the other messages to him.
  RouteToOwner(owner, AdministratorAddress(rd),
               "Message from " + settings->AdministratorName + ":\r\nThe user <" + text +
                   "> want to leave mailing list " + ListAt(list) + "\r\n",
               asking, "<" + text + "> wanting to leave mailing list " + ListAt(list), within);
}

// For a list that exists, the requester gets one reply with the same heading in each case; below
// it stand the members, a note that they cannot be read now, or the denial.
void ListReview(const char* listAddress, const char* requester, const char* listServerOriginator,
                DeliveryContext* within) {
  LISTSTRUCT list{};
  if (!ReadList(listAddress, list)) return;
  std::string rl, rd;
  SplitAddress(requester ? requester : "", rl, rd);
  RecordLog log = ListLogOf(list);
  std::string who = "'" + rl + "@" + rd + "'";
  log.Line("Creating list of mailing list members for " + who + "\r\n");
  ListEvent(3, "Creating list of mailing list members for " + who + "\r\n");
  // The leading line break is an empty header, so everything after it is body. ListWhich starts
  // its replies in the same way.
  std::string reply = "\r\nMembers of mailing list '" + std::string(list.Alias) + "@" + list.Domain +
                      " (" + list.Name + ")':\r\n";
  const std::optional<int32_t> rights = GetListPermission(rl.c_str(), rd.c_str(), list);
  std::vector<LISTMEMBER> members;
  if (!rights || ((*rights & ListPermReview) && ReadListMembers(list.MemberFile, members) == ListMembers::Unread)) {
    // Some members only would pass for all of them.
    reply += std::string("   ") + kMemberFileUnread + ", try again later\r\n";
    ListEvent(1, std::string("Cannot create list of mailing list members; ") + kMemberFileUnread + "\r\n");
    log.Line(std::string("Cannot create list of mailing list members; ") + kMemberFileUnread + "\r\n");
  } else if (*rights & ListPermReview) {
    for (const LISTMEMBER& m : members)
      reply += std::string("   ") + m.Address + " (" + m.Name + ")\r\n";
  } else {
    reply += "   Permission denied\r\n";
    ListEvent(3, "Cannot create list of mailing list members; Permission denied\r\n");
    log.Line("Cannot create list of mailing list members; Permission denied\r\n");
  }
  // The reply goes to the address rebuilt from its parsed parts. A null originator is replaced by
  // an empty text, since a std::string must not be built from null.
  RouteReply(rl + "@" + rd, listServerOriginator ? listServerOriginator : "", reply, AutoSubmitted::Replied, within);
}

void ListHelp(const char* requester, const char* listServerOriginator, DeliveryContext* within) {
  auto settings = GetServerSettings();
  platform::UniqueFd fd = OpenRecordFile("LISTHELP.TXT", O_RDONLY);
  // Without the help file no reply is sent at all.
  if (!fd) return;
  std::string rl, rd;
  SplitAddress(requester ? requester : "", rl, rd);
  ListEvent(3, "Creating mailing list help message for '" + rl + "@" + rd + "'\r\n");
  // The router gets a copy: a recipient that rewrites the message in place
  // (a mailing list) must never change the help file itself.
  TempMessage msg;
  // Sent only after the copy succeeded. No header is written here, so any header lines must come
  // from the help file itself.
  if (msg.ok() && CopyRest(fd.get(), msg.fd()))
    RouteReplyFile(rl + "@" + rd, listServerOriginator ? listServerOriginator : "", msg.fd(),
                   msg.name(), AutoSubmitted::Replied, within);
}

// Serves two commands: with an address it names the lists that address has joined (WHICH), with
// null the lists the requester may see (LISTS). An empty address is not null and still selects the
// first form.
void ListWhich(const char* requester, const char* listServerOriginator, const char* address,
               DeliveryContext* within) {
  auto settings = GetServerSettings();
  std::string rl, rd;
  SplitAddress(requester ? requester : "", rl, rd);
  std::string reply;
  std::string addr = address ? address : "";
  if (address) {
    ListEvent(3, "Creating list of joined mailing lists for '" + addr + "'\r\n");
    reply = "\r\nMailing lists on server " + settings->HostName + " to which '" + addr +
            "' has subscribed:\r\n";
  } else {
    ListEvent(3, "Creating list of public mailing lists on server '" + settings->HostName + "'\r\n");
    reply = "\r\nPublic mailing lists on server '" + settings->HostName + "':\r\n";
  }
  std::string lastKey;
  // Has to exist before the walk starts, because it is asked afterwards whether the database
  // failed to answer during it.
  const MailDbWatch db;
  // The number of lists is not asked for: the walk stops at the first position that yields no
  // record. That may be the end or a database failure, which the test after the loop tells apart.
  for (int pos = 0;; ++pos) {
    LISTSTRUCT list{};
    if (!TVR_DB_GetListPos(MailDb(), pos, nullptr, &list)) break;
    std::string key = std::string(list.Alias) + "@" + list.Domain;
    if (key == lastKey) continue;  // a position read repeats the next record
    // Only the previous key is remembered, so a repeat is recognised when it directly follows:
    // positions reading a, a, b give a and b once each.
    lastKey = key;
    // A list whose members could not be read is named as such where they
    // decide: left out, it would pass for one the requester has not joined.
    std::optional<int32_t> rights = GetListPermission(rl.c_str(), rd.c_str(), list);
    if (!rights) {
      // The requester's standing is unknown, so both possible rights are looked at. If members and
      // others alike may see the list, standing makes no difference for LISTS and AllPerm serves.
      // For WHICH, or when only one of the two may see it, the answer depends on the unread file
      // and the list is named as unreadable.
      const bool asMember = (list.MemberPerm & ListPermLists) != 0, asOther = (list.AllPerm & ListPermLists) != 0;
      if (!asMember && !asOther) continue;  // shown to nobody but its owner
      if (asMember && asOther && !address) rights = list.AllPerm;
    }
    // Starts as true so that LISTS, which asks for no membership, passes the tests below. The
    // member file is searched only for an address and a list the requester may see.
    std::optional<bool> member = true;
    if (rights && (*rights & ListPermLists) && address) member = IsMember(list, addr);
    if (!rights || !member) {
      reply += "   " + key + " (" + list.Name + "): " + kMemberFileUnread + "\r\n";
      ListEvent(1, "Cannot read the member file of mailing list '" + key + "'\r\n");
      continue;
    }
    if (!(*rights & ListPermLists) || !*member) continue;
    reply += "   " + key + " (" + list.Name + ")\r\n";
  }
  // A walk the database cut short is no end of the lists.
  if (db.Unanswered()) {
    // The lists found so far are still sent, with this line after them so that the reply does not
    // pass for complete.
    reply += "   The mailing lists cannot all be read now, try again later\r\n";
    ListEvent(1, "Cannot read the mailing lists; User database not available\r\n");
  }
  RouteReply(rl + "@" + rd, listServerOriginator ? listServerOriginator : "", reply, AutoSubmitted::Replied, within);
}
