// The machine, configuration and user-database sections of the support
// report. The texts are the report's own; on this system the machine is
// described as Linux reports it (kernel, processors, the root file system,
// the listening TCP ports).
#include <sys/utsname.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/firewall.h"
#include "common/format_text.h"
#include "common/records.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "control/support_report.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db_kinds.h"

namespace {

// Builds the three texts that the report writer places after the problem description, each
// starting with its own heading. The system section asks the kernel and /proc, the configuration
// section prints the settings blocks and the firewall rules, and the database section walks the
// records of seven kinds through ForEachRecord. A /proc table or rule list that cannot be read
// leaves a blank and does not fail the report. kIndent is the width of a padded label, so that
// continuation lines stand under the value above.
const std::string kIndent(22, ' ');

// "add": with ", " first when the text already holds something.
void Add(std::string& text, const std::string& item) {
  if (!text.empty()) text += ", ";
  text += item;
}

// ---- The machine ----

std::string RootFileSystem() {
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, rest, found;
  // The three fields are read word by word and getline takes the rest of the line, so the next
  // round starts at the next mount. Without a readable table the name stays empty and the report
  // shows just "/".
  while (mounts >> device >> point >> type && std::getline(mounts, rest))
    if (point == "/") found = type;  // the last mount over "/" is the one in use
  return found;
}

// The TCP ports 1 to 254 that something listens on, read from the kernel's
// socket tables (a test bind would take the port for a moment from a
// service that starts in that instant).
std::set<int> ListeningLowPorts() {
  // A set gives the ports in rising order and once each, although a service on both IPv4 and IPv6
  // can appear in both tables.
  std::set<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;  // 0A: listening
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // Address and port are hexadecimal, the port after the last colon: "00000000:0019" is port
      // 25.
      int port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
      if (port >= 1 && port <= 254) ports.insert(port);
    }
  }
  return ports;
}

std::string ServicesText() {
  std::string text;
  for (int port : ListeningLowPorts()) {
    // Tested before each name is added, so the text may pass 507 characters by the name that
    // reaches it, but no further one follows.
    if (text.size() >= 507) break;
    struct servent entry;
    struct servent* found = nullptr;
    char buf[1024];
    // The lookup wants the port in network byte order. It can return 0 and still find nothing,
    // hence the second test; the number then stands in for the name. found->s_name may point into
    // buf, so it is copied into a string.
    std::string name = getservbyport_r(htons(static_cast<uint16_t>(port)), "tcp", &entry, buf, sizeof buf, &found) == 0 &&
                               found
                           ? std::string(found->s_name)
                           : std::to_string(port);
    Add(text, name);
  }
  return text;
}

// ---- The configuration ----

const char* const kForwardTypes[] = {"<mail address> ", "<mail domain> ", "<remote mail host> ",
                                     "<original domain as host> "};
// Indexed by LogLevel, 0 to 5; the caller turns other values into 0.
const char* const kLogLevels[] = {"No Logging", "Error-Level", "Warning-Level", "Information-Level", "Debug-Level",
                                  "Extended Debug-Level"};

// Splits the list at ";" and gives one line for each entry: the heading goes before the first,
// kIndent before the others. Empty entries are skipped, so "" or ";" gives no text at all, not
// even the heading. ETRN nodes are shown only where `normal` is set.
std::string ScheduleLines(const std::string& list, const char* heading, bool normal) {
  std::string out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // One past the end stops the loop; a list ending in ";" leaves start at the end itself, for
    // one last empty entry.
    start = end == std::string::npos ? list.size() + 1 : end + 1;
    if (item.empty()) continue;
    SCHEDULESTRUCT entry;
    ParseSchedule(entry, item.c_str());
    std::string line;
    DescribeSchedule(entry.periodic, entry.from, entry.to, entry.interval, entry.days, entry.limit, line, "", 1);
    if (entry.flag) line += ", PING";
    if (normal && !entry.text.empty()) line += ", ETRN: " + entry.text;
    out += (out.empty() ? std::string(heading) : kIndent) + line + "\r\n";
  }
  return out;
}

