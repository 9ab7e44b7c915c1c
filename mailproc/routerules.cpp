// The rule expressions of static routes, as the administration tools write
// them: alternatives split at the capital letters "OR", terms joined by
// " AND" (or ";AND"), each term a field, an operator and a value.
//
// The split at "OR" is textual (it also cuts inside a word or a value). A
// piece that starts with "OR" not followed by a blank is not a prefix the
// parser strips, so splitting it again at the same place would make no
// progress; such an "OR" is stepped over as two plain letters, which makes
// every expression end its evaluation.
#include <cstdlib>
#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/header.h"
#include "mailproc/routetable.h"

namespace {

size_t SkipBlanks(const std::string& s, size_t p) {
  while (p < s.size() && s[p] == ' ') ++p;
  return p;
}

long ReadNumber(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

enum class TermResult { NoOperator, NotApplying, Holds, Fails };

struct Term {
  std::string field;
  std::string op;
  std::string value;
};

bool SplitTerm(const std::string& text, Term& term) {
  static const char* const kOperators[] = {"!=", "=", "<", ">"};
  for (const char* op : kOperators) {
    size_t at = text.find(op);
    if (at == std::string::npos) continue;
    term.field = text.substr(0, at);
    term.op = op;
    std::string v = text.substr(at + term.op.size());
    size_t b = 0;
    while (b < v.size() && (v[b] == '\'' || v[b] == ' ')) ++b;
    size_t e = v.size();
    while (e > b && (v[e - 1] == '\'' || v[e - 1] == ' ' || v[e - 1] == ';')) --e;
    term.value = v.substr(b, e - b);
    return true;
  }
  return false;
}

// Evaluates one alternative (a run of terms joined by AND).
bool MatchAlternative(std::string alt, const char* nameOrText, const char* fieldValue,
                      bool requireFinal, bool textMode) {
  size_t p = SkipBlanks(alt, 0);
  if (AsciiStartsWithNoCase(std::string_view(alt).substr(p), "AND ")) p += 4;
  bool status = false;
  while (true) {
    p = SkipBlanks(alt, p);
    if (p >= alt.size()) break;
    size_t sep = alt.find(" AND", p);
    if (sep == std::string::npos) sep = alt.find(";AND", p);
    std::string termText = alt.substr(p, sep == std::string::npos ? std::string::npos : sep - p);
    Term term;
    if (SplitTerm(termText, term)) {
      bool applies = false;
      std::string actual;
      if (textMode) {
        applies = GetHeaderField(nameOrText ? nameOrText : "", term.field.c_str(), actual);
      } else {
        applies = AsciiEqualNoCase(term.field, nameOrText ? nameOrText : "");
        if (applies) actual = fieldValue ? fieldValue : "";
      }
      if (applies) {
        bool holds = false;
        if (term.op == "=" || term.op == "!=") {
          if (AsciiEqualNoCase(term.field, "SIZE"))
            holds = ReadNumber(actual) == ReadNumber(term.value);
          else
            holds = CompareWildcard(term.value.c_str(), actual.c_str()) == 0;
          if (term.op == "!=") holds = !holds;
        } else if (term.op == "<") {
          holds = ReadNumber(actual) < ReadNumber(term.value);
        } else {
          holds = ReadNumber(actual) > ReadNumber(term.value);
        }
        if (!holds) return false;
        status = true;
      } else if (textMode || term.op == "=" || term.op == "!=") {
        status = false;
      }
    }
    if (sep == std::string::npos) break;
    p = sep + 4;
  }
  return !requireFinal || status;
}

}  // namespace

bool MatchRuleExpression(const char* expression, const char* nameOrText, const char* fieldValue,
                         bool requireFinal, bool textMode) {
  if (!expression) return false;
  std::string text = expression;
  size_t p = SkipBlanks(text, 0);
  if (AsciiStartsWithNoCase(std::string_view(text).substr(p), "OR ")) p = SkipBlanks(text, p + 3);
  std::string rest = text.substr(p);
  size_t cut = rest.find("OR");
  if (cut == 0) cut = rest.find("OR", 2);  // step over an "OR" that is no prefix
  if (cut != std::string::npos) {
    std::string remaining = rest.substr(cut);
    if (!remaining.empty() &&
        MatchRuleExpression(remaining.c_str(), nameOrText, fieldValue, requireFinal, textMode))
      return true;
    rest.resize(cut);
  }
  return MatchAlternative(rest, nameOrText, fieldValue, requireFinal, textMode);
}

bool HasActiveSchedule(const char* schedule) {
  if (!schedule) return false;
  const char* p = schedule;
  while (*p) {
    std::string entry;
    p = NextToken(p, entry, ";");
    if (entry.empty()) return false;
    unsigned long long n = std::strtoull(entry.c_str(), nullptr, 10);
    if (n > 1271) return true;
  }
  return false;
}
