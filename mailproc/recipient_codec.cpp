/*
 * Turns recipients into words of text and back, refusing on reading whatever is not well formed.
 * Encoding cannot fail: a byte that would end a part early is replaced by one that DecodeRecipient
 * rejects, so the error shows up when the word is read. DecodeRecipients cuts a list into words,
 * and its rule for where a route's word ends relies on the "|" that EncodeRecipient puts into each
 * of them.
 */
#include "mailproc/recipient_codec.h"

namespace {

// Has to remain a byte that IsControl accepts, since that is what makes CleanPart refuse the word.
constexpr char kPoison = 0x7f;

bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// A byte that ends a part where it stands: every blank and control, and
// the "|" between target and written address. A route's name may hold
// blanks (its word runs through its "|").
bool EndsPart(char c, bool blanksAllowed) { return c == ' ' ? !blanksAllowed : IsControl(c) || c == '|'; }

// The byte is replaced, not dropped: "a b" without its blank would read back as the different
// target "ab".
void AppendPart(std::string& out, std::string_view part, bool blanksAllowed) {
  for (char c : part) out += EndsPart(c, blanksAllowed) ? kPoison : c;
}

bool CleanPart(std::string_view part, bool blanksAllowed) {
  for (char c : part)
    if (EndsPart(c, blanksAllowed)) return false;
  return true;
}

// EncodeRecipient writes the enum's own value as the letter, so a new RecipientKind needs a case
// here or its stored words are refused.
std::optional<RecipientKind> KindOf(char letter) {
  switch (letter) {
    case 'U': return RecipientKind::User;
    case 'L': return RecipientKind::List;
    case 'N': return RecipientKind::NtAccount;
    case 'X': return RecipientKind::Program;
    case 'P': return RecipientKind::Administrator;
    case 'S': return RecipientKind::ListServer;
    case 'R': return RecipientKind::RouteQueue;
    default: return std::nullopt;
  }
}

bool KindPrefix(std::string_view text) { return text.size() >= 3 && text[0] == '[' && text[2] == ']'; }

}  // namespace

std::string EncodeRecipient(const Recipient& r) {
  std::string out;
  out.reserve(4 + r.target().size() + r.written().size());
  const bool route = r.kind() == RecipientKind::RouteQueue;
  if (r.kind() != RecipientKind::Open) {
    const char prefix[] = {'[', static_cast<char>(r.kind()), ']'};
    out.append(prefix, sizeof prefix);
  } else if (!r.target().empty() && r.target().front() == '[') {
    // An open target read back with a kind of its own: refused instead.
    out += kPoison;
  }
  AppendPart(out, r.target(), route);
  // A route gets its "|" even with no written address, as in "[R]hub|", because the reader
  // requires it to find where the name ends.
  if (route || !r.written().empty()) {
    out += '|';
    AppendPart(out, r.written(), false);
  }
  return out;
}

std::string EncodeRecipients(const Recipients& recipients) {
  std::string out;
  for (const Recipient& r : recipients) {
    if (!out.empty()) out += ' ';
    out += EncodeRecipient(r);
  }
  return out;
}

std::optional<Recipient> DecodeRecipient(std::string_view word) {
  RecipientKind kind = RecipientKind::Open;
  std::string_view rest = word;
  if (KindPrefix(word)) {
    const std::optional<RecipientKind> named = KindOf(word[1]);
    if (!named) return std::nullopt;  // no kind of this server's
    kind = *named;
    rest.remove_prefix(3);
  }
  const bool route = kind == RecipientKind::RouteQueue;
  const size_t bar = rest.find('|');
  const std::string_view target = rest.substr(0, bar);
  const std::string_view written = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  if (target.empty() || target.front() == '[' || !CleanPart(target, route) || !CleanPart(written, false))
    return std::nullopt;
  // An address holds none of what separates addresses; a route's name may.
  if (!route && target.find_first_of(",;\"") != std::string_view::npos) return std::nullopt;
  if (route ? bar == std::string_view::npos : bar != std::string_view::npos && written.empty()) return std::nullopt;
  if (kind == RecipientKind::Open) return Recipient::Onward(std::string(target), std::string(written));
  return Recipient::Classified(kind, std::string(target), std::string(written));
}

bool DecodeRecipients(std::string_view text, Recipients& recipients, std::string* refused) {
  recipients.clear();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && blank(text[p])) ++p;
    if (p == text.size()) break;
    size_t e = p;
    // A route's word runs through its "|" (its name may hold blanks).
    if (text.compare(p, 3, "[R]") == 0) {
      const size_t bar = text.find('|', p);
      if (bar != std::string_view::npos) e = bar;
    }
    while (e < text.size() && !blank(text[e])) ++e;
    const std::string_view word = text.substr(p, e - p);
    std::optional<Recipient> r = DecodeRecipient(word);
    if (!r) {
      if (refused) *refused = std::string(word);
      // Drops the words decoded before the bad one.
      recipients.clear();
      return false;
    }
    recipients.push_back(std::move(*r));
    p = e;
  }
  return true;
}
