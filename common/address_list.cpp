#include "common/address_list.h"

#include <algorithm>

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What ends a run of ordinary characters in an item.
bool EndsRun(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '"': case '(': case '<': case '>': case ',': case ';': case ':':
      return true;
    default:
      return false;
  }
}

// Just past the quoted string that opens at t[p], or npos when it is never
// closed.
size_t QuotedEnd(std::string_view t, size_t p) {
  for (size_t i = p + 1; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return npos;
}

// Just past the comment that opens at t[p] (comments nest), or npos when it
// is never closed.
size_t CommentEnd(std::string_view t, size_t p) {
  int depth = 0;
  for (size_t i = p; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '(') ++depth;
    else if (t[i] == ')' && --depth == 0) return i + 1;
  }
  return npos;
}

// The ">" that closes the angle brackets opened at t[p] (a quoted string
// may hold one); when there is none, the end of the item: the next "," or
// ";" or the end of the text.
size_t AngleEnd(std::string_view t, size_t p) {
  size_t itemEnd = npos;
  for (size_t i = p + 1; i < t.size(); ++i) {
    if (t[i] == '"') {
      const size_t q = QuotedEnd(t, i);
      if (q != npos) i = q - 1;
    } else if (t[i] == '>') {
      return i;
    } else if (itemEnd == npos && (t[i] == ',' || t[i] == ';')) {
      itemEnd = i;
    }
  }
  return itemEnd != npos ? itemEnd : t.size();
}

