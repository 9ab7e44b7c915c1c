/*
 * Keeps one table that ties each mail origin to its stored word and its log phrase, used for
 * lookups in both directions. Two small predicates beside it decide which origins count as a
 * person's and what a copy inherits.
 */
#include "mailproc/mail_origin.h"

namespace {

struct OriginRow {
  MailOrigin origin;
  const char* name;
  const char* text;
};

// ServerMade must stay first, because RowOf falls back to row 0. An origin without a row would be
// written as "server" and read back as ServerMade.
constexpr OriginRow kOrigins[] = {
    {MailOrigin::ServerMade, "server", "mail this server made"},
    {MailOrigin::Outside, "outside", "mail from outside"},
    {MailOrigin::WebMail, "webmail", "a user's web mail"},
    {MailOrigin::Copy, "copy", "a copy for a CopyIn or CopyOut address"},
    {MailOrigin::ListCopy, "listcopy", "a mailing list's copy"},
    {MailOrigin::AutoReply, "autoreply", "an auto-responder's reply"},
    {MailOrigin::ListServer, "listserver", "a message of the list server"},
    {MailOrigin::Notice, "notice", "a notice, return or receipt"},
    {MailOrigin::Forward, "forward", "old mail forwarded by the mailbox expiry"},
};

const OriginRow& RowOf(MailOrigin origin) {
  for (const OriginRow& row : kOrigins)
    if (row.origin == origin) return row;
  return kOrigins[0];
}

}  // namespace

const char* MailOriginName(MailOrigin origin) { return RowOf(origin).name; }

bool ParseMailOrigin(const std::string& name, MailOrigin& origin) {
  // The match is exact and case-sensitive; when no word fits, the caller's origin is left
  // untouched.
  for (const OriginRow& row : kOrigins)
    if (name == row.name) {
      origin = row.origin;
      return true;
    }
  return false;
}

std::string MailOriginText(MailOrigin origin) { return RowOf(origin).text; }

bool SentByAPerson(MailOrigin origin) { return origin == MailOrigin::Outside || origin == MailOrigin::WebMail; }

// Copying twice changes nothing more: Outside becomes Copy, and Copy stays Copy.
MailOrigin CopyOrigin(MailOrigin origin) { return SentByAPerson(origin) ? MailOrigin::Copy : origin; }
