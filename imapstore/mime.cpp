// MIME structure in one pass: a stack of the parts that are open (from the
// message down to the one being read) and of the boundaries that can end
// them. Only lines that begin with "--" are compared with boundaries.
#include "imapstore/mime.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/header.h"
#include "imapstore/message_file.h"

namespace {

bool IsTokenChar(char c) {
  return static_cast<unsigned char>(c) > 32 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

class ValueCursor {
 public:
  explicit ValueCursor(std::string_view s) : s_(s) {}
  bool AtEnd() {
    SkipSpace();
    return p_ >= s_.size();
  }
  // Blanks and (nested) comments.
  void SkipSpace() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p_;
      } else if (c == '(') {
        int depth = 0;
        while (p_ < s_.size()) {
          char d = s_[p_++];
          if (d == '\\' && p_ < s_.size()) ++p_;
          else if (d == '(') ++depth;
          else if (d == ')' && --depth == 0) break;
        }
      } else {
        break;
      }
    }
  }
  bool Take(char c) {
    SkipSpace();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  std::string Token() {
    SkipSpace();
    size_t start = p_;
    while (p_ < s_.size() && IsTokenChar(s_[p_])) ++p_;
    return std::string(s_.substr(start, p_ - start));
  }
  // A token or a quoted string (unquoted).
  std::string Value() {
    SkipSpace();
    if (p_ < s_.size() && s_[p_] == '"') {
      std::string out;
      ++p_;
      while (p_ < s_.size() && s_[p_] != '"') {
        if (s_[p_] == '\\' && p_ + 1 < s_.size()) ++p_;
        out += s_[p_++];
      }
      if (p_ < s_.size()) ++p_;
      return out;
    }
    // Lenient: a value runs to the next ";" even with characters a token may
    // not hold (unquoted file names with blanks are common).
    size_t start = p_;
    while (p_ < s_.size() && s_[p_] != ';') ++p_;
    std::string_view v = s_.substr(start, p_ - start);
    size_t comment = v.find(" (");
    if (comment != std::string_view::npos) v = v.substr(0, comment);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return std::string(v);
  }
  void SkipPast(char c) {
    while (p_ < s_.size() && s_[p_] != c) {
      if (s_[p_] == '"') {
        Value();
        continue;
      }
      ++p_;
    }
    if (p_ < s_.size()) ++p_;
  }

 private:
  std::string_view s_;
  size_t p_ = 0;
};

std::string Field(const std::string& header, const char* name, bool* present = nullptr) {
  std::string v;
  bool found = GetHeaderField(header.c_str(), name, v);
  if (present) *present = found;
  size_t a = v.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  size_t b = v.find_last_not_of(" \t");
  return v.substr(a, b - a + 1);
}

struct OpenPart {
  explicit OpenPart(MimePart* p) : part(p) {}
  MimePart* part;
  int64_t bodyLine = 0;  // line number where its body starts
  bool inHeader = true;
  std::string boundary;  // a multipart's, once its header is read
  bool closed = false;   // a multipart whose close delimiter was seen
  bool enclosed = false;  // the message a message/rfc822 part encloses
};

class Parser {
 public:
  Parser(MessageReader& reader, MimePart& root) : reader_(reader) {
    root = MimePart();
    stack_.push_back(OpenPart(&root));
  }

  bool Run() {
    LineScanner scanner(reader_, 0);
    LineScanner::Line line;
    while (scanner.Next(line)) {
      Take(line);
      if (line.complete) {
        ++lineNo_;
        prevEol_ = line.text.size() >= 2 && line.text[line.text.size() - 2] == '\r' ? 2 : 1;
        prevEmpty_ = line.start && line.text.size() == static_cast<size_t>(prevEol_);
        partialLast_ = false;
      } else {
        partialLast_ = true;
      }
    }
    int64_t end = reader_.size();
    while (!stack_.empty()) Close(stack_.back(), end, true);
    return true;
  }

