/*
 * Number text goes through ReadNumber, which parses it and leaves the range to CheckNumber;
 * ReadUnits adds a multiplication and a second range check on the product. AddressFault splits its
 * text and hands the parts to AliasFault and DomainFault, while Ipv4Fault works alone. An empty
 * string means success throughout, so callers test the reason before they use a result.
 */
#include "common/value_rules.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Plain ASCII ranges do not depend on the locale, and bytes of UTF-8 letters fall outside them.
bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c); }

// Only spaces and tabs go. A line break stays in the text and makes a number unreadable.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Names and aliases are stored in fields of 128 bytes.
constexpr size_t kLongestName = 127;

const char kAliasRule[] =
    "an alias is 1 to 127 letters, digits, \".\", \"-\", \"_\", \"+\" or \"'\", with no \".\" or \"'\" at either end "
    "and no \".\" next to another";
const char kDomainRule[] =
    "a domain is names of letters, digits, \"-\" and \"_\" joined by single dots, at most 127 characters";
const char kIpv4Rule[] = "an IPv4 address is four numbers from 0 to 255 joined by dots";

}  // namespace

std::string RuleText(const NumberRule& rule) {
  std::string text =
      std::string(rule.noun) + " is a whole number from " + std::to_string(rule.min) + " to " + std::to_string(rule.max);
  if (rule.aside != nullptr) text += std::string(" (") + rule.aside + ")";
  return text;
}

std::string CheckNumber(int64_t value, const NumberRule& rule) {
  return value >= rule.min && value <= rule.max ? std::string() : RuleText(rule);
}

std::string ReadNumber(std::string_view text, const NumberRule& rule, int32_t* out) {
  text = Trimmed(text);
  // The sign is looked for after trimming. A lone "-" leaves empty text and is refused, and so is
  // "- 5", as the blank is no digit.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return RuleText(rule);
  int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return RuleText(rule);
    // The value was at most 2^32 before this step, so it is at most 42949672969 after it, well
    // within 64 bits. Leading zeros add nothing: "000000110" gives 110.
    value = value * 10 + (c - '0');
    // Past every 32-bit number: no rule takes it, and more digits would
    // only overflow.
    if (value > int64_t{1} << 32) return RuleText(rule);
  }
  // "-0" becomes 0 here and passes wherever the rule takes 0.
  if (negative) value = -value;
  if (std::string why = CheckNumber(value, rule); !why.empty()) return why;
  *out = static_cast<int32_t>(value);
  return std::string();
}

std::string ReadUnits(std::string_view text, int64_t unit, const NumberRule& rule, int32_t* out) {
  // With a unit of 1 the field is the setting itself, so a refusal should be worded by the
  // setting's rule and not as a count.
  if (unit == 1) return ReadNumber(text, rule, out);
  int32_t count = 0;
  std::string why = ReadNumber(text, kCountRule, &count);
  // The multiplication is done in 64 bits so that a large count is judged by its true product: 25
  // hours make 90000, and 2147483647 days do not wrap into range. After a failed read the count is
  // still 0 and the product goes unused.
  const int64_t product = static_cast<int64_t>(count) * unit;
  if (why.empty()) why = CheckNumber(product, rule);
  if (why.empty()) *out = static_cast<int32_t>(product);
  return why;
}

std::string AliasFault(std::string_view text) {
  if (text.empty() || text.size() > kLongestName || text.front() == '.' || text.back() == '.') return kAliasRule;
  // An apostrophe belongs to many names (o'brien); at either end it would
  // read as a quote around the address, so it stands inside only.
  if (text.front() == '\'' || text.back() == '\'') return kAliasRule;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsLetterOrDigit(c) && c != '.' && c != '-' && c != '_' && c != '+' && c != '\'') return kAliasRule;
    if (c == '.' && i > 0 && text[i - 1] == '.') return kAliasRule;
  }
  return std::string();
}

std::string DomainFault(std::string_view text) {
  if (text.empty() || text.size() > kLongestName || text.front() == '.' || text.back() == '.') return kDomainRule;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsLetterOrDigit(c) && c != '.' && c != '-' && c != '_') return kDomainRule;
    // Index i - 1 is valid because a leading dot was refused above, so a dot is never at index 0.
    if (c == '.' && text[i - 1] == '.') return kDomainRule;
  }
  return std::string();
}

std::string AddressFault(std::string_view text) {
  // Splits at the first "@", so a second one lands in the domain and is refused there: "bad@@x"
  // has the domain "@x".
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return "an address is ALIAS@DOMAIN";
  if (std::string why = AliasFault(text.substr(0, at)); !why.empty())
    return "the alias \"" + std::string(text.substr(0, at)) + "\": " + why;
  if (std::string why = DomainFault(text.substr(at + 1)); !why.empty())
    return "the domain \"" + std::string(text.substr(at + 1)) + "\": " + why;
  return std::string();
}

std::string Ipv4Fault(std::string_view text) {
  int parts = 0;
  // Each turn takes one number and the dot after it. A trailing dot leaves a turn with no digits,
  // which is refused.
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits])) {
      value = value * 10 + (text[digits] - '0');
      // Stopping at the fourth digit keeps the value at 999 or less, so it cannot overflow.
      if (++digits > 3) return kIpv4Rule;
    }
    if (digits == 0 || value > 255) return kIpv4Rule;
    text.remove_prefix(digits);
    ++parts;
    if (text.empty()) return parts == 4 ? std::string() : kIpv4Rule;
    // After the fourth number nothing may follow, which refuses "1.2.3.4.5".
    if (text.front() != '.' || parts == 4) return kIpv4Rule;
    text.remove_prefix(1);
  }
}
