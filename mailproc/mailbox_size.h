// What a mailbox holds against its limit (a user record's Limit), the one
// measure for every door that adds to a mailbox: a delivery, and the IMAP4
// service's APPEND and COPY.
//
// A POP3 mailbox is one folder; what it holds are its "*.in" files, the
// messages its user has not taken yet. An IMAP4 mailbox
// (mailproc/mailbox_kind.h) is a tree: its mail arrives in the folder
// "inbox" below it, its user's other folders lie beside that, and a message
// read or flagged is renamed with its flags (".i<flags>") where it is. So
// an IMAP4 mailbox holds every message of every folder, whatever its
// flags: reading mail or moving it to another folder frees no room under
// the limit, while a POP3 user frees room by taking his mail.
//
// Sizes are read from the folders and kept with each folder's status as
// it was: while the status reads the same (its change time moves with
// every name made, renamed or removed in it), no message came or went and
// the size holds, so a delivery into a large mailbox costs a look at each
// folder's status, not a listing. A folder is read in one listing whose
// entry types tell messages from folders; only a message is looked at, for
// its size. A writer of this process (a delivery, an APPEND) adds its own
// message to the size kept when the folder's status just before its
// message took its name is the one kept (told under the folder's lock,
// common/msgfiles.h PlacedInFolder; the message is written without a name
// until then, so the writing itself changes nothing): the size survives the
// process's own writes. A look that finds the folder changed while a size
// is kept looks again under the folder's lock (shared), where a writer of
// this process that was naming its message has told what it added. Any
// other change (a reader's deletion, a file
// copied in, a change of flags, another process's message) makes the next
// look read the folder again. A size kept may miss a change made within the
// same tick of the file system's clock as its last look: whoever refuses a
// message for the size reads the mailbox itself first.
//
// What sessions and deliveries have claimed and not yet written is counted
// beside this, across processes: mailproc/mailbox_claims.h.
//
// Threads: any; processes: any (each keeps its own).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mailbox_size {

// True when two looks at a folder saw the same names in it: the same
// folder, not changed in between.
bool SameFolderState(const struct stat& a, const struct stat& b);

// A mailbox as its limit weighs it: its directory, and whether it is an
// IMAP4 user's (a tree) or a POP3 user's (one folder).
struct Mailbox {
  std::string dir;
  bool imap4 = false;
};

// The mailbox a delivery to the mailbox text `mailbox` (below MailPath, as
// the routing names it) writes into, `folder` being that text's folder: an
// IMAP4 user's mail goes into the folder "inbox" of his mailbox, which the
// routing names by appending "\inbox" to his mailbox (mailproc/
// local_routing.h UserInboxDirectory); any other text is a POP3 mailbox,
// one folder. The folder's own name does not tell them apart: a POP3 user
// may be called "inbox", and the folder above his is not his.
Mailbox MailboxOfDelivery(const std::string& mailbox, const std::string& folder);

// The bytes `box` holds against its limit (0 for none, or no folder);
// `fresh` reads every folder whatever is kept. None when a folder of it is
// there but could not be read whole (no descriptor left, a disk error):
// its size is unknown, and nothing is kept of the look.
std::optional<int64_t> MailboxBytes(const Mailbox& box, bool fresh = false);

// A message of `bytes` took its name in the folder `dir`; `before` and
// `after` are the folder's status around it.
void Added(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes);

// The folders this process has listed to weigh them since it started: what
// the looks that could not take a size kept have cost (a report for tests
// and benchmarks).
int64_t FolderReads();

}  // namespace mailbox_size
