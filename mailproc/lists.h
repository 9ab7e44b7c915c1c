// Mailing lists: distributing a message to the members of a list (with the
// list's size limit, "To:", "Reply-To:", "From:" and priority rewrites and its
// header and footer texts), the list-server rights of a sender, and the
// member reply of the SMTP EXPN command.
//
// The distribution makes its rewrites on a copy of the message in TempPath,
// which the members get and which goes when the distribution ends: the
// message file it is given (only read) stays as it arrived, for the other
// recipients of the same message and for a delivery taken up again after a
// stop or a crash (which makes the copy anew). Without a whole copy
// (TempPath refuses it, or its disk is full) the members get the message
// unchanged. A member's delivery that must wait for later is kept with the
// copy's text (mailproc/delivery_parts.h, TrackedCopy); when even that
// cannot be written, the delivery that owns the message keeps it with the
// step that makes the list's copy again (RemadeListCopy), and its next
// attempt makes the copy anew for that member alone. Each member's
// delivery is a step recorded as it ends (mailproc/local_routing.h,
// RecipientStep) by the delivery's owner - or, where nobody tracks the
// delivery, by the pending message that guards the distribution
// (mailproc/delivery_parts.h, GuardedStep): an attempt after a crash makes
// the copy anew and serves only the members not served yet. Each member's
// delivery goes to the router one hop deeper than the delivery that met
// the list, so a list that is (directly or through other lists) its own
// member ends at the hop limit. Each is a list's copy (mailproc/
// mail_origin.h), on which nothing acts as its sender however it names the
// owner, and the copy is marked "Auto-Submitted: auto-generated"
// (mailproc/auto_submitted.h), so that it acts for nobody either when a
// member elsewhere sends it back in.
//
// The members are all read before the first is served: a member file that
// cannot be read whole (a disk error, no descriptor left, a directory in
// its place) serves nobody now, and the list's recipient stays owed where
// its delivery keeps what it cannot do now (mailproc/local_routing.cpp),
// to be served whole later - never as if the list were smaller. The other
// readers of members (the rights of a sender, EXPN, the list server) tell
// such a file from an empty one too.
//
// Threads: the router's thread. Member files are read with position reads,
// which touch no listing cursor, so nested distributions do not disturb
// each other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/record_files.h"

namespace mailproc_internal {
class TempMessage;
}
class ServedList;

// What became of a distribution.
enum class ListDistribution {
  Distributed,     // handed to every member (and the owner)
  NotDistributed,  // the list has no (usable) member file, the size of the
                   // message cannot be read, or the message is larger
                   // than the list allows: nobody gets it, now or later
  MembersUnread,   // the member file could not be read whole: nobody got
                   // it; the list's recipient is owed, for a later attempt
  Refused,         // the sender whose post it is may not send to the list
                   // (its Send right): nobody got it, and it is logged; the
                   // caller returns it to that sender
  Stopped,         // the service's stop, or a state that cannot be
                   // recorded, ended it between two members
                   // (mailproc/delivery_parts.h, EndAtStop): those served
                   // are recorded, and the list's recipient is owed with
                   // the delivery its owner leaves for the next attempt,
                   // which serves only the members not served yet
};

// Hands the message to every member (and with ListFlagCopyToOwner to the
// owner). The members are read before anyone is served: a list whose
// members cannot all be read is not served as if it were smaller. The
// service's stop ends it between two members where the delivery's owner
// leaves the rest for its next attempt, so that a list of many thousand
// members does not hold up the stop; so does a state of the distribution
// that cannot be recorded (a full disk), so that a kill does not serve
// again every member since the last one recorded.
// `deliveryServed` (when given) is the served list of the delivery that
// met the list (mailproc/served_list.h): the lists it holds are not
// distributed again through a member, and the lists the members' routing
// distributes are added to it - one distribution of each list for one
// message - and so are the members served, so that a member of several
// lists of one message gets one copy. A list of any size is served whole
// (mailproc/router.h, RouteListCopy).
// The list takes the message only when the sender whose post it is holds
// its Send right (mailproc/sender_authority.h, PostingSender): `postedBy`
// names him, "" (or "<>") nobody - whose rights are those the list gives
// to anyone - and null the originator. Every copy carries him on
// (RouteRequest::postedBy), for a list it goes into in turn. The copies
// are routed in the context of the delivery that met the list (`context`,
// mailproc/delivery_context.h; null: the distribution is a delivery of its
// own).
ListDistribution DistributeListMessage(LISTSTRUCT list, const char* originator, const char* fileName, int file,
                                       bool fullProcessing, ServedList* deliveryServed = nullptr,
                                       const char* postedBy = nullptr, DeliveryContext* context = nullptr);

// ListPerm bits of local@domain on `list`: OwnerPerm for the owner,
// MemberPerm for a member, else AllPerm (also for an empty address: the
// null sender is nobody, not the owner of a list that names none). None
// when the member file could not be read, so whether local@domain is a
// member is unknown.
std::optional<int32_t> GetListPermission(const char* local, const char* domain, const LISTSTRUCT& list);

