// The IMAP4 store's reading of a stored message: the MIME structure
// (imapstore/mime.h) with nested multiparts, broken delimiters and enclosed
// messages, then BODYSTRUCTURE, BODY, ENVELOPE and the numbered sections
// built from it (imapstore/structure.h). The input is the message file as the
// store holds it (a first byte 0 marks a scrambled one).
//
// Checked: every part lies inside its parent and the message, a part's
// header comes before its body, every part is found by its section, and no
// message builds a tree deeper or larger than the reader's bounds. Inputs
// may be long (see options/), so nests and part lists reach those bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_home.h"
#include "imapstore/message_file.h"
#include "imapstore/mime.h"
#include "imapstore/structure.h"

namespace {

// `path` is the section of a body part, or for a message (the whole one or
// an enclosed one) the prefix its parts are numbered under.
void CheckPart(const MimePart& p, bool isMessage, int64_t from, int64_t to, int depth, std::vector<uint32_t>& path,
               const MimePart& root, int& parts) {
  FUZZ_CHECK(from <= p.headerStart && p.headerStart <= p.bodyStart && p.bodyStart <= p.bodyEnd &&
                 p.bodyEnd <= to,
             "a part outside its parent");
  FUZZ_CHECK(p.lines >= 0, "negative line count");
  FUZZ_CHECK(depth <= kMaxMimeDepth, "a part nested deeper than the bound");
  ++parts;
  FUZZ_CHECK(parts <= kMaxMimeParts, "more parts than the bound");
  if (!path.empty()) FUZZ_CHECK(FindMimeSection(root, path) != nullptr, "a part's section is not found");
  if (!isMessage) FUZZ_CHECK(FindMimeSection(root, path) == &p, "a part's section names another part");
  for (size_t i = 0; i < p.children.size(); ++i) {
    path.push_back(static_cast<uint32_t>(i + 1));
    CheckPart(p.children[i], false, p.bodyStart, p.bodyEnd, depth + 1, path, root, parts);
    path.pop_back();
  }
  if (p.message) {
    FUZZ_CHECK(p.children.empty(), "an enclosed message with parts of its own");
    // A message that is itself message/rfc822 is not multipart: its body is
    // its part 1, so the message it encloses is numbered under that.
    if (isMessage) path.push_back(1);
    CheckPart(*p.message, true, p.bodyStart, p.bodyEnd, depth + 1, path, root, parts);
    if (isMessage) path.pop_back();
    std::string envelope;
    AppendEnvelope(envelope, p.message->header);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("message", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  MessageReader reader;
  FUZZ_CHECK(reader.Open(platform::UniqueFd(fd)), "a message file cannot be opened");
  MimePart root;
  if (!ParseMimeStructure(reader, root)) return 0;
  std::vector<uint32_t> path;
  int parts = 0;
  CheckPart(root, true, 0, reader.size(), 0, path, root, parts);
  FindMimeSection(root, {1});
  FindMimeSection(root, {2, 1, 3});
  FindMimeSection(root, {0});

  std::string out;
  BuildBodyStructure(out, root, true);
  BuildBodyStructure(out, root, false);
  AppendEnvelope(out, root.header);
  BuildEnvelopeAddress(out, root.header);
  ParseContentType(root.header);
  return 0;
}
