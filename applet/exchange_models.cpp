/*
 * Carries the Exchange page's values to and from the applet's settings, and turns schedule lists
 * into rows and back. A load goes through ExchangeFromSettings; a save goes through
 * ExchangeToSettings, which returns a message when it refuses a value. ScheduleRows splits a list
 * and JoinSchedules puts it together again from the text each row keeps, so the description shown
 * is not parsed back. Ask ScheduleFits before adding a row, because JoinSchedules drops what is
 * too long without a message.
 */
#include "applet/exchange_models.h"

#include <cstdlib>
#include <filesystem>

#include "applet/strings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"

namespace applet {

// The order of the tests decides: a node text wins over a count, and a count over the times. With
// text "node1", limit 10 and from 480 the result is 7; without the text it is 3; with no limit
// either, a flagged entry gives 5.
int ScheduleImage(const SCHEDULESTRUCT& entry) {
  if (!entry.text.empty()) return 7;
  if (entry.limit > 0) return 3;
  if (entry.periodic == 0 && entry.from <= 0) return entry.flag ? 6 : 4;
  return entry.flag ? 5 : 0;
}

ScheduleRow MakeScheduleRow(const SCHEDULESTRUCT& entry) {
  ScheduleRow row;
  FormatSchedule(entry, row.text);
  DescribeSchedule(entry.periodic, entry.from, entry.to, entry.interval, entry.days, entry.limit, row.description, "",
                   1);
  row.image = ScheduleImage(entry);
  return row;
}

std::vector<ScheduleRow> ScheduleRows(const std::string& list) {
  std::vector<ScheduleRow> rows;
  size_t at = 0;
  // With `<=` an empty list still gets one round, which finds end == at and adds nothing.
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) {
      SCHEDULESTRUCT entry;
      ParseSchedule(entry, list.substr(at, end - at).c_str());
      rows.push_back(MakeScheduleRow(entry));
    }
    at = end + 1;
  }
  return rows;
}

std::string JoinSchedules(const std::vector<ScheduleRow>& rows, size_t size) {
  std::string out;
  for (const ScheduleRow& r : rows) {
    // The 1 is for the separator, which keeps the result below `size`. The first row that is too
    // long ends the loop, so a shorter one after it is left out as well.
    if (out.size() + r.text.size() + 1 >= size) break;
    if (!out.empty()) out += ';';
    out += r.text;
  }
  return out;
}

bool ScheduleFits(const std::vector<ScheduleRow>& rows, const ScheduleRow& row, size_t at) {
  std::vector<ScheduleRow> more;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i != at) more.push_back(rows[i]);
  more.push_back(row);
  // The new row is in the list by now, so this cannot wrap below zero. Three texts of 100
  // characters give 2 + 300 = 302.
  size_t length = more.size() - 1;  // the separators
  for (const ScheduleRow& r : more) length += r.text.size();
  return length <= kScheduleWidth - 1;
}

std::string IpCacheFile(const std::string& cachePath) { return cachePath + "/ipcache.dat"; }

bool IpCacheHoldsData(const std::string& cachePath) {
  std::error_code ec;
  // A missing file sets ec instead of throwing, and so counts as holding no data.
  auto size = std::filesystem::file_size(IpCacheFile(cachePath), ec);
  return !ec && size > 0;
}

ExchangeModel ExchangeFromSettings(const AppletSettings& s) {
  ExchangeModel m;
  const int32_t f = s.smtp.Flags;
  m.dnsLookup = (f & SmtpFlagDnsLookup) != 0;
  m.exchangeHostOn = (f & SmtpFlagExchangeHost) != 0;
  m.exchangeHost = s.smtp.ExchangeHost;
  m.ipCache = (s.g.Flags & SysFlagIpCache) != 0;
  m.ipCacheSize = std::to_string(s.g.IpCacheSize);
  m.domainAsHost = (f & SmtpFlagDomainAsHost) != 0;
  m.searchSubDomains = (f & SmtpFlagSearchSubDomains) != 0;
  m.schedules = {s.smtp.SMTPSchedule, s.smtp.SMTPScheduleHigh, s.smtp.SMTPScheduleLow};
  m.esmtp = (f & SmtpFlagEsmtp) != 0;
  m.maxSize = (f & SmtpFlagMaxSize) != 0;
  m.sendEsmtp = (f & SmtpFlagSendEsmtp) != 0;
  m.sendSize = (f & SmtpFlagSendSize) != 0;
  m.maxMsgSize = std::to_string(s.smtp.ESMTPMaxMsgSize);
  return m;
}

