// Header-line helpers and the English wording of route filter terms that the
// rule editor and the web administration show.
#include "common/header.h"

#include <cstring>
#include <string_view>

#include "common/address.h"
#include "common/ascii.h"

// Entry i here and entry i of kFilterFieldTexts describe one field, so both lists need the same
// order and twelve entries. The last tag has no colon; "X-Mailer:" is therefore reached through
// the fallback index 11 in TranslateHeaderFieldName.
const char* const kFilterFieldTags =
    "Recip:;Orig:;To:;Cc:;From:;Reply-To:;Subject:;Date:;MIME-Version:;Content-Type:;"
    "Content-Transfer-Encoding:;X-Mailer";
const char* const kFilterFieldTexts =
    "Recipient address;Originator address;'To:' field;'Cc:' field;'From:' field;"
    "'Reply-To:' field;'Subject:' field;'Date:' field;'MIME-Version:' field;"
    "'Content-Type:' field;'Content-Transfer-Encoding:' field;'X-Mailer:' field";

namespace {
// Indexed by FilterClause::word, in step with the German table: 0 and 1 compare the whole text, 2
// a start, 3 an end, 4 and 5 their negations, 6 and 7 a text found anywhere or not.
const char* const kCompareWords[8] = {"is",          "is not",
                                      "starts with", "ends with",
                                      "doesnt't start with", "doesnt't end with",
                                      "contains",    "doesn't contain"};
const char* const kSizeWords[3] = {"smaller than", "larger than", "equal"};
// The older German wording of the user configuration tool (Latin-1).
const char* const kGermanCompareWords[8] = {"ist",           "ist nicht",
                                            "beginnt mit",   "endet mit",
                                            "beginnt nicht mit", "endet nicht mit",
                                            "enth\xE4lt",    "enth\xE4lt nicht"};
// The literal is split because e is a hex digit and would otherwise be read as part of the \xDF
// escape.
const char* const kGermanSizeWords[3] = {"kleiner als", "gr\xF6\xDF" "er als", "ist gleich"};

inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

const char* MatchHeaderName(const char* line, const char* name) {
  if (line == nullptr || name == nullptr) return nullptr;
  const char* p = line;
  while (IsBlankOrTab(*p)) ++p;
  size_t n = std::strlen(name);
  // strnlen keeps the view inside the line: for the line "T" and the name "to" it gives 1, less
  // than 2, and the match fails before a byte past the terminator is read.
  if (strnlen(p, n) < n || !AsciiEqualNoCase(std::string_view(p, n), std::string_view(name, n))) return nullptr;
  p += n;
  while (IsBlankOrTab(*p)) ++p;
  if (*p != ':') return nullptr;
  ++p;
  while (IsBlankOrTab(*p)) ++p;
  return p;
}

bool GetHeaderField(const char* header, const char* name, std::string& value, size_t size) {
  value.clear();
  if (header == nullptr || name == nullptr) return false;
  // The explicit views select the overload below; passing the pointers on would call this one
  // again.
  return GetHeaderField(std::string_view(header), std::string_view(name), value, size);
}

// Tries the name at each line start and, on the first hit, collects the value byte by byte until a
// newline that no blank or tab follows.
bool GetHeaderField(std::string_view h, std::string_view nm, std::string& value, size_t size) {
  value.clear();
  size_t line = 0;
  while (line <= h.size()) {
    size_t p = line;
    while (p < h.size() && h[p] == ' ') ++p;
    if (AsciiStartsWithNoCase(h.substr(p), nm)) {
      p += nm.size();
      while (p < h.size() && (h[p] == ' ' || h[p] == ':')) ++p;
      for (; p < h.size(); ++p) {
        char c = h[p];
        if (c == '\n') {
          // A line that begins with a blank or tab continues the field.
          if (p + 1 < h.size() && IsBlankOrTab(h[p + 1])) continue;
          break;
        }
        // Only CR, LF and tab vanish: "Hello", a line end, a tab and "there" join to "Hellothere",
        // while a fold made of two blanks leaves both.
        if (c == '\r' || c == '\t') continue;
        value.push_back(c);
      }
      // size counts a terminator as in a C buffer, so 6 keeps five characters; the test for 0 also
      // keeps size - 1 from wrapping.
      if (size > 0 && value.size() > size - 1) value.resize(size - 1);
      return true;
    }
    size_t nl = h.find('\n', line);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return false;
}

void TranslateHeaderFieldName(std::string& name, bool toTag) {
  const char* from = toTag ? kFilterFieldTexts : kFilterFieldTags;
  const char* to = toTag ? kFilterFieldTags : kFilterFieldTexts;
  // Stays 11, the last entry, when no entry equals the name.
  int index = 11;
  std::string entry;
  for (int i = 0; i < 12; ++i) {
    GetListField(from, i, ';', entry);
    if (AsciiEqualNoCase(entry, name)) {
      index = i;
      break;
    }
  }
  GetListField(to, index, ';', name);
}

namespace {

// One filter term taken apart: what it tests and the index of its wording.
struct FilterClause {
  enum Kind { Host, Size, Field } kind = Field;
  std::string field;  // Field: the tag as written, with its colon
  std::string text;   // the host, the size, or the compared text without quotes and stars
  int word = 0;       // Size: kSizeWords; Field: kCompareWords
};

std::string_view SkipAny(std::string_view s, const char* set) {
  while (!s.empty() && std::strchr(set, s.front()) != nullptr) s.remove_prefix(1);
  return s;
}

std::string_view TrimAny(std::string_view s, const char* set) {
  while (!s.empty() && std::strchr(set, s.back()) != nullptr) s.remove_suffix(1);
  return s;
}

// `cond` is the term without its connective. False for a field term
// without ":". A field term without an operator compares with "is" when
// `plainWithoutOperator`, else by its stars.
bool ParseFilterClause(std::string_view cond, FilterClause& c, bool plainWithoutOperator) {
  // HOST and SIZE are recognised before a colon is looked for, so a colon in their value does not
  // turn the term into a field.
  if (AsciiStartsWithNoCase(cond, "HOST")) {
    c.kind = FilterClause::Host;
    // The filter dialog writes the host between quotes, as the route
    // matcher reads it; the quotes are syntax, not part of the name.
    c.text = TrimAny(SkipAny(SkipAny(cond.substr(4), "= "), "'"), " '");
    return true;
  }
  if (AsciiStartsWithNoCase(cond, "SIZE")) {
    std::string_view rest = SkipAny(cond.substr(4), " ");
    c.kind = FilterClause::Size;
    // Equal unless < or > comes first: SIZE>100 gives word 1 and text 100.
    c.word = 2;
    if (!rest.empty() && rest.front() == '<') c.word = 0;
    if (!rest.empty() && rest.front() == '>') c.word = 1;
    c.text = TrimAny(SkipAny(rest, "=<> "), " ");
    return true;
  }
  size_t colon = cond.find(':');
  if (colon == std::string_view::npos) return false;
  c.kind = FilterClause::Field;
  c.field = cond.substr(0, colon + 1);
  std::string_view v = cond.substr(colon + 1);
  bool negated = false, hasOperator = true;
  if (v.substr(0, 2) == "!=") {
    negated = true;
    v.remove_prefix(2);
  } else if (!v.empty() && v.front() == '=') {
    v.remove_prefix(1);
  } else {
    hasOperator = false;
  }
  // Quotes go first so that a star inside them is seen: '*offer*' and *offer* both count as
  // starred at both ends.
  v = TrimAny(SkipAny(v, "'"), " '");
  bool lead = !v.empty() && v.front() == '*';
  bool trail = !v.empty() && v.back() == '*';
  // A star leaves the text open at that end. For !='*offer*' both flags are set, giving 6 and,
  // negated on the next line, 7, "doesn't contain"; for ='boss@*' only trail is set, giving 2,
  // "starts with".
  int w = lead && trail ? 6 : trail ? 2 : lead ? 3 : 0;
  if (negated) w = w == 6 ? 7 : w == 2 ? 4 : w == 3 ? 5 : 1;
  // The German wording asks for this: Date:*x* then reads as "ist", where the English one reads
  // "contains".
  if (!hasOperator && plainWithoutOperator) w = 0;
  c.word = w;
  c.text = TrimAny(SkipAny(v, "*"), "* ");
  return true;
}

}  // namespace

bool DescribeFilterTerm(const char* term, std::string& sentence, bool first) {
  if (term == nullptr) return false;
  std::string_view t(term);
  size_t blank = t.find(' ');
  // Without a blank the whole term is the word, so a bare AND still sets the sentence before the
  // false return.
  std::string_view word = t.substr(0, blank);
  if (first)
    sentence = "If";
  else if (AsciiEqualNoCase(word, "AND"))
    sentence = "and";
  else if (AsciiEqualNoCase(word, "OR"))
    sentence = "or";
  if (blank == std::string_view::npos) return false;
  FilterClause c;
  if (!ParseFilterClause(t.substr(blank + 1), c, false)) return false;
  if (c.kind == FilterClause::Host) {
    sentence += " the mail comes from mail host '" + c.text + "'";
  } else if (c.kind == FilterClause::Size) {
    sentence += std::string(" the message size is ") + kSizeWords[c.word] + " " + c.text + " KBytes";
  } else {
    std::string field = c.field;
    TranslateHeaderFieldName(field, false);
    sentence += " the " + field + " " + kCompareWords[c.word] + " '" + c.text + "'";
  }
  return true;
}

bool DescribeFilterTermGerman(const char* term, std::string& sentence) {
  // Set before any check, so even a null term leaves "Wenn".
  sentence = "Wenn";
  if (term == nullptr) return false;
  std::string_view t(term);
  size_t blank = t.find(' ');
  if (blank == std::string_view::npos) return false;
  FilterClause c;
  if (!ParseFilterClause(t.substr(blank + 1), c, true)) return false;
  if (c.kind == FilterClause::Host) {
    sentence += " die Nachricht von Mailserver '" + c.text + "' kommt";
  } else if (c.kind == FilterClause::Size) {
    sentence += std::string(" die Nachrichtengr\xF6\xDF" "e ") + kGermanSizeWords[c.word] + " " + c.text +
                " KBytes ist";
  } else {
    // The field includes its colon, so the size is at least 1 here.
    std::string name = c.field.substr(0, c.field.size() - 1);
    sentence += " das " + name + " " + kGermanCompareWords[c.word] + " '" + c.text + "'";
  }
  return true;
}