// The text of a comment or a quoted string without its delimiters, its
// escapes undone.
std::string Unescaped(std::string_view inner) {
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

std::string CollapseBlanks(std::string_view s) {
  // Most texts have nothing to collapse: single blanks between words.
  bool plain = s.empty() || (s.front() != ' ' && s.back() != ' ');
  for (size_t i = 0; plain && i < s.size(); ++i)
    plain = s[i] == ' ' ? s[i + 1] != ' ' : !IsBlank(s[i]);
  if (plain) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool blank = false;
  for (char c : s) {
    if (IsBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The obsolete source route ("@a.org, @b.org:") that starts at t[p]: just
// past its ":", or npos when no route starts there. `route` receives
// "@a.org,@b.org".
size_t RouteEnd(std::string_view t, size_t p, std::string& route) {
  std::string found;
  size_t i = p;
  for (;;) {
    if (i >= t.size() || t[i] != '@') return npos;
    size_t e = i + 1;
    while (e < t.size() && !IsBlank(t[e]) && t[e] != ',' && t[e] != ':' && t[e] != ';' && t[e] != '<' &&
           t[e] != '>' && t[e] != '"' && t[e] != '(' && t[e] != '@')
      ++e;
    if (e == i + 1) return npos;
    if (!found.empty()) found += ',';
    found.append(t.substr(i, e - i));
    while (e < t.size() && IsBlank(t[e])) ++e;
    if (e < t.size() && t[e] == ':') {
      route = found;
      return e + 1;
    }
    if (e >= t.size() || t[e] != ',') return npos;
    ++e;
    while (e < t.size() && IsBlank(t[e])) ++e;
    i = e;
  }
}

// One word of an item outside its angle brackets: atoms and quoted strings
// that touch, as written and as shown (quotes and escapes undone).
struct Word {
  std::string raw;
  std::string shown;
  bool quoted = false;  // raw is one quoted string and nothing else
};

// What one item of a list holds.
struct Item {
  std::vector<Word> words;
  std::string comment;  // the last comment, blanks collapsed
  bool hasAngle = false;
  std::string_view angle;  // what the first angle brackets enclose (in the text read)
  std::string route;  // a source route written without angle brackets
  char end = 0;       // what ended the item: ',', ';', ':' or 0 at the end of the text
};

// Reads the item that starts at t[p]; returns the position after the
// character that ended it.
size_t ReadItem(std::string_view t, size_t p, Item& item) {
  bool apart = true;  // a blank or a comment stands before the next piece
  auto piece = [&](std::string_view raw, std::string_view shown, bool quoted) {
    if (apart || item.words.empty()) {
      item.words.push_back(Word{std::string(raw), std::string(shown), quoted});
    } else {
      Word& w = item.words.back();
      w.raw.append(raw);
      w.shown.append(shown);
      w.quoted = false;
    }
    apart = false;
  };
  item.words.reserve(4);
  while (p < t.size() && IsBlank(t[p])) ++p;
  if (p < t.size() && t[p] == '@') {
    const size_t e = RouteEnd(t, p, item.route);
    if (e != npos) p = e;
  }
  while (p < t.size()) {
    const char c = t[p];
    if (IsBlank(c) || c == '>') {
      apart = true;
      ++p;
      continue;
    }
    if (c == '"') {
      const size_t e = QuotedEnd(t, p);
      if (e != npos) {
        piece(t.substr(p, e - p), Unescaped(t.substr(p + 1, e - p - 2)), true);
        p = e;
        continue;
      }
    } else if (c == '(') {
      const size_t e = CommentEnd(t, p);
      if (e != npos) {
        item.comment = CollapseBlanks(Unescaped(t.substr(p + 1, e - p - 2)));
        apart = true;
        p = e;
        continue;
      }
    } else if (c == '<') {
      const size_t e = AngleEnd(t, p);
      if (!item.hasAngle) {
        item.hasAngle = true;
        item.angle = t.substr(p + 1, e - p - 1);
      }
      apart = true;
      p = e < t.size() && t[e] == '>' ? e + 1 : e;
      continue;
    } else if (c == ',' || c == ';' || (c == ':' && !item.hasAngle)) {
      item.end = c;
      return p + 1;
    }
    // A run of ordinary characters is one piece: what ends it is looked at
    // above (a ":" inside angle brackets' item too, and taken as a piece).
    size_t e = p + 1;
    while (e < t.size() && !EndsRun(t[e])) ++e;
    piece(t.substr(p, e - p), t.substr(p, e - p), false);
    p = e;
  }
  return p;
}

// Whether `text` holds no blank, quote or comment: WithoutBlanks keeps it as
// it is.
bool HoldsNoBlanks(std::string_view text) {
  for (char c : text)
    if (IsBlank(c) || c == '"' || c == '(') return false;
  return true;
}

// `text` without blanks and comments outside quoted strings.
std::string WithoutBlanks(std::string_view text) {
  if (HoldsNoBlanks(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t e = QuotedEnd(text, i);
      if (e != npos) {
        out.append(text.substr(i, e - i));
        i = e - 1;
        continue;
      }
    } else if (c == '(') {
      const size_t e = CommentEnd(text, i);
      if (e != npos) {
        i = e - 1;
        continue;
      }
    }
    if (!IsBlank(c)) out += c;
  }
  return out;
}

// The first "@" of `spec` outside quoted strings, or npos.
size_t AtOutsideQuotes(std::string_view spec) {
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == '"') {
      const size_t e = QuotedEnd(spec, i);
      if (e != npos) i = e - 1;
    } else if (spec[i] == '@') {
      return i;
    }
  }
  return npos;
}

// Splits an addr-spec written without blanks or comments ("o'brien@x.org",
// "'me@x.org'", "\"a b\"@x.org") into `a`; false when it holds no "@".
bool SplitSpec(std::string_view spec, ListedAddress& a) {
  const size_t at = AtOutsideQuotes(spec);
  if (at == npos) return false;
  // A single quote before the address opens it ('me@x.org'); one inside
  // the word is a letter of the local part (o'brien@x.org).
  std::string_view local = spec.substr(0, at);
  while (!local.empty() && local.front() == '\'') local.remove_prefix(1);
  // No domain holds a quote or a comma: 'me@x.org' must not give
  // "x.org'". A second "@" stays in it ("a@b@c" is no address of b's).
  std::string_view domain = spec.substr(at + 1);
  size_t end = 0;
  while (end < domain.size() && domain[end] != '\'' && domain[end] != '"' && domain[end] != ',') ++end;
  domain = domain.substr(0, end);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  a.local = std::string(local);
  a.domain = std::string(domain);
  a.hasAt = true;
  return true;
}

// The address in angle brackets: an optional source route, then an
// addr-spec; blanks and comments inside are passed over.
void ReadAngle(std::string_view angle, ListedAddress& a) {
  // Most addresses hold nothing to take out, and are read where they stand.
  std::string without;
  std::string_view spec = angle;
  if (!HoldsNoBlanks(angle)) spec = without = WithoutBlanks(angle);
  // The route ends at the first ":" outside quotes.
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == '"') {
      const size_t e = QuotedEnd(spec, i);
      if (e != npos) i = e - 1;
    } else if (spec[i] == ':') {
      a.route = std::string(spec.substr(0, i));
      spec.remove_prefix(i + 1);
      break;
    }
  }
  if (SplitSpec(spec, a)) return;
  while (!spec.empty() && (spec.front() == '\'' || spec.front() == '"')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '\'' || spec.back() == '"')) spec.remove_suffix(1);
  a.local = std::string(spec);
}

