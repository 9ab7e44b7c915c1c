#include "mailproc/auto_submitted.h"

#include <cstdint>
#include <vector>

#include "common/ascii.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "mailproc/mailio_internal.h"

using namespace mailproc_internal;

namespace {

constexpr const char kField[] = "Auto-Submitted:";

// Calls `each(line)` for each line of the header of the message in `file`
// (its end of line taken off) until it returns false, the empty line that
// ends the header, or the end of the file. A header is read to its end
// however long it is: a mark is most often its last field. Returns the
// offset (from the start of the text) of the byte after that empty line,
// or -1 when there was none.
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
      if (!SeekTo(file, base + readAt) || !ReadUpTo(file, more, 16384)) return -1;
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

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A header field's first line: a name of printable characters but ":"
// and the blank, then ":".
bool IsFieldLine(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bool IsMarkField(const std::string& line) { return AsciiStartsWithNoCase(line, kField); }

// A whole field (its first line and its continuations) as one value.
std::string MarkValue(const std::vector<std::string>& field) {
  std::string value = field.front().substr(sizeof kField - 1);
  for (size_t i = 1; i < field.size(); ++i) value += field[i];
  return value;
}

}  // namespace

std::string AutoSubmittedLine(AutoSubmitted kind) {
  return std::string("Auto-Submitted: ") + (kind == AutoSubmitted::Replied ? "auto-replied" : "auto-generated") +
         "\r\n";
}

bool AutoSubmittedValueIsNo(const std::string& value) {
  std::string plain;
  int depth = 0;
  for (char c : value) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') plain += c;
  }
  return AsciiEqualNoCase(plain, "no");
}

bool MarkedAutoSubmitted(int file) {
  bool marked = false;
  std::vector<std::string> field;
  auto judge = [&] {
    if (!field.empty() && IsMarkField(field.front()) && !AutoSubmittedValueIsNo(MarkValue(field))) marked = true;
    field.clear();
  };
  ForEachHeaderLine(file, IsScrambledFile(file), [&](const std::string& line) {
    if (!IsContinuation(line)) judge();
    field.push_back(line);
    return !marked;
  });
  judge();
  SeekTo(file, 0);
  return marked;
}

bool MarkMessageFile(int file, AutoSubmitted kind) {
  if (IsScrambledFile(file)) return false;
  TempMessage out;
  if (!out.ok()) return false;
  bool first = true, ownHeader = false, kept = false;
  std::vector<std::string> field;
  // A field "no" goes; one that marks the message already stays.
  auto put = [&] {
    if (field.empty()) return;
    const bool no = IsMarkField(field.front()) && AutoSubmittedValueIsNo(MarkValue(field));
    if (IsMarkField(field.front()) && !no) kept = true;
    if (!no)
      for (const std::string& l : field) out.Write(l + "\r\n");
    field.clear();
  };
  const int64_t body = ForEachHeaderLine(file, false, [&](const std::string& line) {
    if (first) {
      first = false;
      ownHeader = IsFieldLine(line);
      if (!ownHeader) return false;
    }
    if (!IsContinuation(line)) put();
    field.push_back(line);
    return true;
  });
  if (ownHeader) {
    put();
    if (!kept) out.Write(AutoSubmittedLine(kind));
    out.Write("\r\n");
    if (body >= 0 && !(SeekTo(file, body) && CopyRest(file, out.fd()))) return false;
  } else {
    // The whole text is the body, its first line included.
    out.Write(AutoSubmittedLine(kind) + "\r\n");
    if (!(SeekTo(file, 0) && CopyRest(file, out.fd()))) return false;
  }
  return !out.failed() && ReplaceFileContent(file, out.fd());
}