 private:
  void Take(const LineScanner::Line& line) {
    if (line.start && line.text.size() > 2 && line.text[0] == '-' && line.text[1] == '-' && Delimiter(line)) return;
    OpenPart& top = stack_.back();
    if (!top.inHeader) return;
    bool blank = line.start && line.complete && (line.text == "\r\n" || line.text == "\n");
    if (!blank) {
      if (top.part->header.size() < MessageReader::kHeaderKept)
        top.part->header.append(line.text.substr(
            0, std::min(line.text.size(), MessageReader::kHeaderKept - top.part->header.size())));
      return;
    }
    top.part->header.append(line.text);
    EndHeader(line.offset + static_cast<int64_t>(line.text.size()), lineNo_ + 1);
  }

  // The header of the top part ends; its body starts at `bodyStart`.
  void EndHeader(int64_t bodyStart, int64_t bodyLine) {
    OpenPart& top = stack_.back();
    MimePart& part = *top.part;
    top.inHeader = false;
    top.bodyLine = bodyLine;
    part.bodyStart = bodyStart;
    bool present = false;
    std::string type = Field(part.header, "Content-Type:", &present);
    if (present) part.contentType = ParseContentType(type);
    if (!present && digestChild_ == &part) {
      part.contentType.type = "message";
      part.contentType.subtype = "rfc822";
    }
    part.encoding = Field(part.header, "Content-Transfer-Encoding:");
    part.id = Field(part.header, "Content-ID:", &part.hasId);
    part.description = Field(part.header, "Content-Description:", &part.hasDescription);
    // Too deep, or too many parts found already: what is inside stays
    // unread and the part shows as the opaque bytes it then is.
    if ((part.IsMultipart() || part.IsMessage()) &&
        (stack_.size() > static_cast<size_t>(kMaxMimeDepth) || parts_ >= kMaxMimeParts))
      part.contentType = ContentType{"application", "octet-stream", {}};
    if (part.IsMultipart()) {
      const std::string* b = part.contentType.Find("boundary");
      if (b != nullptr && !b->empty()) top.boundary = *b;
    } else if (part.IsMessage()) {
      ++parts_;
      part.message = std::make_unique<MimePart>();
      part.message->headerStart = bodyStart;
      stack_.push_back(OpenPart(part.message.get()));
      stack_.back().enclosed = true;
    }
  }

  // A line that begins with "--": true when it is a delimiter of an open
  // multipart (innermost first), which is then acted on.
  bool Delimiter(const LineScanner::Line& line) {
    std::string_view rest = line.text.substr(2);
    for (size_t i = stack_.size(); i-- > 0;) {
      OpenPart& frame = stack_[i];
      if (frame.boundary.empty() || frame.closed || frame.inHeader) continue;
      if (rest.size() < frame.boundary.size() || rest.compare(0, frame.boundary.size(), frame.boundary) != 0)
        continue;
      std::string_view tail = rest.substr(frame.boundary.size());
      bool close = tail.size() >= 2 && tail[0] == '-' && tail[1] == '-';
      if (close) tail.remove_prefix(2);
      if (tail.find_first_not_of(" \t\r\n") != std::string_view::npos) continue;
      if (!close && parts_ >= kMaxMimeParts) return false;
      // Every part inside this multipart ends before the line end that
      // belongs to the delimiter.
      int64_t end = line.offset - prevEol_;
      while (stack_.size() > i + 1) Close(stack_.back(), end, false);
      if (close) {
        stack_[i].closed = true;
        return true;
      }
      MimePart& parent = *stack_[i].part;
      ++parts_;
      parent.children.emplace_back();
      MimePart& child = parent.children.back();
      child.headerStart = line.offset + static_cast<int64_t>(line.text.size());
      digestChild_ = AsciiEqualNoCase(parent.contentType.subtype, "digest") ? &child : nullptr;
      stack_.push_back(OpenPart(&child));
      return true;
    }
    return false;
  }

