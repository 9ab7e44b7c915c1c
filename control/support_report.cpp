// The report writer: the request's fields, the two output forms and the log
// sections. The machine, configuration and database sections are built in
// support_sections.cpp.
#include "control/support_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/stream_fields.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// Turns a support request into a report, either queued as mail or written as a plain file.
// ParseSupportLine splits the control line into a SupportRequest; WriteSupportReport chooses the
// destination by whether a file name is given and has WriteReport fill the open descriptor.
// WriteReport collects everything through one ReportOut, whose final Flush tells whether the
// writes succeeded. Both destinations are written under another name, synced and then renamed, so
// a reader finds a whole report or none.
constexpr size_t kFlushAt = 64 * 1024;
// 57 input bytes give 57 / 3 * 4 = 76 characters. Being a multiple of 3, it also keeps the "="
// padding to the last line, so the joined lines decode as one Base64 string.
constexpr int32_t kBase64LineInput = 57;

// Output collected in memory and written in large pieces; the first failed
// write is remembered and ends the report.
class ReportOut {
 public:
  explicit ReportOut(int fd) : fd_(fd) {}
  void Add(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  bool Flush() {
    // After a failure ok_ stays false: nothing more is written, while the buffer is still cleared,
    // so the sections that follow do not pile up in memory.
    if (ok_ && !buffer_.empty()) ok_ = platform::WriteAll(fd_, buffer_);
    buffer_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = true;
  std::string buffer_;
};

struct LogKind {
  int32_t bit;
  const char* letter;
  const char* name;  // "SMTP"
};
const LogKind kLogKinds[] = {
    {SupportSmtpLogs, "s", "SMTP"},
    {SupportPop3Logs, "p", "POP3"},
    {SupportImap4Logs, "i", "IMAP4"},
};

int32_t DaysOf(const SupportRequest& r, int32_t bit) {
  return bit == SupportSmtpLogs ? r.smtpDays : bit == SupportPop3Logs ? r.pop3Days : r.imap4Days;
}

// The local date `back` days before today (calendar days, whatever the
// length of the days between).
platform::LocalTime DayBefore(int32_t back) {
  platform::LocalTime lt = platform::ToLocalTime(platform::Now());
  // Noon keeps the result on the right date when a clock change lies between: the hour it adds or
  // takes cannot cross midnight.
  lt.hour = 12;
  lt.minute = lt.second = 0;
  // The day may fall to 0 or below; the trip through FromLocalTime and ToLocalTime is what makes a
  // date of it. 3 March 2026 less 3 days is day 0, that is 28 February.
  lt.day -= back;
  return platform::ToLocalTime(platform::FromLocalTime(lt));
}

void AddBase64(ReportOut& out, const std::string& data) {
  char line[kBase64LineInput / 3 * 4 + 4];
  for (size_t at = 0; at < data.size(); at += kBase64LineInput) {
    size_t n = std::min<size_t>(kBase64LineInput, data.size() - at);
    int32_t length = Base64EncodeLine(data.data() + at, line, static_cast<int32_t>(n));
    out.Add(std::string_view(line, static_cast<size_t>(length)));
  }
}

void AddLogSection(ReportOut& out, const SupportRequest& r, const LogKind& kind, bool mail) {
  if (!mail) out.Add(std::string("\r\n----- ") + kind.name + " Logs -----\r\n");
  const std::string logPath = GetServerSettings()->LogPath;
  // Newest first, today being day 0: a count of 3 on 3 March 2026 tries s260303.txt, s260302.txt
  // and s260301.txt. A count of 0 or less reads nothing, though the text form still has its
  // heading.
  for (int32_t back = 0; back < DaysOf(r, kind.bit); ++back) {
    platform::LocalTime day = DayBefore(back);
    char name[32];
    snprintf(name, sizeof name, "%s%02d%02d%02d.txt", kind.letter, day.year % 100, day.month, day.day);
    std::string data;
    if (!platform::ReadFile(platform::JoinPath(logPath, name), data)) continue;  // no log that day
    char head[256];
    if (mail) {
      snprintf(head, sizeof head,
               "\r\n--%s\r\nContent-Type: application/octet-stream; name=\"%s\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n",
               kSupportBoundary, name);
      out.Add(head);
      AddBase64(out, data);
    } else {
      snprintf(head, sizeof head, "\r\n%s Log at %2d.%02d.%04d:\r\n", kind.name, day.day, day.month, day.year);
      out.Add(head);
      out.Add(data);
    }
  }
  if (kind.bit == SupportSmtpLogs) out.Add("\r\n");
}

bool WriteReport(int fd, const SupportRequest& r, bool mail) {
  ReportOut out(fd);
  const bool logs = (r.sections & (SupportSmtpLogs | SupportPop3Logs | SupportImap4Logs)) != 0;
  // The first To and From are the envelope that ReadQueueEnvelope takes from the queue file; the
  // second pair, after Date and Subject, belongs to the message itself. Both pairs are needed.
  if (mail) {
    out.Add("To: " + r.recipient + "\r\n");
    out.Add("From: " + r.originator + "\r\n");
    out.Add(std::string("Date: ") + FormatLocalDate() + "\r\n");
    out.Add("Subject: TAVRIN Support Message\r\n");
    out.Add("From: " + r.originator + "\r\n");
    out.Add("To: VORNAK Support <" + r.recipient + ">\r\n");
    if (logs) {
      out.Add("MIME-Version: 1.0\r\n");
      out.Add(std::string("Content-Type: multipart/mixed; boundary=\"") + kSupportBoundary + "\"\r\n");
      out.Add(std::string("\r\n--") + kSupportBoundary +
              "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
    } else {
      out.Add("\r\n");
    }
  }
  out.Add("\r\n\r\n----- Problem description -----\r\n\r\n");
  out.Add(r.description);
  out.Add("\r\n\r\n");
  if (r.sections & SupportSystem) out.Add(SupportSystemSection());
  if (r.sections & SupportConfiguration) out.Add(SupportConfigurationSection());
  if (r.sections & SupportUserDatabase) out.Add(SupportUserDatabaseSection());
  for (const LogKind& kind : kLogKinds)
    if (r.sections & kind.bit) AddLogSection(out, r, kind, mail);
  // Closes what the multipart header opened, so it needs the same condition as there, even when no
  // log file was found.
  if (mail && logs) out.Add(std::string("--") + kSupportBoundary + "--\r\n");
  // The last piece is still in the buffer here: ReportOut does not write it when destroyed.
  return out.Flush();
}

// The field at `n` of the "|"-separated line, leading blanks skipped.
std::string Field(const std::vector<std::string_view>& fields, size_t n, size_t width) {
  if (n >= fields.size()) return std::string();
  std::string_view f = fields[n];
  while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  // The blanks go before the cut, so they do not count against the width; trailing blanks stay.
  return std::string(f.substr(0, width));
}

int32_t Number(const std::vector<std::string_view>& fields, size_t n) {
  return static_cast<int32_t>(std::strtol(Field(fields, n, 32).c_str(), nullptr, 10));
}

}  // namespace

SupportRequest ParseSupportLine(const std::string& line) {
  std::string_view text(line);
  // Ending at the first line break also keeps the originator and recipient, which are not decoded,
  // to one header line each.
  size_t end = text.find_first_of("\r\n");
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  SupportRequest r;
  r.originator = Field(fields, 0, 127);
  r.recipient = Field(fields, 1, 127);
  // The description travels escaped (its line breaks and bars would end
  // the field): kept up to 1,023 characters once read back.
  r.description = DecodeFieldText(Field(fields, 2, std::string::npos)).substr(0, 1023);
  r.sections = Number(fields, 3);
  r.smtpDays = Number(fields, 4);
  r.pop3Days = Number(fields, 5);
  r.imap4Days = Number(fields, 6);
  return r;
}

bool ParseSupportRequest(const std::string& line) { return WriteSupportReport(std::string(), ParseSupportLine(line)); }

bool WriteSupportReport(const std::string& fileName, const SupportRequest& request, std::string* queueName) {
  if (fileName.empty()) {
    // Written aside and renamed into the queue only when whole, so a queue
    // pass never sends half a report.
    NewFileResult result = WriteNewMessageFile(
        GetServerSettings()->MailPath, "forward", "out", true,
        [&](int fd, const std::string&, std::string&) { return WriteReport(fd, request, true) && platform::SyncFile(fd); },
        queueName);
    return result == NewFileResult::Written;
  }
  const size_t slash = fileName.find_last_of('/');
  // "preview.txt" gives ".", "/preview.txt" gives "/", "/tmp/preview.txt" gives "/tmp". The
  // temporary file must lie in the target's directory, as a rename cannot cross file systems.
  const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                      : fileName.substr(0, slash);
  std::string temp;
  platform::UniqueFd fd = platform::CreateUniqueFile(dir, ".tvrsupport-", temp);
  if (!fd) return false;
  // Synced before the rename, so the new name does not come to stand for data not yet on disk.
  bool ok = WriteReport(fd.get(), request, false) && platform::SyncFile(fd.get());
  fd.reset();
  if (ok && platform::RenameFile(temp, fileName)) return true;
  ::unlink(temp.c_str());
  return false;
}
