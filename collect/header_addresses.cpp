#include "collect/header_addresses.h"

#include "common/ascii.h"
#include "common/records.h"

namespace {

bool IsBackStop(char c) {
  return c == ' ' || c == '<' || c == '\'' || c == '"' || c == ';' || c == '(' || c == '\t' || c == ',' ||
         c == '\r' || c == '\n';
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

}  // namespace

size_t CollectHeaderAddresses(std::string_view text, std::string& list, const std::string& exclude,
                              const HeaderAddressForm& form) {
  size_t lineEnd = text.find("\r\n");
  const bool complete = lineEnd != std::string_view::npos;
  if (!complete) lineEnd = text.size();
  if (!complete && form.needLineEnd) return lineEnd;
  std::string_view line = text.substr(0, lineEnd);
  for (size_t at = line.find('@'); at != std::string_view::npos; at = line.find('@', at + 1)) {
    size_t begin = at;
    while (begin > 0 && !IsBackStop(line[begin - 1])) {
      --begin;
      if (line[begin] == '[') break;
    }
    size_t end = at + 1;
    while (end < line.size() && !IsForwardStop(line[end])) ++end;
    std::string_view address = line.substr(begin, end - begin);
    if (form.dropLeadingStar && !address.empty() && address.front() == '*') address.remove_prefix(1);
    if (address.size() < 3 || address.size() > form.maxLength) continue;
    if (address.front() == '@' || address.back() == '@') continue;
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
    if (headerDone_) return;
    line_ += c;
    if (c == '\n' && line_.size() >= 2 && line_[line_.size() - 2] == '\r') {
      Line(line_);
      line_.clear();
    } else if (line_.size() > 64 * 1024) {
      // A header line beyond all reason: its addresses are not looked at.
      line_.clear();
    }
  }
}

std::string CollectedHeaderScanner::Originator() const { return originator_; }

void CollectedHeaderScanner::Line(std::string_view line) {
  if (line == "\r\n") {
    headerDone_ = true;
    return;
  }
  const bool continuation = line.front() == ' ' || line.front() == '\t';
  if (!continuation) {
    originatorField_ = !originatorFound_ && AsciiStartsWithNoCase(line, "From:");
    inField_ = false;
    if (wantRecipients_) {
      if (AsciiStartsWithNoCase(line, "To:")) {
        inField_ = !(flags_ & AccountFlagNoTo);
      } else if (AsciiStartsWithNoCase(line, "Cc:")) {
        inField_ = !(flags_ & AccountFlagNoCc);
      } else if (AsciiStartsWithNoCase(line, "X-Envelope-to:")) {
        inField_ = !(flags_ & AccountFlagNoEnvelopeTo);
      } else if (AsciiStartsWithNoCase(line, "Received")) {
        ++receivedSeen_;
        if (!(flags_ & AccountFlagNoAllReceived)) inField_ = true;
        else inField_ = receivedSeen_ == 1 && !(flags_ & AccountFlagNoFirstReceived);
      }
    }
  }
  if (originatorField_) {
    std::string found;
    std::string_view rest = continuation ? line : line.substr(5);
    CollectHeaderAddresses(rest, found, std::string(), form_);
    if (!found.empty()) {
      size_t blank = found.find(' ');
      originator_ = found.substr(0, blank);
      originatorFound_ = true;
      originatorField_ = false;
    }
  }
  if (inField_) {
    size_t colon = continuation ? 0 : line.find(':');
    std::string_view rest = line.substr(colon == std::string_view::npos ? 0 : colon + (continuation ? 0 : 1));
    CollectHeaderAddresses(rest, recipients_, std::string(), form_);
  }
}
