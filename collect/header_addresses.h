// The addresses of a collected message: its originator (the first "From:"
// field) and, for a shared account, the local recipients its header names
// (To, Cc, X-Envelope-to and Received fields, as the account's flags say).
//
// From, To, Cc and X-Envelope-to are address lists (RFC 5322 3.4): a
// display name, quoted or not, and a comment are never taken for an
// address, whatever they hold - `To: "a1@co.test" <evil@outside.test>`
// names evil@outside.test only. A Received field has no such form: the
// addresses are taken around each "@" it holds.
//
// Pure text work; plain values, one per message and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How CollectHeaderAddresses takes an address.
struct HeaderAddressForm {
  size_t maxLength = 127;       // longer addresses are passed over
  bool needLineEnd = true;      // only on a line that ends with CRLF
  bool dropLeadingStar = false; // a leading "*" is not part of the address
};
inline constexpr HeaderAddressForm kImapAddressForm{127, true, false};
inline constexpr HeaderAddressForm kPop3AddressForm{511, false, true};

// Appends to `list` (blank-separated) each address of an address list's
// value (its continuation lines joined or not), as the one address reader
// takes it (common/address_list.h): each mailbox's address, the members of
// a group; display names and comments are passed over. An address is taken
// only when it has text on both sides of one "@" and holds no blank, quote,
// bracket, comma, semicolon, colon or control character; the form's length
// and leading "*" rules apply; one already in `list` (ignoring case) is not
// added again.
void CollectListAddresses(std::string_view value, std::string& list, const HeaderAddressForm& form);

// Appends to `list` (blank-separated) each address of the line that starts
// at `text` (a Received field's): the text around each "@", backwards to a blank, "<", a
// "'" that opens a word (one inside a word, as in o'brien, is part of it), a
// double quote, ";", "(", a tab, "," or the line start (a "[" stops the
// walk and stays part of the address), forwards to ";", ",", ">", a blank,
// a tab, a line end, "'", a double quote, ")" or "]". An address that holds
// a control character (a NUL) is passed over. An address already in
// `list` or in `exclude` (both compared without regard to case) is not
// added again. Returns the length of the line (up to its line end).
size_t CollectHeaderAddresses(std::string_view text, std::string& list, const std::string& exclude,
                              const HeaderAddressForm& form);

// Scans a message as it arrives in pieces (any split): the originator and,
// with `wantRecipients`, the recipients of a shared account.
class CollectedHeaderScanner {
 public:
  CollectedHeaderScanner(int32_t accountFlags, bool wantRecipients, const HeaderAddressForm& form);

  void Feed(std::string_view piece);

  // The first address of the first "From:" field that names one ("" when
  // none was found).
  std::string Originator() const;
  // The blank-separated recipients found (shared accounts).
  std::string Recipients() const;

 private:
  // What the field being read gives.
  enum class Field { None, Originator, Recipients, Received };

  void Line(std::string_view line);  // one whole header line with its CRLF
  void EndField();                   // the field read so far is complete
  // The addresses of the field being read, were it complete now.
  void FieldAddresses(std::string& originator, std::string& recipients) const;

  int32_t flags_;
  bool wantRecipients_;
  HeaderAddressForm form_;
  std::string line_;          // header line being assembled
  bool headerDone_ = false;
  std::string originator_;
  std::string recipients_;
  Field field_ = Field::None;
  std::string value_;         // the value of an address-list field, its lines joined
  int receivedSeen_ = 0;
};
