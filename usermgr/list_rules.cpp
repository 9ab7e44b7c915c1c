/*
 * Turns the mailing-list pane's stored values into what its controls show and back again, and
 * reads members out of a text file. The flag and permission conversions work in pairs over the
 * tables in the header, so a bit and its box or row are matched in one place for both directions.
 * For an import, the caller runs NextImportLine until it returns false and hands each line to
 * ParseImportLine. The functions keep no state between calls; the read position belongs to the
 * caller.
 */
#include "usermgr/list_rules.h"

#include <algorithm>
#include <limits>

#include "usermgr/record_rules.h"

namespace usermgr {

bool WantsProposedName(const std::string& box) { return box.empty() || box[0] == '.' || box[0] == '_'; }

std::string ProposedListFile(const std::string& configPath, const std::string& alias, const std::string& domain,
                             const char* extension) {
  std::string d = domain;
  // Only the domain's dots are replaced, the alias keeps its own: "my.news" in "a.b" gives
  // "my.news_a_b.mls".
  std::replace(d.begin(), d.end(), '.', '_');
  return configPath + "/" + alias + "_" + d + "." + extension;
}

std::string DefaultListFile(const std::string& configPath, const std::string& alias, const char* extension) {
  return configPath + "/" + alias + "." + extension;
}

std::string PathLastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ListFlagBoxChecked(const LISTSTRUCT& list, const ListFlagBox& box) {
  if ((list.Flags & box.bit) == 0) return false;
  if (box.bit == ListFlagMaxSize) return list.MaxSize > 0;
  if (box.bit == ListFlagMaxRecip) return list.MaxRecip > 0;
  return true;
}

int ToFieldRow(int32_t flags) {
  if (flags & ListFlagToList) return 2;
  return (flags & ListFlagToAll) ? 1 : 0;
}

int ReplyToRow(int32_t flags) {
  if (flags & ListFlagReplyToList) return 2;
  return (flags & ListFlagReplyToOwner) ? 1 : 0;
}

int32_t ToFieldBits(int row) {
  switch (row) {
    case 1: return ListFlagToAll;
    case 2: return ListFlagToList;
    default: return 0;
  }
}

int32_t ReplyToBits(int row) {
  switch (row) {
    case 1: return ListFlagReplyToOwner;
    case 2: return ListFlagReplyToList;
    default: return 0;
  }
}

int32_t ListFlagsFrom(const std::vector<int>& checkedBoxes, int toRow, int replyToRow) {
  // Built up from the two choices alone rather than from the stored Flags, which is why a bit
  // without a control does not survive. An id that is not in the table adds nothing.
  int32_t flags = ToFieldBits(toRow) | ReplyToBits(replyToRow);
  for (int id : checkedBoxes)
    for (const ListFlagBox& box : kListFlagBoxes)
      if (box.controlId == id) flags |= box.bit;
  return flags;
}

int32_t LeadingNumber(const std::string& text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Checked after every digit, so the value is at most 2147483647 before the next multiplication
    // and the 64-bit sum cannot overflow. "99999999999" stops here at its tenth digit.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

bool IsValidListAlias(const std::string& alias) {
  return !alias.empty() && alias.size() <= 127 && alias.find_first_of(" @") == std::string::npos;
}

std::string ListHeading(const LISTSTRUCT& list) {
  std::string alias = FieldText(list.Alias), domain = FieldText(list.Domain), name = FieldText(list.Name);
  if (alias.empty()) return "";
  return name.empty() ? "  " + alias + "@" + domain : "  " + name + ", " + alias + "@" + domain;
}

std::vector<int> PermStatesOf(int32_t word) {
  std::vector<int> states;
  // The position in the result is the position in kListPermRows; PermWordOf relies on the same
  // order to find the bit again.
  for (const ListPermRow& row : kListPermRows) states.push_back((word & row.bit) ? 1 : 0);
  return states;
}

int32_t PermWordOf(const std::vector<int>& states) {
  int32_t word = 0;
  for (size_t i = 0; i < states.size() && i < std::size(kListPermRows); ++i)
    if (states[i] != 0) word |= kListPermRows[i].bit;
  return word;
}

bool NextImportLine(std::string_view data, size_t& pos, std::string_view& line) {
  if (pos >= data.size()) return false;
  // The search for the line end sees at most kImportBlock bytes, however much data follows.
  std::string_view block = data.substr(pos, kImportBlock);
  size_t lf = block.find('\n');
  // A last line without LF ends up here too, and keeps a CR at its end, since only a CR before an
  // LF is dropped.
  if (lf == std::string_view::npos) {
    // No line end within a block: the block is a line of its own, so an
    // endless line cannot swallow the file.
    line = block;
    pos += block.size();
    return true;
  }
  line = block.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos += lf + 1;
  return true;
}

std::optional<ImportedMember> ParseImportLine(std::string_view line, const MemberImportOptions& options) {
  // A delimiter of '\0' means none, so it is tested first; otherwise NUL bytes in the text would
  // be skipped as delimiters.
  auto skippable = [&](char c) { return c == ' ' || (options.delimiter != '\0' && c == options.delimiter); };
  auto skipLeading = [&](std::string_view s) {
    while (!s.empty() && skippable(s.front())) s.remove_prefix(1);
    return s;
  };
  auto finish = [&](std::string_view s) {
    std::string out(s);
    while (!out.empty() && skippable(out.back())) out.pop_back();
    return out;
  };

  line = skipLeading(line);
  std::string_view first = line, second;
  size_t sep = line.find(options.separator);
  if (sep != std::string_view::npos) {
    first = line.substr(0, sep);
    second = skipLeading(line.substr(sep + 1));
  }
  ImportedMember m;
  // The columns are only swapped here, after the split, so both orders follow the same trimming
  // rules.
  m.address = finish(options.nameFirst ? second : first);
  m.name = finish(options.nameFirst ? first : second);
  if (m.address.empty() || m.address.find('@') == std::string::npos) return std::nullopt;
  return m;
}

}  // namespace usermgr
