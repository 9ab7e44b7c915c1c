#include "mailproc/header_fields.h"

#include "common/scramble.h"
#include "mailproc/mailio_internal.h"

using namespace mailproc_internal;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsContinuation(const std::string& line) { return !line.empty() && IsBlank(line[0]); }

// Calls `each(line)` for each line of the header (its line end taken off)
// until it returns false, the empty line that ends the header, or the end
// of the file; returns what ForEachHeaderField returns.
template <class Each>
int64_t ForEachHeaderLine(int file, bool scrambled, Each each) {
  const int64_t base = scrambled ? 1 : 0;
  std::string buf, more;
  size_t at = 0;
  int64_t bufStart = 0;  // offset of buf[0] in the text
  int64_t readAt = 0;
  bool eof = false;
  while (true) {
    size_t nl = buf.find('\n', at);
    if (nl == std::string::npos) {
      if (eof) {
        if (at < buf.size()) {
          std::string last = buf.substr(at);
          if (!last.empty() && last.back() == '\r') last.pop_back();
          if (!last.empty()) each(last);
        }
        return -1;
      }
      if (!SeekTo(file, base + readAt) || !ReadUpTo(file, more, 16384)) return kHeaderUnread;
      if (more.empty()) {
        eof = true;
        continue;
      }
      if (scrambled)
        for (char& c : more) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
      readAt += static_cast<int64_t>(more.size());
      buf.erase(0, at);
      bufStart += static_cast<int64_t>(at);
      at = 0;
      buf += more;
      continue;
    }
    std::string line = buf.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = nl + 1;
    if (line.empty()) return bufStart + static_cast<int64_t>(at);
    if (!each(line)) return -1;
  }
}

// The colon that ends the name of a field's first line (npos when the
// line is none).
size_t NameEnd(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] != ':') {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c >= 0x7f) break;
    ++i;
  }
  if (i == 0) return std::string::npos;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == ':' ? i : std::string::npos;
}

}  // namespace

bool IsHeaderFieldLine(const std::string& line) { return NameEnd(line) != std::string::npos; }

std::string HeaderFieldName(const std::string& line) {
  const size_t colon = NameEnd(line);
  if (colon == std::string::npos) return std::string();
  size_t end = colon;
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

std::string HeaderFieldWord(const std::string& value) {
  std::string word;
  int depth = 0;
  for (char c : value) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth > 0) continue;
    else if (c == ';') break;
    else if (!IsBlank(c) && c != '\r' && c != '\n') word += c;
  }
  return word;
}

int64_t ForEachHeaderField(int file, bool scrambled, const std::function<bool(const HeaderField&)>& each) {
  HeaderField field;
  bool stopped = false;
  // Hands on the field gathered so far; false once `each` has said stop.
  auto flush = [&] {
    if (field.lines.empty() || stopped) return !stopped;
    const std::string& first = field.lines.front();
    field.name = HeaderFieldName(first);
    field.value = field.name.empty() ? first : first.substr(first.find(':') + 1);
    for (size_t i = 1; i < field.lines.size(); ++i) field.value += field.lines[i];
    stopped = !each(field);
    field = HeaderField();
    return !stopped;
  };
  const int64_t body = ForEachHeaderLine(file, scrambled, [&](const std::string& line) {
    if (!IsContinuation(line) && !flush()) return false;
    field.lines.push_back(line);
    return true;
  });
  if (body == kHeaderUnread) return body;
  flush();
  return stopped ? -1 : body;
}