std::string FirewallLines() {
  std::vector<FIREWALLSTRUCT> rules;
  std::string out = "Firewall:             ";
  // A result other than 1 is treated like an empty rule list: the label with nothing after it.
  if (ReadFirewallRules(rules) != 1 || rules.empty()) return out + "\r\n";
  bool first = true;
  for (const FIREWALLSTRUCT& r : rules) {
    if (!first) out += kIndent;
    first = false;
    out += r.ip + " [" + r.mask + "]";
    if (r.flags & FwDomain) out += ", DOMAIN " + r.address;
    if (r.flags & FwAddress) out += ", ADDRESS " + r.address;
    if (r.flags & FwSmtp) out += ", SMTP";
    if (r.flags & FwPop3) out += ", POP3";
    if (r.flags & FwImap4) out += ", IMAP4";
    if (r.flags & FwConfig) out += ", CONTROL";
    if (r.flags & FwDeny) out += ", DENY";
    out += "\r\n";
  }
  return out;
}

// ---- The user database ----

// Every record of a kind, in the database's order, read by position so that
// no session's listing cursor moves under it.
template <class R, class F>
void ForEachRecord(F&& each) {
  // One record is reused for every position: what `each` receives is overwritten by the next read,
  // so a callback must copy what it keeps.
  R record;
  int32_t last = 0;
  for (int pos = 0; tvrdb::GetPos(MailDb(), pos, nullptr, &record); ++pos) {
    // Only neighbours are compared, so a repeat is caught only directly after the first. A record
    // with Id 0 is never taken for a repeat.
    if (record.Id == last && last != 0) continue;  // the same record from a later position
    last = record.Id;
    each(record);
  }
}

// The packed form MS-DOS uses. Date: day in bits 0 to 4, month in 5 to 8, years since 1980 above.
// Time: minutes in bits 5 to 10, hours from 11; the seconds below are not shown. 23651 and 21440
// give "03.03.2026  10:30".
std::string DateTimeText(int32_t date, int32_t time) {
  return FormatText("%02d.%02d.%04d  %02d:%02d", date & 0x1f, (date >> 5) & 0x0f, ((date >> 9) & 0x7f) + 1980,
                (time >> 11) & 0x1f, (time >> 5) & 0x3f);
}

// Each word brings its own blank, as the callers end their label with a colon: 0x5 gives " ADD
// SEND". Bits not in the table are ignored.
std::string Permissions(int32_t perm) {
  std::string out;
  const struct {
    int32_t bit;
    const char* word;
  } kWords[] = {{0x1, " ADD"}, {0x2, " DEL"}, {0x4, " SEND"}, {0x8, " REVIEW"}, {0x10, " LIST"}, {0x20, " INDEX"}, {0x40, " GET"}};
  for (const auto& w : kWords)
    if (perm & w.bit) out += w.word;
  return out;
}

// The same split as in ScheduleLines, but all on one line with a blank before each entry, and
// without the PING flag and ETRN text. `kind` goes to DescribeSchedule: 0 for remote accounts, 1
// for routes.
std::string ScheduleWords(const char* list, int32_t kind) {
  std::string out;
  std::string all(list);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    std::string item = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? all.size() + 1 : end + 1;
    if (item.empty()) continue;
    SCHEDULESTRUCT e;
    ParseSchedule(e, item.c_str());
    std::string d;
    DescribeSchedule(e.periodic, e.from, e.to, e.interval, e.days, e.limit, d, "", kind);
    out += " " + d;
  }
  return out;
}

}  // namespace

// Climbs from minutes to hours to days only while nothing is left over: 259200 s is 4320 minutes,
// 72 hours, "3 days"; 90000 s is 25 hours and stays so. Seconds beyond a whole minute are dropped,
// so 90 gives "1 minutes" and 59 gives "0 minutes".
std::string SupportTimerText(int32_t seconds, bool attempts) {
  if (attempts) return FormatText("%d retries", seconds);
  int32_t minutes = seconds / 60;
  if (minutes > 59 && minutes % 60 == 0) {
    int32_t hours = minutes / 60;
    if (hours > 23 && hours % 24 == 0) return FormatText("%d days", hours / 24);
    return FormatText("%d hours", hours);
  }
  return FormatText("%d minutes", minutes);
}

