// Placeholders of the page templates and the escaping of what goes into
// them. A value's escaping depends on where the placeholder stands: in an
// href, src or action attribute the value becomes part of a request path
// whose form entries are split at "&", "+" and blanks, so it is
// percent-encoded before the HTML escaping that every value gets.
#include <cstdio>

#include "common/ascii.h"
#include "common/schedule.h"
#include "control/web_page.h"

namespace {

constexpr size_t kMaxRows = 63999;

// Whether position `at` of `line` lies inside the value of a URL attribute.
bool InUrlAttribute(std::string_view line, size_t at) {
  std::string lower = AsciiLowerCopy(line.substr(0, at));
  size_t best = std::string::npos;
  for (const char* a : {"href=\"", "src=\"", "action=\""}) {
    size_t p = lower.rfind(a);
    if (p != std::string::npos && (best == std::string::npos || p > best)) best = p + std::char_traits<char>::length(a);
  }
  return best != std::string::npos && lower.find('"', best) == std::string::npos;
}

// Finds "%%name%%" from `from` without regard to case; npos when absent.
size_t FindPlaceholder(std::string_view text, std::string_view name, size_t from, size_t* length) {
  std::string needle = "%%" + std::string(name) + "%%";
  *length = needle.size();
  return AsciiFindNoCase(text, needle, from);
}

// A value HTML-escaped, its "%" written as a character reference: the
// fills after this one look for placeholders in the same line, and a value
// (a Subject, a record's name, a form field) must never become one. The
// browser shows the "%" all the same. (Percent-encoding cannot make "%%":
// every "%" it writes is followed by two hex digits.)
std::string InertHtml(std::string_view value) {
  std::string escaped = HtmlEscape(value), out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '%') out += "&#37;";
    else out += c;
  }
  return out;
}

template <class ValueFor>
bool ReplaceEach(std::string& text, std::string_view name, ValueFor valueFor) {
  bool any = false;
  size_t from = 0, length = 0;
  for (size_t at; (at = FindPlaceholder(text, name, from, &length)) != std::string::npos;) {
    std::string value = valueFor(text, at);
    text.replace(at, length, value);
    from = at + value.size();
    any = true;
  }
  if (text.size() > kMaxRows) text.resize(kMaxRows);
  return any;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~/@:,").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

long FormNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > 214748364) break;  // stays inside the 32-bit fields it goes to
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool HasPlaceholder(std::string_view text, std::string_view name) {
  size_t length = 0;
  if (!name.empty() && name.back() == '_') return AsciiFindNoCase(text, "%%" + std::string(name)) != std::string::npos;
  return FindPlaceholder(text, name, 0, &length) != std::string::npos;
}

bool ReplaceTemplatePlaceholder(std::string& text, std::string_view name, std::string_view value) {
  return ReplaceEach(text, name, [&](const std::string&, size_t) { return std::string(value); });
}

bool SetTextPlaceholder(std::string& text, std::string_view name, std::string_view value) {
  return ReplaceEach(text, name, [&](const std::string& line, size_t at) {
    return InUrlAttribute(line, at) ? HtmlEscape(UrlEncode(value)) : InertHtml(value);
  });
}

bool SetCheckedPlaceholder(std::string& text, std::string_view name, bool on) {
  return ReplaceTemplatePlaceholder(text, name, on ? "checked" : "");
}

bool SetSelectedPlaceholder(std::string& text, std::string_view name, bool on) {
  return ReplaceTemplatePlaceholder(text, name, on ? "selected" : "");
}

bool SetNumberPlaceholder(std::string& text, std::string_view name, long value) {
  return ReplaceTemplatePlaceholder(text, name, std::to_string(value));
}

bool ExpandOptionRows(std::string& line, std::string_view name, std::string_view list, char separator,
                      std::string_view selectName, std::string_view current) {
  if (!HasPlaceholder(line, name)) return false;
  std::string rows;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    std::string row = line;
    SetTextPlaceholder(row, name, item);
    SetSelectedPlaceholder(row, selectName, AsciiEqualNoCase(item, current));
    if (rows.size() + row.size() > kMaxRows) break;
    rows += row;
  }
  line = rows;
  return true;
}

bool ExpandScheduleRows(std::string& line, std::string_view name, std::string_view valueName, std::string_view list) {
  if (!HasPlaceholder(line, name)) return false;
  std::string rows;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string item(list.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    SCHEDULESTRUCT s;
    ParseSchedule(s, item.c_str());
    std::string description;
    DescribeSchedule(s.periodic, s.from, s.to, s.interval, s.days, s.limit, description, "", 0);
    std::string row = line;
    SetTextPlaceholder(row, name, description);
    SetTextPlaceholder(row, valueName, item);
    if (rows.size() + row.size() > kMaxRows) break;
    rows += row;
  }
  line = rows;
  return true;
}