// Whether local@domain has `right` (ListPerm bits) on `list`, as
// GetListPermission gives it; the member file is read only when being a
// member decides it. None when it had to be read and could not be.
std::optional<bool> HasListRight(const char* local, const char* domain, const LISTSTRUCT& list, int32_t right);

// The SMTP reply to a request that needs a list's members when its member
// file cannot be read: a failure of the moment.
inline constexpr const char* kListMembersUnreadReply =
    "451 Requested action aborted; the list's members cannot be read now, try again later\r\n";

// "250-Name <address>\r\n" per member, the last one "250 ...", or
// "550 The list has no members\r\n"; kListMembersUnreadReply when the member
// file cannot be read. False (reply empty) when the list has no member file.
bool BuildExpnReply(const LISTSTRUCT& list, std::string& reply);

// The extension of a list's copy in TempPath (ListCopy).
inline constexpr const char* kListCopyExtension = "copy";

// The copy of a message that the members of `list` get: the message of
// `file` copied into TempPath ("tvr....copy", kListCopyExtension) with the
// list's rewrites made on it, for a distribution that `originator`
// started; removed when the object goes, and held from its making while
// it lives (CreateTempFile), so that one a process left when it ended in
// the middle of a distribution is told from one at work (a service's start
// removes those, RemoveAbandonedTempFiles).
// While it lives it counts as the delivery of `file` in `context`
// (TrackedCopy), with the step that makes it again. ok() is false when no whole copy could be
// made (nothing is left of it then); `file` is only read.
class ListCopy {
 public:
  // `members`: the members the distribution read, for a "To:" that names
  // them all (else they are read here).
  ListCopy(DeliveryContext* context, const LISTSTRUCT& list, const std::string& originator, int file,
           const std::vector<LISTMEMBER>* members = nullptr);
  ~ListCopy();
  ListCopy(const ListCopy&) = delete;
  ListCopy& operator=(const ListCopy&) = delete;

  bool ok() const { return static_cast<bool>(copy_); }
  // The copy, positioned at its start.
  int fd() const;
  const std::string& name() const;

 private:
  std::unique_ptr<mailproc_internal::TempMessage> copy_;
  std::optional<TrackedCopy> tracking_;
};

// The copy a member's delivery that waited was made from, made again from
// the message of `file`: each of `steps` (DeferredWrite::copySteps) in
// turn, a list within a list from the outer list's copy, each tracked as
// ListCopy's is; they go, innermost first, with the object. fd() is what
// the member gets: the last copy, or `file` when no step made one (a step
// whose list is gone makes none: its members get the message as the step
// before left it). ok() is false when a copy cannot be made now (the member
// stays owed).
class RemadeListCopy {
 public:
  RemadeListCopy(DeliveryContext* context, int file, const std::vector<std::string>& steps);
  ~RemadeListCopy();
  RemadeListCopy(const RemadeListCopy&) = delete;
  RemadeListCopy& operator=(const RemadeListCopy&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  std::vector<std::unique_ptr<ListCopy>> copies_;
  int fd_ = -1;
};

// Steps of the copy, made in place on the file they are given (the
// distribution's copy); both leave it positioned at its start. False when
// a write failed (the file may then hold part of the rewritten text), or
// the member file a "To:" naming every member needs could not be read
// (`members`, when given, are those members, read already).
bool RewriteListRecipients(const LISTSTRUCT& list, int file, const std::vector<LISTMEMBER>* members = nullptr);
// The header and footer texts are opened as record files
// (mailproc/record_files.h), never one of `others` (the list's member file
// and file index): a text that cannot be used so adds nothing.
bool RewriteListHeaders(const char* replyTo, const char* from, bool lowPriority, int file,
                        const char* headerFile, const char* footerFile, const std::vector<FileIdentity>& others = {});

// What reading a list's member file gave.
enum class ListMembers {
  Read,          // every member
  NoMemberFile,  // the member file name is empty or leaves ConfigPath
  Unread,        // the member file is there but could not be read whole (a
                 // disk error, no descriptor left, a directory in its
                 // place): who the members are is unknown, and `members`
                 // holds only some, or none
};

// Members of a list's member file in file order (empty rows skipped), read
// with position reads; `path` (when given) receives the resolved file name.
// Only a row whose Address is a plain mail address (common/plain_address.h)
// is a member: any other row (written before the member rules held, or a
// row of another file read as a member row) is passed over, and the event
// log names it; control characters of a member's Name read as blanks.
// A file that is not there has no members. A member file that could not be
// read is the reader's to report: it does not count as the user database
// being away (mailproc/maildb.h, RecordFileWatch).
ListMembers ReadListMembers(const char* memberFile, std::vector<LISTMEMBER>& members, std::string* path = nullptr);
