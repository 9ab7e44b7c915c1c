// The message file is streamed to disk part by part (attachments may be far
// larger than memory likes); a write that fails abandons the file, since a
// message with a hole must never be sent.
#include "clienttools/tvrsend/message_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "clienttools/tvrsend/delivery.h"
#include "clienttools/tvrsend/mail_text.h"
#include "clienttools/tvrsend/send_job.h"
#include "clienttools/tvrsend/send_log.h"
#include "common/ascii.h"
#include "common/scramble.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tvrsend {

namespace {

// Collects output and writes it in large pieces. Put reports nothing: a failed write is remembered
// in `ok_`, later data is dropped, and Finish tells the caller. Finish must therefore be called
// and its result checked.
class MessageWriter {
 public:
  explicit MessageWriter(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  void Put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= 65536) Flush();
  }
  bool Flush() {
    if (ok_ && !buffer_.empty()) ok_ = platform::WriteAll(fd_.get(), buffer_);
    // Emptied after a failure too, so the buffer does not grow while the rest of a message is
    // still being put.
    buffer_.clear();
    return ok_;
  }
  // Closing counts as part of the result, since some file systems report a write error only then.
  bool Finish() { return Flush() && fd_.Close(); }

 private:
  platform::UniqueFd fd_;
  std::string buffer_;
  bool ok_ = true;
};

// Copies a file's bytes unchanged; an unreadable file gives none.
void PutFile(MessageWriter& out, const std::string& path) {
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (!fd) return;
  char block[8192];
  ssize_t got;
  while ((got = read(fd.get(), block, sizeof block)) > 0) out.Put(std::string_view(block, static_cast<size_t>(got)));
}

// Base64 lines of 76 characters, from blocks of 57 bytes.
void PutBase64File(MessageWriter& out, const std::string& path) {
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (!fd) return;
  unsigned char block[57];
  char line[80];
  for (;;) {
    size_t have = 0;
    // read may return less than asked for. The block is filled up first, because a short block in
    // the middle would put Base64 padding inside the data.
    while (have < sizeof block) {
      ssize_t got = read(fd.get(), block + have, sizeof block - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    if (have == 0) break;
    // 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters; the line end is included in
    // the returned length.
    int n = Base64EncodeLine(block, line, static_cast<int32_t>(have));
    out.Put(std::string_view(line, static_cast<size_t>(n)));
    // A short block was the last one. A file of exactly 114 bytes instead ends through the empty
    // third block above.
    if (have < sizeof block) break;
  }
}

// Both slash kinds separate folders; a path with neither is returned whole.
std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::vector<std::string> ReadAttachmentList(const std::string& path) {
  std::vector<std::string> paths;
  std::string data;
  if (path.empty() || !platform::ReadFile(path, data)) return paths;
  // Only complete records are read, so a cut-off tail is ignored. Each path ends at its first zero
  // byte.
  for (size_t at = 0; at + kAttachmentRecord <= data.size(); at += kAttachmentRecord) {
    std::string_view record(data.data() + at, kAttachmentRecord);
    paths.emplace_back(record.substr(0, record.find('\0')));
  }
  return paths;
}

void LogHeader(const std::string& line) { WriteSendLog("***", line); }

}  // namespace

// Numbers are padded to two digits but not cut: 7 ms gives "MS07", 123 ms gives "MS123".
std::string BoundaryStamp(long long ms) {
  platform::LocalTime t = platform::ToUtcTime(ms / 1000);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "D%02dM%02dY%02dH%02dM%02dS%02dMS%02d", t.day, t.month, t.year % 100, t.hour,
                t.minute, t.second, static_cast<int>(ms % 1000));
  return stamp;
}

