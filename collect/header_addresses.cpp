/*
 * Gathers addresses in two ways: a list field goes through ReadAddressList and the filter in
 * AddAddress, a Received line is searched around each "@". CollectedHeaderScanner builds whole
 * lines from the pieces it is fed and opens a field at each line that is no continuation. List
 * fields wait in value_ until EndField, while Received lines are searched as they come. Originator
 * and Recipients apply the field still open to copies, so asking in the middle of a header does
 * not disturb the scan.
 */
#include "collect/header_addresses.h"

#include "common/address_list.h"
#include "common/ascii.h"
#include "common/records.h"

namespace {

// Longest header line or address-list field looked at.
constexpr size_t kMaxFieldLength = 64 * 1024;

bool IsBackStop(char c) {
  return c == ' ' || c == '<' || c == '\'' || c == '"' || c == ';' || c == '(' || c == '\t' || c == ',' ||
         c == '\r' || c == '\n';
}

// Whether the walk back from an "@" stops before line[k]: a single quote
// opens the address only where no word stands before it ('bob@x.test');
// inside a word it is a letter of the local part (o'brien@x.test).
bool StopsBackAt(std::string_view line, size_t k) {
  if (line[k] != '\'') return IsBackStop(line[k]);
  return k == 0 || IsBackStop(line[k - 1]);
}

bool IsForwardStop(char c) {
  return c == ';' || c == ',' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' ||
         c == '"' || c == ')' || c == ']';
}

// True when `list` holds `address` as one of its words (without regard to case).
bool HasWord(const std::string& list, std::string_view address) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t end = list.find(' ', i);
    if (end == std::string::npos) end = list.size();
    if (end > i && AsciiEqualNoCase(std::string_view(list).substr(i, end - i), address)) return true;
    i = end;
  }
  return false;
}

// The cast keeps bytes from 0x80 up from turning negative where char is signed. They pass this
// test, while IsAddressChar refuses them.
bool HasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return true;
  return false;
}

// Characters an address taken from an address list never holds: what
// would make it more than one address, or a display name.
bool IsAddressChar(char c) {
  return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f &&
         std::string_view("\"<>(),;:\\").find(c) == std::string_view::npos;
}

void AddAddress(std::string_view address, std::string& list, const HeaderAddressForm& form) {
  if (form.dropLeadingStar && !address.empty() && address.front() == '*') address.remove_prefix(1);
  const size_t at = address.find('@');
  if (address.size() < 3 || address.size() > form.maxLength || at == 0 || at == std::string_view::npos ||
      at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos)
    return;
  for (char c : address)
    if (!IsAddressChar(c)) return;
  if (HasWord(list, address)) return;
  if (!list.empty()) list += ' ';
  list.append(address);
}

}  // namespace

void CollectListAddresses(std::string_view value, std::string& list, const HeaderAddressForm& form) {
  // The joined string is a temporary that lives until AddAddress returns, which is long enough
  // because AddAddress copies the text into `list`.
  for (const ListedAddress& a : ReadAddressList(value))
    if (a.kind == ListedAddress::Mailbox && a.hasAt) AddAddress(a.local + "@" + a.domain, list, form);
}

size_t CollectHeaderAddresses(std::string_view text, std::string& list, const std::string& exclude,
                              const HeaderAddressForm& form) {
  size_t lineEnd = text.find("\r\n");
  const bool complete = lineEnd != std::string_view::npos;
  if (!complete) lineEnd = text.size();
  // An unfinished line yields no address under a form with needLineEnd, but its length is still
  // returned.
  if (!complete && form.needLineEnd) return lineEnd;
  std::string_view line = text.substr(0, lineEnd);
  for (size_t at = line.find('@'); at != std::string_view::npos; at = line.find('@', at + 1)) {
    size_t begin = at;
    while (begin > 0 && !StopsBackAt(line, begin - 1)) {
      --begin;
      if (line[begin] == '[') break;
    }
    size_t end = at + 1;
    while (end < line.size() && !IsForwardStop(line[end])) ++end;
    std::string_view address = line.substr(begin, end - begin);
    if (form.dropLeadingStar && !address.empty() && address.front() == '*') address.remove_prefix(1);
    if (address.size() < 3 || address.size() > form.maxLength) continue;
    if (address.front() == '@' || address.back() == '@') continue;
    // A control character (a NUL) inside would cut the address for the
    // router: "bob@local.test\0.evil.example" would reach bob. Such an
    // address is passed over, never cut.
    if (HasControl(address)) continue;
    if (HasWord(list, address) || HasWord(exclude, address)) continue;
    if (!list.empty()) list += ' ';
    list.append(address);
  }
  return lineEnd;
}

