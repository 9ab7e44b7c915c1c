/*
 * Turns times, recipient lists and header text into the strings a mail message needs, and takes a
 * message file's header block apart into a SendJob. Two scanners do the groundwork:
 * BracketedAddresses pulls addresses out of header lines, and CutFirstWord feeds
 * MakeRecipientLists one word at a time. Nothing is kept between calls. CutFirstWord returns views
 * into the caller's text, so that text must outlive them.
 */
#include "clienttools/tvrsend/mail_text.h"

#include <cstdio>
#include <cstdlib>

#include "clienttools/tvrsend/send_job.h"
#include "common/ascii.h"
#include "platform/clock.h"

namespace tvrsend {

std::string FormatMailDate() { return FormatMailDateAt(platform::Now()); }

std::string FormatMailDateAt(long long t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  platform::LocalTime lt = platform::ToLocalTime(t);
  // The bias counts minutes from local time to UTC, hence the turned sign: 210 gives -210, printed
  // as "-0330". The sign is written apart from the digits because -30 / 60 is 0 and would lose it.
  int offset = -platform::TimeZoneBias(t);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  char text[96];
  // Months count from 1, so January gives (1 + 11) % 12 = 0, the first name.
  std::snprintf(text, sizeof text, "%s, %d %s %04d  %02d:%02d:%02d %s", kDays[lt.weekday % 7], lt.day,
                kMonths[(lt.month + 11) % 12], lt.year, lt.hour, lt.minute, lt.second, zone);
  return text;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: as a signed char, 0xFC would be negative and fail the test below.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string_view CutFirstWord(std::string_view text, std::string_view& rest) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  text.remove_prefix(start);
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    rest = {};
    return text;
  }
  // Further blanks stay at the front of `rest`; the next call skips them.
  rest = text.substr(blank + 1);
  return text.substr(0, blank);
}

RecipientLists MakeRecipientLists(std::string_view list) {
  RecipientLists out;
  std::vector<std::string> seen;  // lower case
  std::string_view rest = list;
  while (!rest.empty()) {
    // `rest` may be both input and output since the text is passed by value.
    std::string word(CutFirstWord(rest, rest));
    if (word.empty()) continue;
    std::string lower = AsciiLowerCopy(word);
    bool listed = false;
    for (const std::string& s : seen) listed = listed || s == lower;
    if (listed) continue;
    if (seen.empty()) {
      out.header = word;
      out.envelope = word;
    } else {
      // As soon as a list has two names, the header shows them all in lower
      // case; the envelope keeps the first as it was given.
      out.header = AsciiLowerCopy(out.header) + ", " + lower;
      out.envelope += " " + lower;
    }
    seen.push_back(lower);
  }
  return out;
}

std::vector<std::string> BracketedAddresses(std::string_view line) {
  std::vector<std::string> found;
  size_t pos = 0;
  for (;;) {
    size_t open = line.find('<', pos);
    if (open == std::string_view::npos) break;
    size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) break;
    found.emplace_back(line.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return found;
}

// Values already in the job win for From, To and Subject, Cc addresses are added, and a Date line
// replaces what was there.
bool ReadMessageFileHeader(std::string_view header, SendJob& job) {
  bool known = false;
  std::string extra;
  while (!header.empty()) {
    size_t end = header.find("\r\n");
    std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
    if (line.starts_with("From:")) {
      known = true;
      if (job.originator.empty()) {
        std::vector<std::string> a = BracketedAddresses(line);
        if (!a.empty()) SetLimited(job.originator, a[0].substr(0, a[0].find(' ')), kFieldLimit);
      }
    } else if (line.starts_with("To:")) {
      known = true;
      if (job.toList.empty())
        for (const std::string& a : BracketedAddresses(line)) AppendWord(job.toList, a, kFieldLimit);
    } else if (line.starts_with("Cc:")) {
      known = true;
      for (const std::string& a : BracketedAddresses(line)) AppendWord(job.ccList, a, kCcLimit);
    } else if (line.starts_with("Date:")) {
      known = true;
      SetLimited(job.dateText, line.size() > 6 ? line.substr(6) : std::string_view(), kFieldLimit);
    } else if (line.starts_with("Subject:")) {
      known = true;
      if (job.subject.empty()) SetLimited(job.subject, line.size() > 9 ? line.substr(9) : std::string_view(), kFieldLimit);
    } else if (!line.empty()) {
      std::string kept(line.substr(0, kExtraLineLimit));
      // A line that would pass the total limit is left out whole; a shorter one after it can still
      // fit.
      if (extra.size() + kept.size() + 2 <= kExtraHeaderLimit) extra += kept + "\r\n";
    }
  }
  job.extraHeaders = known ? extra : std::string();
  return known;
}

}  // namespace tvrsend
