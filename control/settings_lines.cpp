/*
 * Merges a '|'-separated line by field position: the line last seen shows which sent fields are
 * edits, and the stored line supplies the rest.
 */
#include "control/settings_lines.h"

#include <vector>

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  line = SettingsLineText(line);
  std::vector<std::string_view> fields;
  for (;;) {
    // When no bar is left, npos as the length takes the whole remainder, so the last field is kept
    // and an empty line still gives one empty field.
    size_t bar = line.find('|');
    fields.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return fields;
    line.remove_prefix(bar + 1);
  }
}

// A field as the parsers read it: blanks before it do not count.
std::string_view Value(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  return field;
}

}  // namespace

std::string_view SettingsLineText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

std::string MergeSettingsLine(std::string_view seen, std::string_view sent, std::string_view current) {
  const std::vector<std::string_view> before = Fields(seen), mine = Fields(sent), now = Fields(current);
  std::string line;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (i > 0) line += '|';
    // With seen "a|b|c", sent "a| x|c" and current "d|b|e", only the second field is an edit, and
    // the result is "d| x|e".
    const bool unchanged = i < before.size() && i < now.size() && Value(mine[i]) == Value(before[i]);
    line += unchanged ? now[i] : mine[i];
  }
  return line;
}
