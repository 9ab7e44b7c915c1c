/*
 * Lists which fields of a user, domain, list or route record are read as addresses under its
 * present flags, and judges a text against the shape such a field must have. Each AddressFieldsOf
 * overload copies the fields that count into name, text and shape. AddressShapeFault then takes
 * one text and shape and answers with an empty string or a sentence quoting what it refused. No
 * state is kept between calls.
 */
#include "common/address_fields.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"

#include "common/plain_address.h"

namespace {

template <size_t N>
std::string TextOf(const char (&field)[N]) {
  // The array size bounds the scan, so a field filled to its last byte without a NUL is not read
  // past its end.
  return std::string(field, strnlen(field, N));
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string NoPlainAddress(std::string_view item) {
  return Quoted(item) + " is no plain mail address " + kPlainAddressShape;
}

}  // namespace

std::vector<AddressField> AddressFieldsOf(const USERSTRUCT& r) {
  std::vector<AddressField> out;
  if (r.Flags & UserFlagRemote) out.push_back({"Mailbox", TextOf(r.Mailbox), AddressShape::One});
  out.push_back({"CopyIn", TextOf(r.CopyIn), AddressShape::List});
  out.push_back({"CopyOut", TextOf(r.CopyOut), AddressShape::List});
  out.push_back({"ForwardOlderTo", TextOf(r.ForwardOlderTo), AddressShape::One});
  return out;
}

std::vector<AddressField> AddressFieldsOf(const DOMAINSTRUCT& r) {
  // With the flag clear, text still standing in ForwardUnknown is not judged at all.
  if (!(r.Flags & DomainFlagForwardUnknown)) return {};
  switch (r.Flags & DomainForwardKind) {
    case DomainForwardAddress: return {{"ForwardUnknown", TextOf(r.ForwardUnknown), AddressShape::One}};
    case DomainForwardDomain:
    case DomainForwardHost: return {{"ForwardUnknown", TextOf(r.ForwardUnknown), AddressShape::DomainOrHost}};
    default: return {};  // the original domain is the host: the text is not read
  }
}

std::vector<AddressField> AddressFieldsOf(const LISTSTRUCT& r) {
  // Without an alias the list has no owner (its domain alone is the
  // default the pages fill in).
  if (r.OwnerAlias[0] == '\0') return {};
  return {{"OwnerAlias", TextOf(r.OwnerAlias) + "@" + TextOf(r.OwnerDomain), AddressShape::One}};
}

std::vector<AddressField> AddressFieldsOf(const ROUTESTRUCT& r) {
  // A deleting route, and one whose plug-in decides, reads no destination.
  if (r.Flags & (RouteFlagDelete | RouteFlagFilterDll)) return {};
  switch (r.Type) {
    case RouteTypeAddress: return {{"Destination", TextOf(r.Destination), AddressShape::Header}};
    case RouteTypeDomain: return {{"Destination", TextOf(r.Destination), AddressShape::DomainOrHost}};
    case RouteTypeHost:
      if (r.Flags & RouteFlagDomainAsHost) return {};
      return {{"Destination", TextOf(r.Destination), AddressShape::DomainOrHost}};
    default: return {};
  }
}

std::string AddressShapeFault(std::string_view text, AddressShape shape) {
  // This must come first: text.front() in the DomainOrHost case needs at least one character.
  if (text.empty()) return std::string();
  switch (shape) {
    case AddressShape::One:
      return IsPlainAddress(text) || IsPlainLocalPart(text) ? std::string() : NoPlainAddress(text);
    case AddressShape::List: {
      std::vector<std::string> refused;
      PlainAddressesOf(text, refused, true);
      // Only the first refused item is named; others come to light once that one is corrected.
      return refused.empty() ? std::string() : NoPlainAddress(refused.front());
    }
    case AddressShape::Header: {
      std::string line(text), local, domain;
      ParseHeaderAddress(line, local, domain, nullptr);
      const bool plain = domain.empty() ? IsPlainLocalPart(local) : IsPlainAddress(local + "@" + domain);
      return plain ? std::string() : NoPlainAddress(text);
    }
    case AddressShape::DomainOrHost: {
      // "x@" and the text, taken apart as the router takes the address it
      // makes, gives that local part and the text as its domain.
      std::string line = "x@" + std::string(text), local, domain;
      ParseHeaderAddress(line, local, domain, nullptr);
      // "mx.test" comes back unchanged as the domain and passes; "mx.test " loses its trailing
      // blank in the parser, so the comparison fails.
      const bool plain = text.front() != '#' && local == "x" && domain == text &&
                         text.find_first_of(" ,;\"|") == std::string_view::npos &&
                         std::none_of(text.begin(), text.end(), [](char c) {
                           // Where char is signed, bytes above 127 are negative and would count as
                           // control characters without the cast.
                           return static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) == 0x7f;
                         });
      if (plain) return std::string();
      return Quoted(text) + " is no mail domain or host (one word without \",\", \";\", \"|\" or quotes, "
                            "and no leading \"#\")";
    }
  }
  return std::string();
}