  void Close(OpenPart& open, int64_t end, bool atEnd) {
    MimePart& part = *open.part;
    // A part can begin after `end`: an enclosed message begins where its
    // part's body does, which a delimiter right after that part's header
    // moves back to `end` (below); a part opened by a delimiter line that an
    // outer delimiter follows at once begins after the line end that belongs
    // to the outer one. Either is empty, and stays inside its parent.
    if (part.headerStart > end) part.headerStart = end;
    if (open.inHeader) {
      // A part whose header never ended: it is all header, its body empty.
      part.bodyStart = std::max(end, part.headerStart);
      open.bodyLine = lineNo_;
    } else if (part.bodyStart > end) {
      // The empty line that seemed to end the header is the line end of the
      // delimiter that follows: the header runs to `end` and the body is empty.
      part.bodyStart = std::max(end, part.headerStart);
    }
    part.bodyEnd = std::max(end, part.bodyStart);
    if (part.bodyEnd == part.bodyStart) {
      part.lines = 0;
    } else if (atEnd) {
      part.lines = lineNo_ - open.bodyLine + (partialLast_ ? 1 : 0);
    } else {
      // The line before the delimiter lost its line end to it: an empty one
      // is no line of the body.
      part.lines = lineNo_ - open.bodyLine - (prevEmpty_ ? 1 : 0);
    }
    if (part.lines < 0) part.lines = 0;
    stack_.pop_back();
  }

  MessageReader& reader_;
  std::vector<OpenPart> stack_;
  int64_t lineNo_ = 0;  // complete lines before the current one
  int prevEol_ = 0;
  bool prevEmpty_ = false;
  bool partialLast_ = false;
  const MimePart* digestChild_ = nullptr;
  int parts_ = 1;  // the message itself, every part opened and enclosed message
};

const MimePart* ChildOfMessage(const MimePart& message, uint32_t n) {
  if (message.IsMultipart())
    return n >= 1 && n <= message.children.size() ? &message.children[n - 1] : nullptr;
  return n == 1 ? &message : nullptr;
}

}  // namespace

const std::string* ContentType::Find(std::string_view name) const {
  for (const MimeParameter& p : parameters)
    if (AsciiEqualNoCase(p.name, name)) return &p.value;
  return nullptr;
}

ContentType ParseContentType(std::string_view value) {
  ContentType ct;
  ValueCursor c(value);
  std::string type = c.Token();
  if (type.empty() || !c.Take('/')) return ct;
  std::string subtype = c.Token();
  if (subtype.empty()) return ct;
  ct.type = type;
  ct.subtype = subtype;
  while (c.Take(';')) {
    if (c.AtEnd()) break;
    std::string name = c.Token();
    if (name.empty() || !c.Take('=')) {
      c.SkipPast(';');
      continue;
    }
    ct.parameters.push_back(MimeParameter{name, c.Value()});
  }
  return ct;
}

bool MimePart::IsMultipart() const { return AsciiEqualNoCase(contentType.type, "multipart"); }

bool MimePart::IsMessage() const {
  return AsciiEqualNoCase(contentType.type, "message") && AsciiEqualNoCase(contentType.subtype, "rfc822");
}

bool ParseMimeStructure(MessageReader& reader, MimePart& root) {
  if (!reader.open()) return false;
  Parser parser(reader, root);
  return parser.Run();
}

const MimePart* FindMimeSection(const MimePart& root, const std::vector<uint32_t>& path) {
  const MimePart* part = nullptr;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i == 0) {
      part = ChildOfMessage(root, path[0]);
    } else if (part->IsMultipart()) {
      part = path[i] >= 1 && path[i] <= part->children.size() ? &part->children[path[i] - 1] : nullptr;
    } else if (part->IsMessage() && part->message) {
      part = ChildOfMessage(*part->message, path[i]);
    } else {
      part = nullptr;
    }
    if (part == nullptr) return nullptr;
  }
  return part;
}

