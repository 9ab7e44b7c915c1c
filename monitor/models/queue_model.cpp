/*
 * Turns a folder of message files into table rows and carries out the few file operations the view
 * offers. A pass runs MakeMessageScanRequest, ScanMessageFolder and ApplyMessageScan in that
 * order; the request and the scan are plain copies, so the middle step needs no access to the
 * table. File names carry much of the state (priority, attempts, hold), which is why the name
 * helpers at the top serve the scan, the rename and the delete alike. Names are compared without
 * regard to case throughout.
 */
#include "monitor/models/queue_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/ascii.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"

namespace monitor {
namespace {

constexpr size_t kEnvelopeBytes = 1024;

std::string Cut(std::string_view text) { return std::string(text.substr(0, kMessageTextMax)); }

std::string_view SkipSpaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// A name without a dot comes back whole, because find then gives npos and substr takes everything.
std::string BaseName(const std::string& fileName) { return fileName.substr(0, fileName.find('.')); }

// Starts at the first dot and includes it, so "a.b.ou+" gives ".b.ou+", which matches none of the
// queue extensions.
std::string Extension(const std::string& fileName) {
  const size_t dot = fileName.find('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Format(const char* format, long long value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

std::string MessageItem::CellText(int column) const {
  switch (column) {
    case 1:
      return From;
    case 2:
      return To;
    case 3:
      return Format("%lld Bytes", static_cast<long long>(Size));
    case 4:
      return Date;
    case 5:
      return PriorityText(Priority);
    case 6:
      return Format("%lld", Retries);
    // Column 0 has no text here: it is the row's label, which ApplyMessageScan hands to the table
    // on insert.
    default:
      return {};
  }
}

std::vector<ListColumn> MailboxColumns(bool queueMode) {
  std::vector<ListColumn> columns = {
      {"Message-Id", 120, false, 0, true}, {"From", 150, false, 3}, {"To", 150, false, 7},
      {"Size", 60, true, 11, true},  {"Date", 90, false, 13, true},
  };
  if (queueMode) {
    columns.push_back({"Priority", 50, false, 16});
    columns.push_back({"Retries", 45, true, 18});
  }
  return columns;
}

const char* PriorityText(int priority) {
  if (priority == kPriorityHigh) return "High";
  if (priority == kPriorityLow) return "Low";
  return "Normal";
}

MessageFileName ParseMessageFileName(const std::string& fileName, bool queueMode) {
  MessageFileName out;
  out.label = BaseName(fileName);
  if (!queueMode) return out;
  const std::string ext = Extension(fileName);
  if (AsciiEqualNoCase(ext, ".ou+")) out.priority = kPriorityHigh;
  if (AsciiEqualNoCase(ext, ".ou-")) out.priority = kPriorityLow;
  // "2612150102030A1F.ou+" has the counter "1F", which reads as 1 * 16 + 15 = 31, and leaves the
  // label "2612150102030A".
  if (out.label.size() > 2) {
    const std::string counter = out.label.substr(out.label.size() - 2);
    // Read as far as the characters are hexadecimal digits.
    for (char c : counter) {
      const int d = HexDigit(c);
      // Stops at the first other character: "1z" counts 1 and "zz" counts 0. Both characters still
      // leave the label below.
      if (d < 0) break;
      out.retries = out.retries * 16 + d;
    }
    out.label.resize(out.label.size() - 2);
  }
  return out;
}

bool IsLocked(const std::string& fileName, bool queueMode) {
  return queueMode && AsciiEqualNoCase(Extension(fileName), ".ou$");
}

bool ParseEnvelope(std::string_view head, bool queueMode, std::string& from, std::string& to) {
  from = "<>";
  to = "<>";
  // The NUL cut comes first, so nothing behind a NUL byte can be taken for a header line.
  head = head.substr(0, head.find('\0'));
  head = head.substr(0, head.find("\r\n\r\n"));
  if (queueMode) {
    const size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    if (!AsciiStartsWithNoCase(line, "To:")) return false;
    std::string_view rest = SkipSpaces(line.substr(3));
    const size_t bar = rest.find('|');
    if (bar != std::string_view::npos) rest = rest.substr(bar + 1);
    // Set before the From line is looked at, so a false result can still leave the recipient in
    // `to`.
    to = Cut(rest);
    if (eol == std::string_view::npos) return false;
    // Skips a whole run of line end characters, so a stray "\r" between the two lines does no
    // harm. A plain "\r\n\r\n" never gets here, as the text was cut there above.
    size_t next = eol;
    while (next < head.size() && (head[next] == '\r' || head[next] == '\n')) ++next;
    line = head.substr(next);
    line = line.substr(0, line.find("\r\n"));
    if (!AsciiStartsWithNoCase(line, "From:")) return false;
    from = Cut(SkipSpaces(line.substr(5)));
    return true;
  }
  size_t pos = 0;
  while (pos < head.size()) {
    while (pos < head.size() && (head[pos] == '\r' || head[pos] == '\n')) ++pos;
    if (pos >= head.size()) break;
    size_t end = head.find('\r', pos);
    if (end == std::string_view::npos) end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    // The prefix must stand at the start of the line, so "Reply-To:" does not match. A later match
    // overwrites an earlier one.
    if (AsciiStartsWithNoCase(line, "To:")) to = Cut(SkipSpaces(line.substr(3)));
    if (AsciiStartsWithNoCase(line, "From:")) from = Cut(SkipSpaces(line.substr(5)));
    pos = end;
  }
  return true;
}

bool ReadEnvelope(const std::string& path, bool queueMode, std::string& from, std::string& to) {
  from = "<>";
  to = "<>";
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (!fd) return false;
  std::string head;
  // An empty file counts as unread, and the "<>" set above stays in both texts.
  if (!platform::ReadUpTo(fd.get(), head, kEnvelopeBytes) || head.empty()) return false;
  return ParseEnvelope(head, queueMode, from, to);
}

std::string FormatFileDate(int64_t mtime) {
  const platform::LocalTime t = platform::ToLocalTime(mtime);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d  %02d:%02d", t.day, t.month, t.year % 100, t.hour,
                t.minute);
  return buf;
}

MessageScanRequest MakeMessageScanRequest(const ListTable& table, const std::string& directory,
                                          bool queueMode) {
  MessageScanRequest request;
  request.directory = directory;
  request.queueMode = queueMode;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto* item = dynamic_cast<const MessageItem*>(table.item(i));
    // "<>" is not empty, so a row whose envelope gave nothing counts as known and is not read at
    // each pass. Only a row with a truly empty text is asked for again.
    if (item != nullptr && !item->From.empty() && !item->To.empty())
      request.knownFiles.insert(AsciiLowerCopy(item->FileName));
  }
  return request;
}

MessageScan ScanMessageFolder(const MessageScanRequest& request, const std::function<bool()>& stop) {
  MessageScan scan;
  const char* pattern = request.queueMode ? "*.ou*" : "*.i*";
  for (const std::string& name : platform::ListDir(request.directory, pattern)) {
    // Returns with complete still false, which makes ApplyMessageScan ignore the files gathered so
    // far.
    if (stop && stop()) return scan;
    if (name.empty() || name[0] == '.') continue;  // hidden: a writer's part file
    struct stat st;
    const std::string path = platform::JoinPath(request.directory, name);
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // gone meanwhile
    FoundMessage found;
    found.fileName = name;
    found.name = ParseMessageFileName(name, request.queueMode);
    found.size = st.st_size;
    found.date = FormatFileDate(st.st_mtime);
    found.locked = IsLocked(name, request.queueMode);
    if (!request.knownFiles.count(AsciiLowerCopy(name))) {
      ReadEnvelope(path, request.queueMode, found.from, found.to);
      // Set even when ReadEnvelope fails: from and to then hold "<>", which is a usable result.
      // For known files it stays false and both texts stay empty.
      found.envelopeRead = true;
    }
    scan.files.push_back(std::move(found));
  }
  // Asked once more, so a stop that arrives during the last file also leaves the scan incomplete.
  if (stop && stop()) return scan;
  scan.complete = true;
  return scan;
}

bool ApplyMessageScan(ListTable& table, const MessageScan& scan) {
  if (!scan.complete) return false;
  bool changed = false;
  std::unordered_set<std::string> present;
  for (const FoundMessage& f : scan.files) present.insert(AsciiLowerCopy(f.fileName));
  // Walks backwards, so a removal does not shift the rows still to be visited.
  for (size_t i = table.size(); i-- > 0;) {
    const auto* item = dynamic_cast<const MessageItem*>(table.item(i));
    // Compares the full file name, not the label, and must run before the label match below. When
    // "26121501020300.out" becomes "26121501020301.out" the label stays "261215010203"; with the
    // old row still there, the new file would match it and never get its own row.
    if (item != nullptr && !present.count(AsciiLowerCopy(item->FileName))) {
      table.Remove(i);
      changed = true;
    }
  }
  for (const FoundMessage& f : scan.files) {
    const int image = f.locked ? kImageHeldMessage : kImageMessage;
    bool matched = false;
    // Does not stop at the first hit, so rows sharing a label are all updated.
    for (size_t i = 0; i < table.size(); ++i) {
      if (!AsciiEqualNoCase(table.row(i).label, f.name.label)) continue;
      matched = true;
      auto* item = dynamic_cast<MessageItem*>(table.item(i));
      if (item == nullptr) continue;
      bool rowChanged = false;
      // The envelopeRead test keeps the empty texts of an unread file from counting as a change.
      if ((item->From.empty() || item->To.empty()) && f.envelopeRead) {
        item->From = f.from;
        item->To = f.to;
        rowChanged = true;
      }
      if (item->Retries != f.name.retries) {
        item->Retries = f.name.retries;
        rowChanged = true;
      }
      if (rowChanged) table.Changed(i);
      if (table.row(i).image != image) {
        table.SetImage(i, image);
        rowChanged = true;
      }
      changed = changed || rowChanged;
    }
    if (matched) continue;
    auto item = std::make_unique<MessageItem>();
    item->From = f.from;
    item->To = f.to;
    item->Date = f.date;
    item->FileName = f.fileName;
    item->Size = f.size;
    item->Priority = f.name.priority;
    item->Retries = f.name.retries;
    table.Insert(f.name.label, image, std::move(item));
    changed = true;
  }
  return changed;
}

int TListComparator::Compare(const ListItem* a, const ListItem* b) const {
  const auto* x = dynamic_cast<const MessageItem*>(a);
  const auto* y = dynamic_cast<const MessageItem*>(b);
  // Null or a row of another type compares as equal, which leaves such rows without an order of
  // their own.
  if (x == nullptr || y == nullptr) return 0;
  switch (Column) {
    case 0:
      return AsciiCompareNoCase(x->FileName, y->FileName);
    case 1:
      return AsciiCompareNoCase(x->From, y->From);
    case 2:
      return AsciiCompareNoCase(x->To, y->To);
    case 3:
      return CompareNumbers(x->Size, y->Size);
    case 4:
      // The date column groups by priority value first (Normal 0, High 1, Low 2) and orders by
      // date text only within a group. That text starts with the day, so "31.01.26" comes after
      // "01.12.26".
      if (x->Priority != y->Priority) return CompareNumbers(x->Priority, y->Priority);
      return AsciiCompareNoCase(x->Date, y->Date);
    case 5:
      return CompareNumbers(x->Priority, y->Priority);
    case 6:
      return CompareNumbers(x->Retries, y->Retries);
    default:
      return 0;
  }
}

bool SetMessagePriority(const std::string& directory, const std::string& fileName, int priority) {
  // Passes true for queue mode, since priorities exist only there.
  if (IsLocked(fileName, true)) return false;
  const char* ext = priority == kPriorityHigh ? ".ou+" : (priority == kPriorityLow ? ".ou-" : ".out");
  const std::string oldPath = platform::JoinPath(directory, fileName);
  const size_t dot = oldPath.rfind('.');
  const size_t slash = oldPath.rfind('/');
  // Cuts at the last dot, but only when it lies behind the last slash; otherwise a dot in a folder
  // name would cut the path in the middle.
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? oldPath.substr(0, dot) : oldPath;
  const std::string newPath = stem + ext;
  // The same name in another case counts as already set, so ".OU+" is not renamed to ".ou+".
  if (AsciiEqualNoCase(oldPath, newPath)) return false;
  // Never over another file: a name taken meanwhile keeps both files.
  return platform::RenameNoReplace(oldPath, newPath);
}

bool DeleteMessageFile(const std::string& directory, const std::string& fileName, bool queueMode) {
  if (IsLocked(fileName, queueMode)) return false;
  // A file that is already gone makes unlink fail and gives false.
  return unlink(platform::JoinPath(directory, fileName).c_str()) == 0;
}

std::string MessageViewTitle(const std::string& fileName) {
  const std::string base = BaseName(fileName);
  return base.size() > 2 ? base.substr(0, base.size() - 2) : base;
}

}  // namespace monitor