// Bits are set here but not cleared: one that is to go off must already be off in `s`.
std::string ExchangeToSettings(const ExchangeModel& m, AppletSettings& s) {
  int32_t& f = s.smtp.Flags;
  if (m.dnsLookup) f |= SmtpFlagDnsLookup;
  if (m.ipCache) s.g.Flags |= SysFlagIpCache;
  if (m.domainAsHost) f |= SmtpFlagDomainAsHost;
  if (m.searchSubDomains) f |= SmtpFlagSearchSubDomains;
  if (m.exchangeHostOn) {
    f |= SmtpFlagExchangeHost;
    s.smtp.ExchangeHost = m.exchangeHost.substr(0, kExchangeHostWidth - 1);
    if (!s.smtp.ExchangeHost.empty() && !DomainFault(s.smtp.ExchangeHost).empty())
      return FormatText(StrBadHostName, s.smtp.ExchangeHost);
  }
  // The numbers by the rules of their settings; an empty field gives the
  // cache its default and keeps the size limit.
  int32_t cacheSize = 2;
  if (!m.ipCacheSize.empty())
    if (std::string why = ReadNumber(m.ipCacheSize.substr(0, 127), *SettingRuleOf("g.IpCacheSize"),
                                     &cacheSize);
        !why.empty())
      return FormatText(StrBadNumber, "IP-Cache size", why);
  int32_t maxMsgSize = s.smtp.ESMTPMaxMsgSize < 1 ? 2000000 : s.smtp.ESMTPMaxMsgSize;
  if (!m.maxMsgSize.empty())
    if (std::string why = ReadNumber(m.maxMsgSize.substr(0, 127), *SettingRuleOf("smtp.ESMTPMaxMsgSize"),
                                     &maxMsgSize);
        !why.empty())
      return FormatText(StrBadNumber, "Max. message size", why);
  // Both numbers have passed by now, so a refused message size leaves the old cache size in place
  // as well.
  s.g.IpCacheSize = cacheSize;
  s.smtp.ESMTPMaxMsgSize = maxMsgSize;
  s.smtp.SMTPSchedule = m.schedules[ScheduleNormal].substr(0, kScheduleWidth - 1);
  s.smtp.SMTPScheduleHigh = m.schedules[ScheduleHigh].substr(0, kScheduleWidth - 1);
  s.smtp.SMTPScheduleLow = m.schedules[ScheduleLow].substr(0, kScheduleWidth - 1);
  // The nesting drops dependent ticks: sendSize counts only with sendEsmtp, and both only with
  // esmtp.
  if (m.esmtp) {
    f |= SmtpFlagEsmtp;
    if (m.maxSize) f |= SmtpFlagMaxSize;
    if (m.sendEsmtp) {
      f |= SmtpFlagSendEsmtp;
      if (m.sendSize) f |= SmtpFlagSendSize;
    }
  }
  return std::string();
}

FlagWords ExchangeOwnedFlags() {
  return {SysFlagIpCache,
          SmtpFlagDnsLookup | SmtpFlagExchangeHost | SmtpFlagDomainAsHost | SmtpFlagSearchSubDomains | SmtpFlagEsmtp |
              SmtpFlagMaxSize | SmtpFlagSendEsmtp | SmtpFlagSendSize,
          0, 0};
}

}  // namespace applet
