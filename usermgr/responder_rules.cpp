#include "usermgr/responder_rules.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace usermgr {
namespace {

// The leading decimal number of `text` (as the forms have always read
// their date parts: digits up to the first other character, 0 for none).
int LeadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

// The position of the first of `order` found in `text` from `from`, trying
// each separator in turn; npos when none occurs.
size_t FindSeparator(const std::string& text, size_t from, const char* order) {
  for (const char* s = order; *s; ++s) {
    size_t at = text.find(*s, from);
    if (at != std::string::npos) return at;
  }
  return std::string::npos;
}

// Up to three numbers of `text`, split at separators looked for in `order`.
void SplitNumbers(const std::string& text, const char* order, int* out, int count) {
  size_t start = 0;
  for (int i = 0; i < count; ++i) {
    out[i] = 0;
    if (start == std::string::npos) continue;
    size_t end = i + 1 < count ? FindSeparator(text, start, order) : std::string::npos;
    out[i] = LeadingNumber(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? std::string::npos : end + 1;
  }
}

}  // namespace

bool ParseResponderDate(const std::string& date, const std::string& time, int32_t& dosDate, int32_t& dosTime) {
  int d[3];
  SplitNumbers(date, "./:", d, 3);
  int t[2];
  SplitNumbers(time, ":/.", t, 2);
  int day = d[0], month = d[1], year = d[2], hour = t[0], minute = t[1];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 || minute < 0 || minute > 59)
    return false;
  if (year < 30) year += 2000;
  if (year < 100) year += 1900;
  if (year < 1980 || year > 2107) return false;
  if (hour == 24) hour = 0;
  const platform::LocalTime lt{.year = year, .month = month, .day = day, .hour = hour, .minute = minute};
  dosDate = platform::DosDate(lt);
  dosTime = platform::DosTime(lt);
  return true;
}

std::string ShowDosDate(int32_t dosDate) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", dosDate & 0x1f, (dosDate >> 5) & 0x0f,
                ((dosDate >> 9) & 0x7f) + 1980);
  return text;
}

std::string ShowDosTime(int32_t dosTime) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", (dosTime >> 11) & 0x1f, (dosTime >> 5) & 0x3f);
  return text;
}

bool MaskFits(const std::vector<std::string>& masks, const std::string& mask) {
  size_t length = mask.size();
  for (const std::string& m : masks) length += m.size() + 1;
  return length <= kMaskMax;
}

}  // namespace usermgr
