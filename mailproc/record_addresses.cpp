/*
 * Turns the address text of a stored record into recipients. StoredAddresses hands the text to
 * OpenRecipients, which splits it into usable recipients and refused pieces; the refused ones end
 * in a single log line while the usable ones are still returned. UserNamed, DomainNamed and
 * RouteNamed build the record name that line carries.
 */
#include "mailproc/record_addresses.h"

#include <cstring>

#include "common/eventlog.h"
#include "common/format_text.h"

namespace {

template <size_t N>
std::string TextOf(const char (&field)[N]) {
  // Bounded by N, so a field filled to its last byte without a NUL is not read past its end.
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::string AddressFieldPassedOver(const std::string& record, const char* field, std::string_view text) {
  return "Field " + std::string(field) + " of " + PrintableLogText(record) + " holds \"" +
         PrintableLogText(std::string(text)) + "\", which is no plain mail address; passed over\r\n";
}

void LogPassedOver(const std::string& line, const char* logPrefix) {
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", line.c_str(), -1, logPrefix, nullptr, false);
}

Recipients StoredAddresses(std::string_view text, AddressShape shape, const std::string& record, const char* field,
                           const char* logPrefix) {
  std::vector<std::string> refused;
  Recipients plain = OpenRecipients(text, shape == AddressShape::List ? AddressCount::List : AddressCount::One,
                                    refused, true);
  if (!refused.empty()) {
    std::string passed;
    // Joined with blanks: refused "a b" and "c" are logged as "a b c", one line per field.
    for (const std::string& r : refused) passed += (passed.empty() ? "" : " ") + r;
    LogPassedOver(AddressFieldPassedOver(record, field, passed), logPrefix);
  }
  return plain;
}

std::string UserNamed(const USERSTRUCT& user) { return "the user " + TextOf(user.Alias) + "@" + TextOf(user.Domain); }
std::string DomainNamed(const DOMAINSTRUCT& domain) { return "the domain " + TextOf(domain.Name); }
std::string RouteNamed(const ROUTESTRUCT& route) { return "the route " + TextOf(route.Name); }
