/*
 * Builds each record through one helper, which copies a text into a fixed-size field whole or sets
 * a reason. A builder clears its record, starts with an empty reason and passes that same string
 * to its Put calls, so the first field that does not fit decides what is returned. The results of
 * the single Put calls are ignored; only the reason handed back at the end tells a usable record
 * from a failed one.
 */
#include "smtp/tvrinit_records.h"

#include "common/field_text.h"

namespace {

// `text` into `field`, or the reason it does not fit (said as `what`).
template <size_t N>
bool Put(char (&field)[N], const std::string& text, const std::string& what, std::string& fault) {
  // Once a reason is set the remaining fields stay empty, so a later and longer field cannot
  // replace the first reason.
  if (!fault.empty()) return false;
  if (SetWholeField(field, text)) return true;
  fault = TooLongReason(what, FieldMost(field));
  return false;
}

}  // namespace

std::string AdminInbox(const std::string& domain) { return domain + "/admin/inbox"; }

std::string MakeNewDomain(const std::string& name, bool home, DOMAINSTRUCT& out) {
  out = DOMAINSTRUCT{};
  std::string fault;
  Put(out.Name, name, "the domain " + name, fault);
  // Only the home's own domain is its default one; a domain made for a
  // user, list or responder of another domain is said to be that.
  Put(out.Description, home ? "Default domain" : "Added by tvrinit", "the description", fault);
  Put(out.AdminAlias, "postmaster", "the administrator alias", fault);
  // The folder is 12 characters longer than the domain ("/admin/inbox"), so it is checked against
  // its own field even when the name itself fitted.
  Put(out.AdminMailbox, AdminInbox(name), "the administrator's mailbox " + AdminInbox(name), fault);
  Put(out.ListservAlias, "listserv", "the list server alias", fault);
  return fault;
}

std::string MakeNewUser(const std::string& alias, const std::string& domain, USERSTRUCT& out) {
  out = USERSTRUCT{};
  const std::string address = alias + "@" + domain, mailbox = domain + "/" + alias;
  std::string fault;
  Put(out.Alias, alias, "the alias " + alias, fault);
  Put(out.Domain, domain, "the domain " + domain, fault);
  Put(out.Name, alias, "the name " + alias, fault);
  Put(out.Mailbox, mailbox, "the mailbox " + mailbox, fault);
  Put(out.Account, address, "the login name " + address, fault);
  return fault;
}

std::string MakeNewList(const std::string& alias, const std::string& domain, LISTSTRUCT& out) {
  out = LISTSTRUCT{};
  // Alias "sales" of "example.test" gives "lists/example.test_sales"; each file name is checked
  // with its four-character ending included.
  const std::string base = "lists/" + domain + "_" + alias;
  std::string fault;
  Put(out.Alias, alias, "the alias " + alias, fault);
  Put(out.Domain, domain, "the domain " + domain, fault);
  Put(out.Name, alias, "the name " + alias, fault);
  Put(out.MemberFile, base + ".mls", "the member file " + base + ".mls", fault);
  Put(out.IndexFile, base + ".mis", "the file index " + base + ".mis", fault);
  Put(out.OwnerAlias, "postmaster", "the owner alias", fault);
  Put(out.OwnerDomain, domain, "the owner domain " + domain, fault);
  out.OwnerPerm = 0x7f;
  out.MemberPerm = 0x7f;
  out.AllPerm = 0x7f;
  return fault;
}

std::string MakeListMember(const std::string& address, LISTMEMBER& out) {
  out = LISTMEMBER{};
  std::string fault;
  Put(out.Address, address, "the member address " + address, fault);
  return fault;
}

std::string MakeNewResponder(const std::string& alias, const std::string& domain, const std::string& text,
                             AUTOSTRUCT& out) {
  out = AUTOSTRUCT{};
  std::string fault;
  Put(out.Name, alias, "the responder " + alias, fault);
  Put(out.Domain, domain, "the domain " + domain, fault);
  Put(out.ResText, text, "the reply text", fault);
  // Set even after a failed Put, so the flag does not show that the text was stored.
  out.Flags = AutoFlagText;
  return fault;
}
