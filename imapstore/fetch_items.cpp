/*
 * Turns the item list of a FETCH command into FetchItem values that say what to answer and under
 * which label. ParseFetchItems strips the outer parentheses, lets SplitItems cut the list into
 * words and matches each word without regard to case. A BODY[...] word goes through ParseSection
 * and then ParsePartial, in that order, because the second appends to the label the first one
 * sets. A word that fails there is dropped and the others go on. The FetchItem predicates then
 * tell whether an item marks the message seen and how much of the message it needs.
 */
#include "imapstore/fetch_items.h"

#include <cstdlib>

#include "common/ascii.h"
#include "imapstore/imap_text.h"

namespace {

// Splits the list into item texts: blanks separate items except inside
// brackets and the parentheses of a header field list.
bool SplitItems(std::string_view s, std::vector<std::string>& out) {
  std::string cur;
  int bracket = 0, paren = 0;
  for (char c : s) {
    if (c == '[') ++bracket;
    if (c == ']' && --bracket < 0) return false;
    if (bracket > 0 && c == '(') ++paren;
    if (bracket > 0 && c == ')') --paren;
    // Words are cut at bracket depth 0 only, so "BODY[HEADER.FIELDS (SUBJECT FROM)]" stays one
    // word. Runs of blanks give no empty words.
    if ((c == ' ' || c == '\t') && bracket == 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (bracket != 0) return false;
  if (!cur.empty()) out.push_back(cur);
  return true;
}

// "(FROM "Subject" x-y)" into upper-cased names.
bool ParseFieldList(std::string_view s, std::vector<std::string>& fields) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // "()" passes and gives no names.
  if (s.empty() || s.front() != '(' || s.back() != ')') return false;
  s = s.substr(1, s.size() - 2);
  size_t p = 0;
  while (p < s.size()) {
    if (s[p] == ' ') {
      ++p;
      continue;
    }
    std::string name;
    if (s[p] == '"') {
      // A quoted name may hold blanks, and a backslash takes the next character as it is. Without
      // a closing quote the name runs to the end, and the step past the quote still ends the outer
      // loop.
      for (++p; p < s.size() && s[p] != '"'; ++p) {
        if (s[p] == '\\' && p + 1 < s.size()) ++p;
        name += s[p];
      }
      ++p;
    } else {
      while (p < s.size() && s[p] != ' ') name += s[p++];
    }
    if (!name.empty()) fields.push_back(AsciiUpperCopy(name));
  }
  return true;
}

// The section text inside the brackets.
bool ParseSection(std::string_view s, FetchItem& item) {
  std::string upper = AsciiUpperCopy(s);
  std::string_view u = upper;
  // Part numbers first.
  while (!u.empty() && u.front() >= '0' && u.front() <= '9') {
    // Each turn takes one number and its dot: "1.2.MIME" leaves the path {1, 2} and "MIME". "1"
    // alone leaves nothing and means the whole part, but "1." is refused.
    size_t dot = u.find('.');
    std::string_view num = u.substr(0, dot);
    for (char c : num)
      if (c < '0' || c > '9') return false;
    // At nine digits the largest number is 999999999, so the cast to 32 bits loses nothing.
    if (num.size() > 9) return false;
    item.path.push_back(static_cast<uint32_t>(std::strtoul(std::string(num).c_str(), nullptr, 10)));
    if (dot == std::string_view::npos) {
      u = {};
      break;
    }
    u.remove_prefix(dot + 1);
    if (u.empty()) return false;
  }
  std::string label;
  // Built from the parsed numbers, not the client's text: "01.2" is answered as "1.2".
  for (size_t i = 0; i < item.path.size(); ++i) label += (i ? "." : "") + std::to_string(item.path[i]);
  auto text = [&](const char* word) {
    if (!label.empty()) label += '.';
    label += word;
  };
  if (u.empty()) {
    item.text = FetchItem::Whole;
  } else if (u == "HEADER") {
    item.text = FetchItem::Header;
    text("HEADER");
  } else if (u == "TEXT") {
    item.text = FetchItem::TextPart;
    text("TEXT");
  } else if (u == "MIME") {
    // MIME asks for the header of a part, so it needs a part number before it.
    if (item.path.empty()) return false;
    item.text = FetchItem::Mime;
    text("MIME");
  } else if (u.substr(0, 17) == "HEADER.FIELDS.NOT" || u.substr(0, 13) == "HEADER.FIELDS") {
    // u is a tail of the section, so its length gives the place in s: for "2.HEADER.FIELDS
    // (subject)" that is 25 - 23 + 13 = 15, where " (subject)" begins. Other text after the word,
    // as in "HEADER.FIELDSX (A)", is refused by ParseFieldList.
    bool isNot = u.substr(0, 17) == "HEADER.FIELDS.NOT";
    item.text = isNot ? FetchItem::FieldsNot : FetchItem::Fields;
    // The names keep the client's text (quotes and all) until here.
    std::string_view original = s.substr(s.size() - u.size() + (isNot ? 17 : 13));
    if (!ParseFieldList(original, item.fields)) return false;
    std::string names;
    for (const std::string& f : item.fields) {
      if (!names.empty()) names += ' ';
      AppendImapAString(names, f);
    }
    text(isNot ? "HEADER.FIELDS.NOT" : "HEADER.FIELDS");
    label += " (" + names + ")";
  } else {
    return false;
  }
  item.label = "BODY[" + label + "]";
  return true;
}

// Reads what follows the closing bracket: nothing, or "<origin.length>". The label takes the
// origin alone, so "<5.4>" gives "BODY[]<5>".
bool ParsePartial(std::string_view s, FetchItem& item) {
  if (s.empty()) return true;
  if (s.size() < 5 || s.front() != '<' || s.back() != '>') return false;
  s = s.substr(1, s.size() - 2);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  std::string a(s.substr(0, dot)), b(s.substr(dot + 1));
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit conversion; the 32-bit
  // range is checked after it.
  if (a.empty() || b.empty() || a.size() > 10 || b.size() > 10 ||
      a.find_first_not_of("0123456789") != std::string::npos || b.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long long origin = std::strtoull(a.c_str(), nullptr, 10), length = std::strtoull(b.c_str(), nullptr, 10);
  if (origin > 0xFFFFFFFFull || length > 0xFFFFFFFFull || length == 0) return false;
  item.partial = true;
  item.origin = static_cast<uint32_t>(origin);
  item.length = static_cast<uint32_t>(length);
  item.label += "<" + std::to_string(item.origin) + ">";
  return true;
}

void AddSimple(std::vector<FetchItem>& items, FetchItem::Kind kind) {
  FetchItem i;
  i.kind = kind;
  items.push_back(i);
}

}  // namespace

// A section without PEEK counts whatever it asks for, BODY[HEADER] too, while RFC822.HEADER does
// not.
bool FetchItem::SetsSeen() const {
  return kind == Rfc822 || kind == Rfc822Text || (kind == Section && !peek);
}

bool FetchItem::NeedsFile() const {
  return kind != Flags && kind != InternalDate && kind != Uid;
}

bool FetchItem::HeaderOnly() const {
  switch (kind) {
    case Flags:
    case InternalDate:
    case Uid:
    case Size:
    case Envelope:
    case Rfc822Header:
      return true;
    case Section:
      // The header of a part, as in BODY[2.HEADER], lies inside the message's body, so the path
      // must be empty.
      return path.empty() && (text == Header || text == Fields || text == FieldsNot);
    default:
      return false;
  }
}

bool ParseFetchItems(std::string_view list, std::vector<FetchItem>& items) {
  items.clear();
  while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
  while (!list.empty() && list.back() == ' ') list.remove_suffix(1);
  // A lone "BODY[HEADER.FIELDS (A)]" ends in a bracket, so its parentheses stay.
  if (list.size() >= 2 && list.front() == '(' && list.back() == ')') list = list.substr(1, list.size() - 2);
  std::vector<std::string> words;
  if (!SplitItems(list, words) || words.empty()) return false;
  for (const std::string& w : words) {
    std::string u = AsciiUpperCopy(w);
    if (u == "ALL" || u == "FAST" || u == "FULL") {
      AddSimple(items, FetchItem::Flags);
      AddSimple(items, FetchItem::InternalDate);
      AddSimple(items, FetchItem::Size);
      if (u != "FAST") AddSimple(items, FetchItem::Envelope);
      if (u == "FULL") AddSimple(items, FetchItem::Body);
    } else if (u == "FLAGS") {
      AddSimple(items, FetchItem::Flags);
    } else if (u == "INTERNALDATE") {
      AddSimple(items, FetchItem::InternalDate);
    } else if (u == "RFC822.SIZE") {
      AddSimple(items, FetchItem::Size);
    } else if (u == "ENVELOPE") {
      AddSimple(items, FetchItem::Envelope);
    } else if (u == "BODY") {
      AddSimple(items, FetchItem::Body);
    } else if (u == "BODYSTRUCTURE") {
      AddSimple(items, FetchItem::BodyStructure);
    } else if (u == "UID") {
      AddSimple(items, FetchItem::Uid);
    } else if (u == "RFC822") {
      AddSimple(items, FetchItem::Rfc822);
    } else if (u == "RFC822.PEEK") {
      AddSimple(items, FetchItem::Rfc822Peek);
    } else if (u == "RFC822.HEADER") {
      AddSimple(items, FetchItem::Rfc822Header);
    } else if (u == "RFC822.TEXT") {
      AddSimple(items, FetchItem::Rfc822Text);
    } else if (u.rfind("BODY[", 0) == 0 || u.rfind("BODY.PEEK[", 0) == 0) {
      FetchItem item;
      item.kind = FetchItem::Section;
      // Character 4 is the dot of "BODY.PEEK[" or the bracket of "BODY[".
      item.peek = u[4] == '.';
      size_t open = w.find('['), close = w.rfind(']');
      if (close == std::string::npos || close < open) continue;
      // The item is local to this turn, so a half-filled one is dropped by going on. For
      // "BODY[]<5.4>" the section is empty and "<5.4>" is left for ParsePartial.
      if (!ParseSection(std::string_view(w).substr(open + 1, close - open - 1), item)) continue;
      if (!ParsePartial(std::string_view(w).substr(close + 1), item)) continue;
      items.push_back(std::move(item));
    }
    // Any other word answers nothing.
  }
  // Also reached with items empty, when no word could be used.
  return true;
}