// Writes the header, then either the bare text or the multipart body, all through one
// MessageWriter. The job is left untouched, and the result of the writes is looked at once, at the
// end.
std::string WriteMessageFile(const SendJob& job, const std::string& dateText, const std::string& stamp) {
  std::string path;
  platform::UniqueFd fd = platform::CreateUniqueFile(job.tempFolder, "TVR", path);
  if (!fd) return {};
  MessageWriter out(std::move(fd));
  // The job's own date wins, and the same text goes into both the Received and the Date line.
  const std::string date = job.dateText.empty() ? dateText : job.dateText;
  RecipientLists to = MakeRecipientLists(job.toList);
  RecipientLists cc = MakeRecipientLists(job.ccList);

  WriteSendLog("***", "Generating mailheader");
  std::string line = "Received: by " + job.localHost + " with TAVRIN-SMTP/Send utility (v3.0) for <" + job.toList +
                     "> at " + date + "\r\n";
  out.Put(line);
  LogHeader(line);
  // These lines go out as they are and need their closing CR LF, as ReadMessageFileHeader leaves
  // it; without it the From line would run on from the last one.
  out.Put(job.extraHeaders);
  line = "From: " + job.originator + "\r\n";
  out.Put(line);
  LogHeader(line);
  line = "To: " + to.header + "\r\n";
  out.Put(line);
  LogHeader(line);
  if (!cc.header.empty()) {
    line = "Cc: " + cc.header + "\r\n";
    out.Put(line);
    LogHeader(line);
  }
  if (!job.subject.empty()) {
    line = "Subject: " + job.subject + "\r\n";
    out.Put(line);
    LogHeader(line);
  }
  out.Put("Date: " + date + "\r\n");
  // A prepared message file may bring its own MIME-Version line among the extra ones. It is looked
  // for without regard to case so that the header does not get two.
  bool hasMimeVersion = false;
  for (size_t at = 0; at < job.extraHeaders.size();) {
    size_t end = job.extraHeaders.find("\r\n", at);
    std::string_view l = std::string_view(job.extraHeaders).substr(at, end - at);
    if (l.size() >= 14 && AsciiEqualNoCase(l.substr(0, 14), "MIME-Version: ")) hasMimeVersion = true;
    if (end == std::string::npos) break;
    at = end + 2;
  }
  if (!hasMimeVersion) out.Put("MIME-Version: 1.0\r\n");

  const char* textType = job.mime ? "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n"
                                  : "Content-Type: text/plain; charset=\"us-ascii\"\r\n";
  WriteSendLog("***", "Generating textfile informations");
  // The count only chooses between the two layouts; how many parts follow is decided by the
  // records in the list file.
  if (job.attachmentCount <= 0) {
    out.Put(textType);
    out.Put("\r\n");
    PutFile(out, job.textFile);
  } else {
    const std::string boundary = "---- =_NextPart_000_" + stamp;
    // MIME puts two hyphens before the boundary on each delimiter line, and two more after it on
    // the last.
    const std::string delimiter = "--" + boundary;
    out.Put("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n");
    out.Put(delimiter + "\r\n");
    out.Put(textType);
    // With MIME set, `textType` already names an encoding, and a second such line would contradict
    // it.
    if (!job.mime) out.Put("Content-Transfer-Encoding: 7bit\r\n");
    out.Put("\r\n");
    PutFile(out, job.textFile);
    WriteSendLog("***", "Generating attachments");
    for (const std::string& attached : ReadAttachmentList(job.attachmentFile)) {
      WriteSendLog("***", "Generating " + attached + " attachment file");
      // The leading CR LF belongs to the delimiter, not to the part before it, so the text is not
      // lengthened by an empty line.
      out.Put("\r\n" + delimiter + "\r\n");
      out.Put("Content-Type: application/octet-stream; name=\"" + BaseName(attached) + "\"\r\n");
      out.Put("Content-Transfer-Encoding: base64\r\n\r\n");
      WriteSendLog("***", "Binary to base 64");
      PutBase64File(out, attached);
    }
    out.Put("\r\n" + delimiter + "--\r\n");
  }
  // A partly written file is removed here, so an empty path also means there is nothing left for
  // the caller to delete.
  if (!out.Finish()) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

std::string WriteAttachmentList(const std::string& folder, const std::vector<std::string>& paths) {
  std::string data;
  for (const std::string& p : paths) {
    // A path as long as the record is refused as well: at least one zero byte must remain to end
    // it.
    if (p.size() >= kAttachmentRecord) return {};
    std::string record = p;
    record.resize(kAttachmentRecord, '\0');
    data += record;
  }
  return WriteTempFile(folder, data);
}

int BuildMimeMessage(SendJob& job) {
  std::string message = WriteMessageFile(job, FormatMailDate(), BoundaryStamp(platform::NowMs()));
  // Both inputs are needed until the message file is complete. They are deleted even when writing
  // it failed, and the cleared paths keep them from being used again.
  if (!job.textFile.empty()) unlink(job.textFile.c_str());
  if (!job.attachmentFile.empty()) unlink(job.attachmentFile.c_str());
  job.textFile.clear();
  job.attachmentFile.clear();
  if (message.empty()) {
    WriteSendLog("***", "Cannot write the message file");
    return 0;
  }
  // Reduced to envelope form only now, because the Received line written above quotes the
  // recipient list as it was given.
  job.toList = MakeRecipientLists(job.toList).envelope;
  job.ccList = MakeRecipientLists(job.ccList).envelope;
  return DeliverMessage(job, message);
}

}  // namespace tvrsend