std::string SupportSystemSection() {
  auto g = GetServerSettings();
  std::string out = "\r\n----- Operating system -----\r\n\r\n";
  // Zeroed, so that a failed uname leaves empty strings rather than stack contents; the machine is
  // then shown as "unknown".
  struct utsname u {};
  uname(&u);
  // Numbers that the release text does not supply stay 0. "6.1.0-18-amd64" gives 6, 1 and 0, as
  // the scan stops behind the third number.
  long major = 0, minor = 0, build = 0;
  sscanf(u.release, "%ld.%ld.%ld", &major, &minor, &build);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  out += FormatText("System:               %s\r\n", u.sysname);
  // Only the low 16 bits of the build are shown: 70000 would read 4464.
  out += FormatText("Version:              %ld.%ld Build %ld\r\n", major, minor, build & 0xffff);
  // sysconf gives -1 when it cannot tell the count; the report then says 1.
  out += FormatText("Processor:            %ld x %s\r\n\r\n", cpus < 1 ? 1L : cpus, u.machine[0] ? u.machine : "unknown");
  out += "Winsock version:      " + g->WinsockDescription + "\r\n";
  out += "Winsock state:        " + g->WinsockStatus + "\r\n";
  out += "IP address:           " + g->LocalAddressList + "\r\n\r\n";
  std::string fs = RootFileSystem();
  out += "Drives:               /" + (fs.empty() ? std::string() : " (" + fs + ")") + "\r\n";
  out += "Services:             " + ServicesText() + "\r\n\r\n";
  return out;
}

