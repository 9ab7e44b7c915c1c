// The rules of the user and domain forms that need no widget: the defaults
// a form fills in, the checks of address lists and the ";"-joined lists of
// names with their length limits.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usermgr {

// Copies a text into a fixed record field: cut to the field's width less
// one, the rest of the field zero-filled.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}
// The text of a fixed record field (up to its first zero byte).
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

// A number typed into a form: the decimal value of the whole text (blanks
// around it allowed); 0 for a text that is no number.
int32_t FormNumber(const std::string& text);

// The defaults a new user takes once an alias and a domain are known: an
// empty mailbox becomes "<domain>/<alias>", an empty account the alias,
// each only when its record field holds it (never cut). Nothing happens
// unless both are given.
void ApplyUserDefaults(const std::string& alias, const std::string& domain, std::string& mailbox,
                       std::string& account);

// Checks a list of copy addresses: items separated by runs of ";", "," and
// blanks, each a valid address with a domain. False with the first item
// that is not (an empty one when the list ends in a separator).
bool CheckAddressList(const std::string& list, std::string& bad);

// Splits a ";"-separated list; empty items are dropped.
std::vector<std::string> SplitNames(const std::string& text);
// Appends each of `more` to `first` with ";" while the whole stays within
// `max` characters; the first that would not fit ends the list.
std::string JoinWithin(const std::string& first, const std::vector<std::string>& more, size_t max);

// The administrator's mailbox of a new domain, following its name as it is
// typed: the part from the first "/" (or else "\") on stays, behind the new
// name; with an empty name only what follows the separator stays. A mailbox
// without either separator is put behind the name and a "/".
std::string FollowDomainMailbox(const std::string& mailbox, const std::string& name);

// The unknown-user forwarding kind of a domain as the row of the form's
// choice (0 address, 1 mail domain, 2 remote host, 3 original domain as
// host), and back.
int ForwardKindRow(int32_t domainFlags);
int32_t ForwardKindBits(int row);

}  // namespace usermgr
