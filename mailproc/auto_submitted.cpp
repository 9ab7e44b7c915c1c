/*
 * Writes the Auto-Submitted field and looks for it, both by walking the header with
 * ForEachHeaderField, whose callback returns false to stop. Marking builds the whole new message
 * in a TempMessage and replaces the file's content only as its last step. A failure before that
 * step leaves the message's text as it was.
 */
#include "mailproc/auto_submitted.h"

#include "common/ascii.h"
#include "common/msgfiles.h"
#include "mailproc/header_fields.h"
#include "mailproc/mailio_internal.h"

using namespace mailproc_internal;

namespace {

bool IsMarkField(const HeaderField& field) { return AsciiEqualNoCase(field.name, "Auto-Submitted"); }

}  // namespace

std::string AutoSubmittedLine(AutoSubmitted kind) {
  return std::string("Auto-Submitted: ") + (kind == AutoSubmitted::Replied ? "auto-replied" : "auto-generated") +
         "\r\n";
}

bool AutoSubmittedValueIsNo(const std::string& value) { return AsciiEqualNoCase(HeaderFieldWord(value), "no"); }

bool MarkedAutoSubmitted(int file) {
  bool marked = false;
  ForEachHeaderField(file, IsScrambledFile(file), [&](const HeaderField& field) {
    // The walk stops at the first field that marks, so a later "no" cannot set this back to false.
    marked = IsMarkField(field) && !AutoSubmittedValueIsNo(field.value);
    return !marked;
  });
  SeekTo(file, 0);
  return marked;
}

bool MarkMessageFile(int file, AutoSubmitted kind) {
  if (IsScrambledFile(file)) return false;
  TempMessage out;
  if (!out.ok()) return false;
  bool first = true, ownHeader = false, kept = false;
  // A field "no" goes; one that marks the message already stays.
  const int64_t body = ForEachHeaderField(file, false, [&](const HeaderField& field) {
    if (first) {
      first = false;
      ownHeader = !field.name.empty();
      // Nothing has been written to the copy yet, so the whole text can still follow the mark as
      // the body.
      if (!ownHeader) return false;
    }
    const bool mark = IsMarkField(field);
    const bool no = mark && AutoSubmittedValueIsNo(field.value);
    if (mark && !no) kept = true;
    if (!no)
      for (const std::string& l : field.lines) out.Write(l + "\r\n");
    return true;
  });
  if (body == kHeaderUnread) return false;
  if (ownHeader) {
    if (!kept) out.Write(AutoSubmittedLine(kind));
    out.Write("\r\n");
    if (body >= 0 && !(SeekTo(file, body) && CopyRest(file, out.fd()))) return false;
  } else {
    // The whole text is the body, its first line included.
    out.Write(AutoSubmittedLine(kind) + "\r\n");
    if (!(SeekTo(file, 0) && CopyRest(file, out.fd()))) return false;
  }
  // The results of the writes above are not looked at one by one, so failed() is asked before the
  // original is replaced.
  return !out.failed() && ReplaceFileContent(file, out.fd());
}