std::string SupportConfigurationSection() {
  // Each block is fetched once and used to the end, so the lines drawn from it show one state of
  // the settings.
  auto g = GetServerSettings();
  auto smtp = GetSmtpSettings();
  auto pop3 = GetPop3Settings();
  auto imap4 = GetImap4Settings();
  const int32_t sf = smtp->Flags;
  std::string out = "\r\n----- TAVRIN Configuration Settings -----\r\n\r\n-- System --\r\n";
  out += "Host name:            " + g->HostName + "\r\n";
  out += "Domain:               " + g->Domain + "\r\n";
  out += "Nameserver:           " + g->NameServer + "\r\n";
  out += "Use adaptor:          " + ((g->Flags & SysFlagSpecialIp) ? g->UseSpecialIP : std::string("ANY")) + "\r\n";

  out += "\r\n-- Administrator --\r\n";
  out += "Def. alias/Mailbox:   " + g->AdministratorName + " / " + g->AdministratorMailBox + "\r\n";
  out += "Unknown users:        ";
  // Each branch has its own notice flag: the originator's counts only when unknown users are
  // forwarded, the administrator's only when their mail is rejected.
  if (sf & SmtpFlagForwardUnknown) {
    // The type indexes kForwardTypes, which has four entries; a value outside 0 to 3 is shown as
    // the first, "<mail address> ".
    int32_t type = smtp->ForwardType >= 0 && smtp->ForwardType <= 3 ? smtp->ForwardType : 0;
    out += std::string("Forward to: ") + kForwardTypes[type] + smtp->ForwardUnknown;
    if (sf & SmtpFlagInfoOriginatorUnknown) out += ", Info to originator";
  } else {
    out += "Reject mail";
    if (sf & SmtpFlagInfoAdminUnknown) out += ", Info to admin";
  }
  if (sf & SmtpFlagSearchOtherDomains) out += ", Search in other local domains, ";
  out += "\r\nResponder mask:       " + g->NoResponse + "\r\n";

  out += "\r\n-- Connection --\r\n";
  if (g->Flags & SysFlagDialUp)
    out += FormatText("Connection:           Dial-Up profile '%s', Disconnect after %d Seconds\r\n", g->RASEntry.c_str(),
                  g->ClosingTime);
  else
    out += "Connection:           Network\r\n";
  out += FormatText("Ports:                SMTP %d/%d, POP3 %d/%d, IMAP4 %d/%d, Control %d, Password %d, DNS %d\r\n",
                smtp->Port, smtp->PortEx, pop3->Port, pop3->PortEx, imap4->Port, imap4->PortEx, g->Port,
                g->PasswordPort, smtp->DnsPort);
  out += FormatText("Max. thread number:   %d\r\n", smtp->MaxThreads);

  out += "\r\n-- Exchange --\r\n";
  // Built from the flags with Add, which puts in the commas: whichever item comes first stands
  // without one, and the order of the tests is the order in the line.
  std::string forward;
  if (sf & SmtpFlagDnsLookup) forward = "Use DNS";
  if (g->Flags & SysFlagIpCache) Add(forward, FormatText("IP cache with max. size of %d kbytes", g->IpCacheSize));
  if (sf & SmtpFlagDomainAsHost) Add(forward, "Domain as hostname");
  if (sf & SmtpFlagSearchSubDomains) Add(forward, "Search subdomains");
  if (sf & SmtpFlagExchangeHost) Add(forward, "Use MX host: " + smtp->ExchangeHost);
  out += "Forward:              " + forward + "\r\n";
  // Stands even when all three lists are empty, as ScheduleLines then adds nothing.
  out += "Update outbasket:\r\n";
  out += ScheduleLines(smtp->SMTPSchedule, "   Normal priority:   ", true);
  out += ScheduleLines(smtp->SMTPScheduleHigh, "   High priority:     ", false);
  out += ScheduleLines(smtp->SMTPScheduleLow, "   Low priority:      ", false);
  std::string protocol;
  if (sf & SmtpFlagEsmtp) protocol = "Use ESMTP";
  if (sf & SmtpFlagMaxSize) Add(protocol, FormatText("Max. message size %d bytes", smtp->ESMTPMaxMsgSize));
  if (sf & SmtpFlagSendEsmtp) {
    Add(protocol, "Forward mail using ESMTP");
    // Shown only together with ESMTP forwarding; set alone, the flag does not appear in the
    // report.
    if (sf & SmtpFlagSendSize) Add(protocol, "Force message size");
  }
  out += "Protocol:             " + protocol + "\r\n";

  out += "\r\n-- Options --\r\n";
  std::string undeliverable;
  if (sf & SmtpFlagReturnToOriginator) undeliverable = "Return to sender";
  if (sf & SmtpFlagInfoAdmin) {
    Add(undeliverable, "Info to Admin");
    if (sf & SmtpFlagAttachOriginal) Add(undeliverable, "Attach message");
  }
  if (sf & SmtpFlagInfoOriginatorDelay)
    Add(undeliverable, "Warning after " + SupportTimerText(smtp->WarnTimer, sf & SmtpFlagWarnInAttempts));
  // Added without a condition, so this line is never empty. The flag only decides whether the
  // timer is read as attempts or as seconds: 7 is "7 retries" with it, 259200 is "3 days" without.
  Add(undeliverable, "Return after " + SupportTimerText(smtp->ReturnTimer, sf & SmtpFlagReturnInAttempts));
  out += "Undeliverable mail:   " + undeliverable + "\r\n";
  out += "Priority keywords:\r\n";
  out += "   High priority:     " + g->PriorityHigh + "\r\n";
  out += "   Low priority:      " + g->PriorityLow + "\r\n";
  std::string misc;
  if (sf & SmtpFlagReplyTo) misc = "Create 'Reply-To:'";
  if (sf & SmtpFlagReceipts) Add(misc, "Send receipt");
  if (g->Flags & SysFlagDiskSpaceWarning)
    Add(misc, FormatText("Info to admin if free diskspace less than %d\r\n", g->MinDiskSpace));
  out += "Miscellaneous:        " + misc + "\r\n";

  out += "\r\n-- Security --\r\n";
  std::vector<std::string> spam;
  if (sf & SmtpFlagCheckHelo) spam.push_back("Check name of sending host");
  if (sf & SmtpFlagRejectNoMx) spam.push_back("Reject mail if originator domain has no MX record");
  if (sf & SmtpFlagNoRelayAddress) spam.push_back("Do not forward if the originator address is not local");
  if (sf & SmtpFlagNoRelayDomain) spam.push_back("Do not forward if the originator domain is not local");
  if (smtp->MaxExtRecipients > 0)
    spam.push_back(FormatText("Reject incoming mail if number of external recipients exceeds %d", smtp->MaxExtRecipients));
  if (smtp->InfoExtRecipients > 0)
    spam.push_back(
        FormatText("Info to administrator if number of external recipients exceeds %d", smtp->InfoExtRecipients));
  std::string spamText;
  // The items stand one below another: every item but the first is preceded by a line break and
  // kIndent.
  for (const std::string& item : spam) spamText += (spamText.empty() ? "" : "\r\n" + kIndent) + item;
  out += "Spamming protection:  " + spamText + "\r\n";
  out += FormatText("Timeouts:             Client %d sec, Connection %d sec, Command %d sec, DNS %d sec\r\n",
                g->ClientTimeout, g->ConnectTimeout, g->CommandTimeout, g->DnsTimeout);
  std::string watchdog;
  if (sf & SmtpFlagWatchdog) watchdog = "SMTP";
  if (pop3->Flags & Pop3FlagWatchdog) Add(watchdog, "POP3");
  if (imap4->Flags & Imap4FlagWatchdog) Add(watchdog, "IMAP4");
  // One interval serves all three services, so it is added once, and only when at least one of
  // them is watched.
  if (!watchdog.empty()) watchdog += FormatText(", Interval %d min.", g->WatchInterval);
  out += "Watchdog:             " + watchdog + "\r\n";

  out += "\r\n-- Control --\r\n";
  out += FirewallLines();
  std::string options;
  if (g->Flags & SysFlagScrambleMessages) options = "Encrypt messages";
  if (g->Flags & SysFlagDenyTelnet) Add(options, "Deny Telnet connections");
  if (sf & SmtpFlagDenyVrfy) Add(options, "Deny VRFY");
  out += "Options:              " + options + "\r\n";

  out += "\r\n-- ODBC --\r\n";
  if (g->Flags & SysFlagOdbcUsers)
    out += "Store user accounts:  in ODBC datasource '" + g->ODBCUserSource + "'\r\n";
  else
    out += "Store user accounts:  as file in directory " + g->ConfigPath + "\r\n";
  if (g->Flags & SysFlagOdbcLog)
    out += "Store event log:      in ODBC datasource/table '" + g->ODBCLogSource + "/" + g->ODBCLogTable + "'\r\n";
  else
    out += "Store event log:      as file in directory " + g->LogPath + "\r\n";

  out += "\r\n-- Event log --\r\n";
  // kLogLevels has six entries; a level outside 0 to 5 is shown as "No Logging".
  int32_t level = g->LogLevel >= 0 && g->LogLevel <= 5 ? g->LogLevel : 0;
  out += FormatText("Logging level:        %s, Delete after %d Days\r\n", kLogLevels[level], g->MaxLogTime);
  out += "Temp directory:       " + g->TempPath + "\r\n";
  out += "Mail directory:       " + g->MailPath + "\r\n";
  out += "Config directory:     " + g->ConfigPath + "\r\n";
  out += "HTML directory:       " + g->HTMLPath + "\r\n\r\n";
  out += "File versions\r\n";
  out += "   SMTP service:      " + g->SmtpVersion + "\r\n";
  out += "   POP3 service:      " + g->Pop3Version + "\r\n";
  out += "   IMAP4 service:     " + g->Imap4Version + "\r\n";
  out += "   Control service:   " + g->ControlVersion + "\r\n\r\n";
  return out;
}

