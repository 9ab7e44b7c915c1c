// The MIME structure of a stored message: every part with its header and
// body offsets, content type, encoding and line count, as BODYSTRUCTURE and
// the numbered body sections need them. Parsed in one pass over the message
// with a bounded window, so a large attachment is never held in memory.
//
// A part of a multipart ends at the line end before the next delimiter line
// of its parent (that line end belongs to the delimiter); a delimiter of an
// outer multipart also ends every part inside it. A message/rfc822 part
// carries the message it encloses as a part of its own.
//
// What a message can make the reader build is bounded, so that no message
// can exhaust the stack or the memory of whoever walks its structure
// (every walker may recurse as deep as the tree goes): a multipart or
// message/rfc822 part nested kMaxMimeDepth levels below the message is not
// opened but read as one application/octet-stream part holding all that is
// inside it (its header stays as written), and once kMaxMimeParts parts are
// found, further delimiter lines are text of the part they appear in.
//
// Pure apart from reading the message; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MessageReader;

inline constexpr int kMaxMimeDepth = 100;
inline constexpr int kMaxMimeParts = 10000;

struct MimeParameter {
  std::string name, value;
};

struct ContentType {
  std::string type, subtype;  // as written; both empty when absent or unreadable
  std::vector<MimeParameter> parameters;
  const std::string* Find(std::string_view name) const;
};

// Reads "type/subtype; name=value; name="quoted value" (comment)".
ContentType ParseContentType(std::string_view value);

struct MimePart {
  int64_t headerStart = 0;
  int64_t bodyStart = 0;
  int64_t bodyEnd = 0;
  int64_t lines = 0;    // lines of the body (a last line without line end counts)
  std::string header;   // the part's header (at most MessageReader::kHeaderKept bytes)
  ContentType contentType;
  std::string encoding;  // Content-Transfer-Encoding, empty when absent
  bool hasId = false, hasDescription = false;
  std::string id, description;
  std::vector<MimePart> children;    // parts of a multipart
  std::unique_ptr<MimePart> message;  // the message a message/rfc822 part encloses

  bool IsMultipart() const;
  bool IsMessage() const;  // message/rfc822
};

// Parses the whole message. False when it cannot be read.
bool ParseMimeStructure(MessageReader& reader, MimePart& root);

// The part a section path ("2.1" as {2, 1}) names, or null. Part 1 of a
// message that is not multipart is the message itself.
const MimePart* FindMimeSection(const MimePart& root, const std::vector<uint32_t>& path);
