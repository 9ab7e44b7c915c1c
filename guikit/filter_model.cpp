/*
 * Converts between the text of one filter term and the dialog's control values, in both
 * directions, and decides whether those values may be written. Reading splits the term at its
 * first blank: the connective before it, the expression after it, which goes by its first letters
 * to the host, the size or the header branch. Both directions share the same tables, whose row
 * numbers are the list rows kept in FilterControls, so a table and its list of texts must keep the
 * same order.
 */
#include "guikit/filter_model.h"

#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/header.h"
#include "guikit/text.h"

namespace guikit {

namespace {

constexpr size_t kBoxMax = 255;

// The field tags in the order of the field list; every tag ends with its
// colon (the term's field name is the text up to the first ":").
const std::vector<std::string>& FieldTags() {
  // Built on first use; the language makes the initialisation of a local static run once even with
  // several threads calling.
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> t = SplitNonEmpty(kFilterFieldTags, ';');
    for (std::string& tag : t)
      if (tag.empty() || tag.back() != ':') tag += ':';
    return t;
  }();
  return tags;
}

// How each operator row writes its expression: the comparison and the stars
// around the text.
struct OperatorForm {
  // Rows match FilterOperatorTexts one for one: row 2, "starts with", is "=" with a star after the
  // text, and row 6, "contains", has stars on both sides.
  const char* compare;
  bool starBefore;
  bool starAfter;
};
constexpr OperatorForm kOperatorForms[] = {
    {"=", false, false}, {"!=", false, false}, {"=", false, true}, {"=", true, false},
    {"!=", false, true}, {"!=", true, false},  {"=", true, true},  {"!=", true, true},
};
constexpr const char* kSizeCompares[] = {"<", ">", "="};

std::string_view SkipAny(std::string_view s, const char* set) {
  while (!s.empty() && std::strchr(set, s.front()) != nullptr) s.remove_prefix(1);
  return s;
}
std::string_view TrimAny(std::string_view s, const char* set) {
  while (!s.empty() && std::strchr(set, s.back()) != nullptr) s.remove_suffix(1);
  return s;
}

// Fills the header controls from an expression such as "X:!='*abc'": the tag is "X:", the
// comparison "!=", and the leading star alone selects row 3 or 5, here 5. Without a colon nothing
// is changed. An unknown tag leaves the field row as it was, and a missing comparison leaves the
// operator row.
void ReadHeaderExpression(std::string_view e, FilterControls& c) {
  e = SkipAny(e, " ");
  size_t colon = e.find(':');
  if (colon == std::string_view::npos) return;
  std::string tag(e.substr(0, colon + 1));
  c.kind = FilterKind::Header;
  const std::vector<std::string>& tags = FieldTags();
  for (size_t i = 0; i < tags.size(); ++i)
    if (AsciiEqualNoCase(tags[i], tag)) c.field = static_cast<int>(i);

  std::string_view rest = e.substr(colon + 1);
  bool negated = false, compared = false;
  // "!=" is tested before "=" and removed whole, so that the value starts at its quote.
  if (rest.substr(0, 2) == "!=") {
    negated = compared = true;
    rest.remove_prefix(2);
  } else if (rest.substr(0, 1) == "=") {
    compared = true;
    rest.remove_prefix(1);
  }
  // The quotes must go first, because the stars that choose the operator stand just inside them.
  std::string_view value = TrimAny(SkipAny(rest, "'"), "' ");
  bool before = !value.empty() && value.front() == '*';
  bool after = !value.empty() && value.back() == '*';
  if (compared) {
    for (size_t i = 0; i < std::size(kOperatorForms); ++i) {
      const OperatorForm& f = kOperatorForms[i];
      if ((std::strcmp(f.compare, "!=") == 0) == negated && f.starBefore == before && f.starAfter == after)
        c.op = static_cast<int>(i);
    }
  }
  // The stars are already recorded in the operator row; left in the text, they would be written a
  // second time by FilterTermFor.
  c.searchText = std::string(TrimAny(SkipAny(value, "*"), "* "));
}

}  // namespace

const std::vector<std::string>& FilterFieldTexts() {
  static const std::vector<std::string> texts = SplitNonEmpty(kFilterFieldTexts, ';');
  return texts;
}