CollectedHeaderScanner::CollectedHeaderScanner(int32_t accountFlags, bool wantRecipients,
                                               const HeaderAddressForm& form)
    : flags_(accountFlags), wantRecipients_(wantRecipients), form_(form) {}

void CollectedHeaderScanner::Feed(std::string_view piece) {
  for (char c : piece) {
    // What follows the empty line is body text, so a "To:" there names nobody.
    if (headerDone_) return;
    line_ += c;
    // Tested on the assembled line and not on the piece, so a CR that ends one piece and the LF
    // that starts the next still close the line. A bare LF does not.
    if (c == '\n' && line_.size() >= 2 && line_[line_.size() - 2] == '\r') {
      Line(line_);
      line_.clear();
    } else if (line_.size() > kMaxFieldLength) {
      // A header line beyond all reason: its addresses are not looked at.
      line_.clear();
    }
  }
}

std::string CollectedHeaderScanner::Originator() const {
  std::string originator = originator_, recipients;
  FieldAddresses(originator, recipients);
  return originator;
}

std::string CollectedHeaderScanner::Recipients() const {
  std::string originator = originator_, recipients = recipients_;
  FieldAddresses(originator, recipients);
  return recipients;
}

void CollectedHeaderScanner::FieldAddresses(std::string& originator, std::string& recipients) const {
  if (field_ == Field::Originator && originator.empty()) {
    std::string found;
    CollectListAddresses(value_, found, form_);
    // With a single address find gives npos and substr keeps the whole string. With none the
    // originator stays empty, which lets a later "From:" field supply it.
    originator = found.substr(0, found.find(' '));
  } else if (field_ == Field::Recipients) {
    CollectListAddresses(value_, recipients, form_);
  }
}

void CollectedHeaderScanner::EndField() {
  // Has to come before the reset below, since FieldAddresses reads field_ and value_. For a
  // Received field it adds nothing, as Line has already searched those lines.
  FieldAddresses(originator_, recipients_);
  field_ = Field::None;
  value_.clear();
}

void CollectedHeaderScanner::Line(std::string_view line) {
  // Handled before the field logic because no further header line will come to close the last
  // field.
  if (line == "\r\n") {
    EndField();
    headerDone_ = true;
    return;
  }
  const bool continuation = line.front() == ' ' || line.front() == '\t';
  std::string_view rest = line;
  if (!continuation) {
    EndField();
    const size_t colon = line.find(':');
    rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (AsciiStartsWithNoCase(line, "From:")) {
      // Once an originator is known, a further "From:" field stays Field::None, and its
      // continuation lines are dropped with it.
      if (originator_.empty()) field_ = Field::Originator;
    } else if (wantRecipients_) {
      if (AsciiStartsWithNoCase(line, "To:")) {
        if (!(flags_ & AccountFlagNoTo)) field_ = Field::Recipients;
      } else if (AsciiStartsWithNoCase(line, "Cc:")) {
        if (!(flags_ & AccountFlagNoCc)) field_ = Field::Recipients;
      } else if (AsciiStartsWithNoCase(line, "X-Envelope-to:")) {
        if (!(flags_ & AccountFlagNoEnvelopeTo)) field_ = Field::Recipients;
      } else if (AsciiStartsWithNoCase(line, "Received")) {
        // Counts the fields the flags leave out too, so "first" means the topmost Received field
        // of the header and not the first one read.
        ++receivedSeen_;
        const bool first = receivedSeen_ == 1 && !(flags_ & AccountFlagNoFirstReceived);
        // AccountFlagNoFirstReceived matters only together with AccountFlagNoAllReceived: without
        // the latter each Received field is read, the first included. With
        // AccountFlagNoAllReceived alone, just the first is read.
        if (!(flags_ & AccountFlagNoAllReceived) || first) field_ = Field::Received;
      }
    }
  }
  // field_ remains Received over continuation lines, so each one is searched by itself and an
  // address is not joined across a line break.
  if (field_ == Field::Received) {
    CollectHeaderAddresses(rest, recipients_, std::string(), form_);
  } else if (field_ != Field::None && value_.size() + rest.size() <= kMaxFieldLength) {
    value_.append(rest);
  }
}