// The address of an item without angle brackets: the first run of words
// that holds an "@" outside quotes, where words that a "." or an "@" joins
// across blanks are one (the obsolete "john . smith @ x.org"); a lone
// quoted string that holds an address ("\"pat@x.org\"") is that address.
// Without an "@" the words as they stand.
void ReadBare(const std::vector<Word>& words, ListedAddress& a) {
  std::vector<std::string> joined;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i].raw;
    const bool glued = !joined.empty() && (joined.back().back() == '.' || joined.back().back() == '@' ||
                                           w.front() == '.' || w.front() == '@');
    if (glued) joined.back() += w;
    else joined.push_back(w);
  }
  for (const std::string& j : joined)
    if (SplitSpec(j, a)) return;
  if (words.size() == 1 && words[0].quoted) {
    std::string inner = words[0].shown;
    if (SplitSpec(WithoutBlanks(inner), a)) return;
  }
  std::string text;
  for (const Word& w : words) text += (text.empty() ? "" : " ") + w.raw;
  size_t b = 0;
  while (b < text.size() && (text[b] == '.' || text[b] == '"' || text[b] == '\'')) ++b;
  size_t e = text.size();
  while (e > b && (text[e - 1] == '"' || text[e - 1] == '\'')) --e;
  a.local = text.substr(b, e - b);
}

std::string Phrase(const std::vector<Word>& words) {
  // Words that hold no blank and are not empty (every atom) join with one
  // blank as they are.
  bool plain = true;
  size_t size = 0;
  for (const Word& w : words) {
    plain = plain && !w.shown.empty() && std::none_of(w.shown.begin(), w.shown.end(), IsBlank);
    size += w.shown.size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (const Word& w : words) {
    if (!out.empty()) out += ' ';
    out += w.shown;
  }
  return plain ? out : CollapseBlanks(out);
}

}  // namespace

std::vector<ListedAddress> ReadAddressList(std::string_view text) {
  std::vector<ListedAddress> out;
  bool inGroup = false;
  size_t p = 0;
  while (p < text.size()) {
    Item item;
    p = ReadItem(text, p, item);
    if (item.end == ':') {
      ListedAddress g;
      g.kind = ListedAddress::GroupStart;
      g.name = Phrase(item.words);
      out.push_back(std::move(g));
      inGroup = true;
      continue;
    }
    // Read in place, and taken back when it names nothing.
    ListedAddress& a = out.emplace_back();
    a.route = std::move(item.route);
    if (item.hasAngle) {
      ReadAngle(item.angle, a);
      a.name = Phrase(item.words);
      if (a.name.empty()) a.name = std::move(item.comment);
    } else if (!item.words.empty()) {
      ReadBare(item.words, a);
      a.name = std::move(item.comment);
    }
    if (!a.hasAt && a.local.empty()) out.pop_back();
    if (item.end == ';' && inGroup) {
      ListedAddress e;
      e.kind = ListedAddress::GroupEnd;
      out.push_back(std::move(e));
      inGroup = false;
    }
  }
  if (inGroup) {
    ListedAddress e;
    e.kind = ListedAddress::GroupEnd;
    out.push_back(std::move(e));
  }
  return out;
}

bool FirstListedAddress(std::string_view text, ListedAddress& first) {
  for (ListedAddress& a : ReadAddressList(text))
    if (a.kind == ListedAddress::Mailbox) {
      first = std::move(a);
      return true;
    }
  return false;
}

size_t FieldNameEnd(std::string_view line) {
  size_t p = 0;
  while (p < line.size() && IsBlank(line[p])) ++p;
  const size_t begin = p;
  while (p < line.size() && static_cast<unsigned char>(line[p]) > ' ' && line[p] != 0x7f &&
         std::string_view(":\"'()<>[]@,;\\").find(line[p]) == npos)
    ++p;
  if (p == begin) return npos;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  return p < line.size() && line[p] == ':' ? p : npos;
}

size_t ListSeparatorAt(std::string_view text, std::string_view separators, bool bracketsHold) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (separators.find(c) != npos) return i;
    if (c == '"' || c == '(') {
      const size_t e = c == '"' ? QuotedEnd(text, i) : CommentEnd(text, i);
      if (e != npos) i = e - 1;
    } else if (c == '<' && bracketsHold) {
      // Brackets never closed end with their item: the separator after
      // them still counts.
      const size_t e = AngleEnd(text, i);
      i = e < text.size() && text[e] == '>' ? e : e - 1;
    }
  }
  return npos;
}