const std::vector<std::string>& FilterOperatorTexts() {
  static const std::vector<std::string> texts = {
      "is", "is not", "starts with", "ends with", "doesnt't start with", "doesnt't end with", "contains",
      "doesn't contain"};
  return texts;
}

const std::vector<std::string>& FilterSizeTexts() {
  static const std::vector<std::string> texts = {"smaller than", "larger than", "equal"};
  return texts;
}

FilterControls FilterControlsFor(const std::string& term, bool firstTerm) {
  FilterControls c;
  // A later term starts as "AND", and stays so if its connective is neither word.
  c.isAnd = !firstTerm;
  if (term.empty()) return c;
  if (!firstTerm) {
    if (AsciiStartsWithNoCase(term, "AND"))
      c.isAnd = true;
    else if (AsciiStartsWithNoCase(term, "OR"))
      c.isAnd = false;
  }
  size_t blank = term.find(' ');
  if (blank == std::string::npos) return c;
  std::string_view e = std::string_view(term).substr(blank + 1);
  if (AsciiStartsWithNoCase(e, "HOST")) {
    c.kind = FilterKind::Host;
    std::string_view host = SkipAny(e.substr(4), "= ");
    c.host = std::string(TrimAny(SkipAny(host, "'"), "' "));
  } else if (AsciiStartsWithNoCase(e, "SIZE")) {
    c.kind = FilterKind::Size;
    std::string_view rest = e.substr(4);
    if (!rest.empty())
      for (size_t i = 0; i < std::size(kSizeCompares); ++i)
        if (rest.front() == kSizeCompares[i][0]) c.sizeCompare = static_cast<int>(i);
    // For "SIZE>2048" the loop picks row 1 and this leaves "2048". A bare "SIZE" replaces the
    // default size with an empty text.
    c.size = std::string(SkipAny(rest, "=<> "));
  } else {
    ReadHeaderExpression(e, c);
  }
  return c;
}

// Inverse of FilterControlsFor. A row out of range, such as -1 for no selection, falls back to row
// 0. Operator row 6 with the text "abc" gives the tag followed by "='*abc*'".
std::string FilterTermFor(const FilterControls& c, bool firstTerm) {
  std::string expression;
  switch (c.kind) {
    case FilterKind::Header: {
      const OperatorForm& f = kOperatorForms[c.op >= 0 && c.op < 8 ? c.op : 0];
      const std::vector<std::string>& tags = FieldTags();
      std::string tag = tags[c.field >= 0 && static_cast<size_t>(c.field) < tags.size() ? c.field : 0];
      expression = tag + f.compare + "'" + (f.starBefore ? "*" : "") + c.searchText.substr(0, kBoxMax) +
                   (f.starAfter ? "*" : "") + "'";
      break;
    }
    case FilterKind::Host: expression = "HOST='" + c.host.substr(0, kBoxMax) + "'"; break;
    case FilterKind::Size:
      expression = std::string("SIZE") + kSizeCompares[c.sizeCompare >= 0 && c.sizeCompare < 3 ? c.sizeCompare : 0] +
                   c.size.substr(0, kBoxMax);
      break;
  }
  return std::string(!firstTerm && c.isAnd ? "AND" : "OR") + " " + expression;
}

// The search is case-sensitive: "ORDER" is refused for its "OR", while "order" passes. The result
// is the first match in the order of this list, not of the text, and points to a literal that
// needs no freeing.
const char* UnsafeFilterText(const std::string& text) {
  for (const char* bad : {"'", ";", "!=", "OR", "AND"})
    if (text.find(bad) != std::string::npos) return bad;
  return nullptr;
}

bool FilterTermAcceptable(const FilterControls& c) {
  switch (c.kind) {
    case FilterKind::Header: return !c.searchText.empty() && UnsafeFilterText(c.searchText) == nullptr;
    case FilterKind::Host: return !c.host.empty() && UnsafeFilterText(c.host) == nullptr;
    case FilterKind::Size:
      // Nine digits at most keep the number, up to 999999999, within a 32-bit integer; signs and
      // blanks are refused too.
      return !c.size.empty() && c.size.size() <= 9 &&
             c.size.find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

}  // namespace guikit
