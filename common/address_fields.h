// The record fields that hold a mail address the router is handed (or a
// list of them, or the domain or host an address is made to end in), and
// what each may hold: plain addresses only (common/plain_address.h). A
// stored "[N]box@domain", "[S]...", "x|y" or "x@#host" would be read by the
// router as a delivery kind of its own - a copy written into a mailbox
// folder of another domain, the list server under somebody's name.
//
//   user     Mailbox of a remote user (the forward address)   one address
//            CopyIn, CopyOut                                   a list
//            ForwardOlderTo                                    one address
//   domain   ForwardUnknown, with DomainFlagForwardUnknown, by its kind:
//            an address one address; a domain or a host (the mail host
//            unknown users' mail goes to) a domain or host; the original
//            domain as host: not read
//   list     OwnerAlias "@" OwnerDomain, with an OwnerAlias   one address
//   route    Destination by Type (none for a deleting route, one whose
//            plug-in decides, or one that sends to the recipient's own
//            domain as its host): an address
//            one address (as a header gives it); a domain or a host a
//            domain or host
// A list separates its addresses by blanks, commas or semicolons, as the
// router reads it; an address may be a bare local part, which the router
// completes with a local domain. A route's address is taken apart as a
// header address first, as the route takes it. A domain or host is one
// word, without a leading "#", that ends an address as it stands
// ("[10.0.0.1]" too).
//
// The user database's save refuses a record whose field holds anything
// else (userdb/save_checks.h), and the readers that hand a stored field to
// the router pass over what is not so (a record stored before the rule, or
// written into the files by hand).
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

enum class AddressShape {
  One,           // one plain address
  List,          // plain addresses separated by blanks, commas or semicolons
  Header,        // one address as a header gives it ("Bob <bob@x.test>"): plain once taken apart
  DomainOrHost,  // what a plain address ends in after its "@"
};

struct AddressField {
  const char* field;  // "CopyIn" (the first of two fields for a list's owner)
  std::string text;   // as the record holds it ("alias@domain" for a list's owner)
  AddressShape shape;
};

// The address fields of a record that are read as the record stands (above);
// none for the other kinds.
std::vector<AddressField> AddressFieldsOf(const USERSTRUCT& r);
std::vector<AddressField> AddressFieldsOf(const DOMAINSTRUCT& r);
std::vector<AddressField> AddressFieldsOf(const LISTSTRUCT& r);
std::vector<AddressField> AddressFieldsOf(const ROUTESTRUCT& r);
template <class R>
std::vector<AddressField> AddressFieldsOf(const R&) {
  return {};
}

// Why `text` is not what a field of `shape` holds, naming the first item
// that is not ("\"[N]x@y\" is no plain mail address (...)"); "" when it is
// (an empty text holds no address and is always fine).
std::string AddressShapeFault(std::string_view text, AddressShape shape);

// "Field: why" for the first address field of `r` that holds what it may
// not, "" when none does.
template <class R>
std::string AddressFieldsFault(const R& r) {
  for (const AddressField& f : AddressFieldsOf(r))
    if (std::string why = AddressShapeFault(f.text, f.shape); !why.empty()) return std::string(f.field) + ": " + why;
  return std::string();
}