// Every kind keeps its heading even without records. The callbacks append to `out` by reference,
// which holds because ForEachRecord calls them before it returns.
std::string SupportUserDatabaseSection() {
  std::string out = "\r\n----- TAVRIN User Configuration -----\r\n\r\n-- Domains --\r\n";
  ForEachRecord<DOMAINSTRUCT>([&](const DOMAINSTRUCT& d) {
    out += FormatText("%s (%s)", d.Name, d.Description);
    if (d.AdminAlias[0]) out += std::string(", AdminAlias/Mailbox: ") + d.AdminAlias + "/" + d.AdminMailbox;
    if (d.ListservAlias[0]) out += std::string(", Listserv: ") + d.ListservAlias;
    // Forwarding takes precedence: the notice to the administrator is listed only for a domain
    // that does not forward unknown users.
    if (d.Flags & DomainFlagForwardUnknown) {
      // Stands for any kind the switch does not name.
      const char* kind = "<mail address> ";
      switch (d.Flags & DomainForwardKind) {
        case DomainForwardDomain: kind = "<mail domain> "; break;
        case DomainForwardHost: kind = "<remote mail host> "; break;
        case DomainForwardOriginalHost: kind = "<original domain as host> "; break;
        default: break;
      }
      out += std::string(", Forward unknown to: ") + kind + d.ForwardUnknown;
      if (d.Flags & DomainFlagInfoOriginator) out += ", Info to originator";
    } else if (d.Flags & DomainFlagInfoAdmin) {
      out += ", NotifyUnknown";
    }
    if (d.Flags & DomainFlagNtUsers) out += FormatText(", NTGroup/Domain: %s/%s", d.NTAccount, d.NTDomain);
    out += "\r\n";
  });

  out += "\r\n-- Users --\r\n";
  ForEachRecord<USERSTRUCT>([&](const USERSTRUCT& u) {
    out += FormatText("%s@%s (%s), Account: %s", u.Alias, u.Domain, u.Name, u.Account);
    out += std::string((u.Flags & UserFlagRemote) ? ", Remote: " : ", Local: ") + u.Mailbox;
    // For the optional texts a zero first character means empty and leaves the item out, label
    // included.
    if (u.MailAccount[0]) out += std::string(", Remote Accounts: ") + u.MailAccount;
    if (u.CopyIn[0]) out += std::string(", Copy-In: ") + u.CopyIn;
    if (u.CopyOut[0]) out += std::string(", Copy-Out: ") + u.CopyOut;
    if (u.Flags & UserFlagDeleteOlder) out += FormatText(", DeleteOlder: %d days", u.DeleteOlder);
    if (u.Flags & UserFlagForwardOlder) out += FormatText(", ForwardOlder: %d days to %s", u.ForwardOlder, u.ForwardOlderTo);
    if (u.Flags & UserFlagInfoOlder) out += FormatText(", InfoOlder: %d days", u.InfoOlder);
    if (u.Flags & UserFlagLimit) out += FormatText(", Limit: %d", u.Limit);
    // The domain-only flag just narrows the admin flag: both set give ADMINDOMAIN, the domain-only
    // flag alone gives nothing.
    if (u.Flags & UserFlagAdmin) out += (u.Flags & UserFlagAdminDomainOnly) ? ", ADMINDOMAIN" : ", ADMIN";
    if (u.Flags & UserFlagLocalOnly) out += ", LOCALONLY";
    out += "\r\n";
  });

  out += "\r\n-- Mailing lists --\r\n";
  ForEachRecord<LISTSTRUCT>([&](const LISTSTRUCT& l) {
    out += FormatText("%s@%s (%s), Owner: %s@%s", l.Alias, l.Domain, l.Name, l.OwnerAlias, l.OwnerDomain);
    if (l.Flags & ListFlagCopyToOwner) out += ", CopyToOwner";
    if (l.Flags & ListFlagDenyExpn) out += ", DenyEXPN";
    if (l.Flags & ListFlagMaxSize) out += FormatText(", MaxSize: %d KB", l.MaxSize);
    if (l.Flags & ListFlagMaxRecip) out += FormatText(", MaxRecip: %d", l.MaxRecip);
    if (l.Flags & ListFlagLowPriority) out += ", LowPrio";
    if (l.Flags & ListFlagOwnerToFrom) out += ", OwnerToFrom";
    if (l.Flags & ListFlagInfoJoin) out += ", InfoJoin";
    if (l.Flags & ListFlagInfoLeave) out += ", InfoLeave";
    // Should several flags be set, the first tested wins: "All" before "List", and "Recip" when
    // neither is set. The reply words below work likewise.
    out += (l.Flags & ListFlagToAll) ? ", TO: All" : (l.Flags & ListFlagToList) ? ", TO: List" : ", TO: Recip";
    out += (l.Flags & ListFlagReplyToOwner) ? ", Reply: Owner" : (l.Flags & ListFlagReplyToList) ? ", Reply: List" : ", Reply: Orig";
    if (l.OwnerPerm) out += ", OwnerPerm:" + Permissions(l.OwnerPerm);
    if (l.MemberPerm) out += ", MemberPerm:" + Permissions(l.MemberPerm);
    if (l.AllPerm) out += ", AllPerm:" + Permissions(l.AllPerm);
    if (l.Responder[0]) out += std::string(", Responder: ") + l.Responder;
    out += "\r\n";
  });

  out += "\r\n-- Auto responders --\r\n";
  ForEachRecord<AUTOSTRUCT>([&](const AUTOSTRUCT& a) {
    out += FormatText("%s (%s)", a.Name, (a.Flags & AutoFlagGlobal) ? "GLOBAL" : a.Domain);
    out += (a.Flags & AutoFlagText) ? std::string(", NoFile") : std::string(", File: ") + a.FileName;
    if (a.Mask[0]) out += std::string(", Mask: ") + a.Mask;
    // The dates count only with their flag; without it the stored value is not shown, whatever it
    // holds.
    if (a.Flags & AutoFlagBegin) out += ", BEGIN: " + DateTimeText(a.BeginDate, a.BeginTime);
    if (a.Flags & AutoFlagExpire) out += ", END: " + DateTimeText(a.ExpireDate, a.ExpireTime);
    if (a.Flags & AutoFlagDeleteExpired) out += ", DELETE";
    out += "\r\n";
  });

  out += "\r\n-- Executables --\r\n";
  ForEachRecord<EXECSTRUCT>([&](const EXECSTRUCT& e) {
    out += FormatText("%s@%s (%s), App: %s, Arg: %s", e.Alias, e.Domain, e.Name, e.Application, e.Arguments);
    if (e.Flags & ExecFlagKeywords) out += std::string(", Keywords: ") + e.Keywords;
    if (e.Flags & ExecFlagMailbox) out += std::string(", Mailbox: ") + e.Mailbox;
    out += "\r\n";
  });

  out += "\r\n-- Remote mail accounts --\r\n";
  ForEachRecord<ACCOUNTSTRUCT>([&](const ACCOUNTSTRUCT& a) {
    out += FormatText("%s (%s), Host: %s", a.Name, (a.Flags & AccountFlagGlobal) ? "GLOBAL" : a.Domain, a.Host);
    out += (a.Flags & AccountFlagImap4) ? ", IMAP4" : ", POP3";
    out += ", Timer:" + ScheduleWords(a.Schedule, 0);
    if (a.Flags & AccountFlagRas) out += std::string(", UseRAS: ") + a.RasProfile;
    if (a.Flags & AccountFlagShared) out += ", SHARED";
    if (a.Flags & AccountFlagDelete) out += ", DELETE";
    if (a.Flags & AccountFlagUnread) out += ", UIDL";
    // These five flags are negative, so a word appears when its flag is clear: an account with
    // Flags 0 shows RECFIRST, RECALL, TO, CC and XENV.
    if (!(a.Flags & AccountFlagNoFirstReceived)) out += ", RECFIRST";
    if (!(a.Flags & AccountFlagNoAllReceived)) out += ", RECALL";
    if (!(a.Flags & AccountFlagNoTo)) out += ", TO";
    if (!(a.Flags & AccountFlagNoCc)) out += ", CC";
    if (!(a.Flags & AccountFlagNoEnvelopeTo)) out += ", XENV";
    if (a.Flags & AccountFlagSyncOutbasket) out += ", SYNC";
    out += "\r\n";
  });

  out += "\r\n-- Static routes --\r\n";
  ForEachRecord<ROUTESTRUCT>([&](const ROUTESTRUCT& r) {
    out += r.Name;
    out += r.Type == RouteTypeAddress ? ", Address: " : r.Type == RouteTypeHost ? ", Host: " : ", Domain: ";
    out += (r.Type == RouteTypeHost && (r.Flags & RouteFlagDomainAsHost)) ? std::string(", USEDOMAIN") : std::string(r.Destination);
    out += std::string(", Filter:") + r.Filter;
    // Timer and connection words are for host routes with a schedule; without one the wait and RAS
    // flags are not shown even when set.
    if (r.Type == RouteTypeHost && r.Schedule[0]) {
      out += ", Timer:" + ScheduleWords(r.Schedule, 1);
      if (r.Flags & RouteFlagWaitConnect) out += ", WAITFORCONNECT";
      if (r.Flags & RouteFlagWaitEtrn) out += std::string(", WAITFORETRN: ") + r.EtrnNode;
      if (r.Flags & RouteFlagRas) out += std::string(", UseRAS:") + r.RasProfile;
    }
    out += "\r\n";
  });
  return out;
}
