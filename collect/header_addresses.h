// The addresses of a collected message: its originator (the first "From:"
// field) and, for a shared account, the local recipients its header names
// (To, Cc, X-Envelope-to and Received fields, as the account's flags say).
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

// Appends to `list` (blank-separated) each address of the line that starts
// at `text`: the text around each "@", backwards to a blank, "<", "'", a
// double quote, ";", "(", a tab, "," or the line start (a "[" stops the
// walk and stays part of the address), forwards to ";", ",", ">", a blank,
// a tab, a line end, "'", a double quote, ")" or "]". An address already in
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

  // The addresses of the first "From:" field ("" when none was found).
  std::string Originator() const;
  // The blank-separated recipients found (shared accounts).
  const std::string& Recipients() const { return recipients_; }

 private:
  void Line(std::string_view line);  // one whole header line with its CRLF

  int32_t flags_;
  bool wantRecipients_;
  HeaderAddressForm form_;
  std::string line_;          // header line being assembled
  bool headerDone_ = false;
  bool originatorFound_ = false;
  std::string originator_;
  std::string recipients_;
  bool inField_ = false;      // the current field gives addresses (continuation lines too)
  bool originatorField_ = false;
  int receivedSeen_ = 0;
};
