// The file handlers of the list server: the file index of a list and the
// files it offers, sent as text or as a Base64 attachment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/mailpaths.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "mailproc/lists.h"
#include "mailproc/listserver.h"
#include "mailproc/listserver_internal.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/record_files.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "userdb/tvr_db.h"

using namespace listserver_internal;
using namespace mailproc_internal;

namespace {

// Cuts or pads to exactly `width` characters. "notes.txt" at width 20 gets 11 spaces, while a name
// of 20 or more characters fills the column and leaves no gap before the next one.
std::string Column(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string ListTitle(const LISTSTRUCT& list) {
  return "'" + std::string(list.Alias) + "@" + list.Domain + " (" + list.Name + ")'";
}

// Rows of a list's file index, in file order (empty rows skipped); none
// when the index is there but could not be read whole (no end of its rows).
std::optional<std::vector<LISTFILE>> ReadListFiles(const LISTSTRUCT& list) {
  std::vector<LISTFILE> files;
  std::string index;
  // A list without an index name, or whose name gives no path, counts as offering no files. That
  // is an empty result, not the missing one that makes callers answer "try again later".
  if (!list.IndexFile[0] || !ConfigFilePath(list.IndexFile, index)) return files;
  // Must exist before the first row is read. The loop below stops the same way at the end of the
  // rows and at a failed read, and only the watch tells the two apart afterwards.
  RecordFileWatch watch;
  std::string last;
  for (int pos = 0;; ++pos) {
    LISTFILE f{};
    if (!TVR_DB_GetListFilePos(MailDb(), &f, index.c_str(), pos)) break;
    // Only neighbouring rows are compared, and by exact spelling, so the same name further down
    // the index stays as a row of its own.
    if (last == f.FileName) continue;  // a position read repeats the next row
    last = f.FileName;
    files.push_back(f);
  }
  if (watch.Unread()) return std::nullopt;
  return files;
}

// A request that needs a file that cannot be read now (`why`): logged, and
// the requester told to ask again later. `what` names the request.
void CannotReadNow(RecordLog& log, const std::string& what, const char* why, std::string& reply) {
  // `reply` is appended to, so the caller puts its heading there first and still has to route the
  // reply itself.
  ListEvent(1, "Cannot create " + what + "; " + why + "\r\n");
  log.Line("Cannot create " + what + "; " + why + "\r\n");
  reply += std::string("   ") + why + ", try again later\r\n";
}

}  // namespace

void ListIndex(const char* requester, const char* listServerOriginator, const char* listAddress,
               DeliveryContext* within) {
  LISTSTRUCT list{};
  // An unknown list ends the request here, with no log entry and no reply.
  if (!ReadList(listAddress, list)) return;
  std::string req = requester ? requester : "";
  std::string rl, rd;
  SplitAddress(req, rl, rd);
  RecordLog log = ListLogOf(list);
  std::string who = "'" + rl + "@" + rd + "'";
  ListEvent(3, "Creating file index for " + who + "\r\n");
  log.Line("Creating file index for " + who + "\r\n");
  std::string reply = "\r\n\r\nIndex of mailing list " + ListTitle(list) + ":\r\n\r\n";
  // Three outcomes: no value when the rights could not be determined, a value without the needed
  // bit for a refusal, and a value with it for a grant. The missing value has to be tested first,
  // because the later branches dereference `rights`.
  const std::optional<int32_t> rights = GetListPermission(rl.c_str(), rd.c_str(), list);
  std::optional<std::vector<LISTFILE>> files;
  // The index is read only for a requester who may see it. `files` therefore also stays empty on a
  // refusal, which is why the branch for an unread index checks the right again.
  if (rights && (*rights & ListPermIndex)) files = ReadListFiles(list);
  if (!rights) {
    CannotReadNow(log, "file index", kMemberFileUnread, reply);
  } else if ((*rights & ListPermIndex) && !files) {
    CannotReadNow(log, "file index", kIndexFileUnread, reply);
  } else if (*rights & ListPermIndex) {
    reply += "Filename            Size      Date              Type      Decription\r\n\r\n";
    // Only the files GET would send are shown.
    const OfferedFiles offered(list);
    for (const LISTFILE& f : *files) {
      std::string why;
      struct stat st;
      platform::UniqueFd fd = offered.Open(f, why);
      // Size and date come from the opened descriptor, so they describe the very file that was
      // opened. A row that fails here is left out of the index without a log entry.
      if (!fd || ::fstat(fd.get(), &st) != 0) continue;
      platform::LocalTime t = platform::ToLocalTime(st.st_mtime);
      // The date text is 14 characters plus 4 spaces, 18 in all, matching the width of the "Date"
      // heading. The year keeps two digits, so 2024 prints as 24.
      char date[64];
      std::snprintf(date, sizeof date, "%02d.%02d.%02d %02d:%02d    ", t.day, t.month,
                    t.year % 100, t.hour, t.minute);
      reply += Column(f.FileName, 20) + Column(std::to_string(st.st_size), 10) + date +
               ((f.Flags & ListFileFlagMime) ? "binary    " : "text      ") + f.Description + "\r\n";
    }
  } else {
    ListEvent(3, "Cannot create file index; Permission denied\r\n");
    log.Line("Cannot create file index; Permission denied\r\n");
    reply += "   Permission denied\r\n";
  }
  RouteReply(req, listServerOriginator ? listServerOriginator : "", reply, AutoSubmitted::Replied, within);
}

// Checks run in a fixed order: rights, index, matching row, then whether that row's file may be
// opened. Each failed check sends its own reply and returns, so the message with the file is begun
// only once a descriptor is held.
void ListGetFile(const char* requester, const char* listServerOriginator, const char* listAddress,
                 const char* fileName, DeliveryContext* within) {
  LISTSTRUCT list{};
  if (!ReadList(listAddress, list)) return;
  std::string req = requester ? requester : "";
  std::string name = fileName ? fileName : "";
  std::string lsOrig = listServerOriginator ? listServerOriginator : "";
  std::string rl, rd;
  SplitAddress(req, rl, rd);
  RecordLog log = ListLogOf(list);
  std::string what = "'" + name + "' for '" + rl + "@" + rd + "'\r\n";
  log.Line("Creating message with attached file " + what);
  ListEvent(3, "Creating message with attached file " + what);
  std::string title = "\r\n\r\nFile '" + name + "' of mailing list " + ListTitle(list) + ":\r\n\r\n";

  const std::optional<int32_t> rights = GetListPermission(rl.c_str(), rd.c_str(), list);
  if (!rights) {
    std::string reply = title;
    CannotReadNow(log, "attached file", kMemberFileUnread, reply);
    RouteReply(req, lsOrig, reply, AutoSubmitted::Replied, within);
    return;
  }
  if (!(*rights & ListPermGet)) {
    ListEvent(3, "Cannot create attached file; Permission denied\r\n");
    log.Line("Cannot create attached file; Permission denied\r\n");
    RouteReply(req, lsOrig, title + "   Permission denied\r\n", AutoSubmitted::Replied, within);
    return;
  }
  // A file the index could not be read for is not "not found".
  const std::optional<std::vector<LISTFILE>> files = ReadListFiles(list);
  if (!files) {
    std::string reply = title;
    CannotReadNow(log, "attached file", kIndexFileUnread, reply);
    RouteReply(req, lsOrig, reply, AutoSubmitted::Replied, within);
    return;
  }
  platform::UniqueFd file;
  LISTFILE found{};
  for (const LISTFILE& f : *files) {
    // Case is ignored, and the first matching row settles the request: if its file is refused, no
    // later row of the same name is tried.
    if (!AsciiEqualNoCase(f.FileName, name)) continue;
    // What the index says is judged here, whoever wrote it: never a file
    // outside the list's reach nor one of the server's own.
    std::string why;
    file = OfferedFiles(list).Open(f, why);
    // The reason goes to the logs only; the requester gets the same "File not found" as for a name
    // that is not in the index.
    if (!why.empty()) {
      ListEvent(1, "File '" + name + "' of mailing list " + ListTitle(list) + " not sent; " + why + "\r\n");
      log.Line("File '" + name + "' not sent; " + why + "\r\n");
    }
    found = f;
    break;
  }
  const int fd = file.get();
  // Reached both when no row matched and when the matching row's file could not be opened.
  if (!file) {
    std::string text = "Cannot create attached file '" + name + "'; File not found\r\n";
    ListEvent(3, text);
    log.Line(text);
    RouteReply(req, lsOrig, title + text, AutoSubmitted::Replied, within);
    return;
  }

  SystemTime utc = CurrentGmtTime();
  char boundary[96];
  // The numbers are not zero-padded: 5 March 2024, 07:08:09 UTC ends the boundary in 202435789.
  std::snprintf(boundary, sizeof boundary, "---- =_NextPart_000_%d%d%d%d%d%d", utc.Year, utc.Month,
                utc.Day, utc.Hour, utc.Minute, utc.Second);
  TempMessage msg;
  if (!msg.ok()) return;
  // No blank line closes these headers here. In the plain case the line breaks that open `title`
  // do it, and in the MIME case the extra one after the Content-Type line.
  msg.Write("From: " + AdministratorAddress(rd) + "\r\nTo: " + rl + "@" + rd + "\r\nDate: " +
            FormatLocalDate() + "\r\nSubject: Mailing list file\r\n");
  if (found.Flags & ListFileFlagMime) {
    std::string b = boundary;
    msg.Write("Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n");
    msg.Write("--" + b + "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n");
    // The leading line breaks of `title` also end this part's headers, so changing them would
    // break both message forms.
    msg.Write(title);
    msg.Write("--" + b + "\r\nContent-Type: application/octet-stream; name=\"" + found.FileName +
              "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    std::string chunk;
    // 57 bytes encode to 76 Base64 characters, and as 57 is a multiple of 3, only a shorter last
    // chunk can need "=" padding. A file of 58 bytes gives one full line and then a line for the
    // single remaining byte.
    while (ReadUpTo(fd, chunk, 57) && !chunk.empty()) {
      char line[128];
      int32_t n = Base64EncodeLine(chunk.data(), line, static_cast<int32_t>(chunk.size()));
      msg.Write(std::string(line, static_cast<size_t>(n)));
    }
    // The trailing "--" marks the end of the whole multipart body, not the start of another part.
    msg.Write("\r\n--" + b + "--\r\n");
  } else {
    msg.Write(title);
    CopyRest(fd, msg.fd());
  }
  // `fd` is only borrowed from `file` and is invalid from here on; routing needs just the composed
  // message, which `msg` holds until the call returns.
  file.reset();
  RouteReplyFile(req, lsOrig, msg.fd(), msg.name(), AutoSubmitted::Replied, within);
}
