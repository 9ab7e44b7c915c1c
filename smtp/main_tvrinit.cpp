// tvrinit: prepares a TAVRIN_HOME so that the services start on it and
// deliver mail.
//
// On a home without settings it writes the control key (HostName, Domain,
// the paths below TAVRIN_HOME, log level 3) and the SMTP key with safe defaults: ESMTP
// with the size limit, and no relaying for senders from outside (neither a
// sender address nor a sender domain that is not local may relay). It then
// makes sure the domain record of `Domain` and the administrator's mailbox
// user exist. Settings already present are left alone, so running it again
// (scripts/run.sh does on every start) keeps an administrator's changes:
// the first run sets the defaults, a later run writes only what its
// options name - a value it does not name stays in its key as it stands,
// also one whose line cannot be read (tvrinit says so, as every program
// that loads the key does), rather than be written over with the default
// it loads as.
//
// The administrator's password is never built in: it is taken from
// -password, else from the environment variable TAVRIN_ADMIN_PASSWORD, else
// a random one is made and written to config/admin.password (mode 0600).
// Both are for the admin user a run makes: on a home whose admin exists,
// -password is not taken, and the run says so (-user admin=PASSWORD sets
// his password).
//
// Further records for tests and first set-ups:
//   -user ALIAS[@DOMAIN][=PASSWORD]    a mailbox user (login name ALIAS@DOMAIN)
//   -imapuser ALIAS[@DOMAIN][=PASSWORD]  a user of the IMAP4 folder store (login name
//                                      ALIAS@DOMAIN)
// A user made without a password gets a random one in
// config/ALIAS@DOMAIN.password (mode 0600); tvrinit prints the path. A
// password given for a user who is there already replaces that file's:
// the file is removed when it holds his old password (as config/admin.password
// is for the admin user), since a password the administrator chose is kept
// nowhere in the clear - the user database does so for every program that
// changes a password; tvrinit says which files went.
//   -list ALIAS[@DOMAIN]=ADDR[,ADDR]   a mailing list with its members
//   -responder ALIAS[@DOMAIN]=TEXT     a user answered by an auto-responder
//   -deny IP                           a firewall rule refusing SMTP clients from IP
// Settings: -port N (SMTP port), -pop3port N, -imapport N, -controlport N
// (the control service), -passwordport N (the password service), -webport N
// (the web administration and web mail), -hostname NAME, -domain NAME,
// -loglevel N, -maxsize BYTES (ESMTPMaxMsgSize). A port that another
// service of the home listens on is refused with the reason (exit 2): the
// service started second could never listen.
//
// A home whose user database and event log live in an ODBC data source
// (several servers sharing one database server):
//   -odbc DSN            both in the data source named DSN (SysFlagOdbcUsers,
//                        SysFlagOdbcLog)
//   -odbclogin NAME      the login for it; the password comes from
//                        TAVRIN_ODBC_PASSWORD (never from the command line,
//                        where every user of the machine could read it)
//   -odbclogtable NAME   the event-log table (default "TavrinLog")
//   -textlog             the event log in text files again (only the user
//                        database in the data source)
// The tables are checked and, where the data source has none, made; the
// domain and users then go into the data source, which is where the
// services read them, and the tables are analysed, so the database
// server plans key look-ups with indexes from the first query on.
//
// tvrinit copies the page templates of the web administration of its tree
// (installed, or the build tree, which holds them in the same place) into
// HTMLPath, each one the home does not have yet (an administrator's own
// pages are kept).
//
// Outgoing mail: a new home takes its name servers from the system's
// resolver configuration (the IPv4 "nameserver" lines of /etc/resolv.conf)
// and gets a queue schedule (a pass when mail arrives, and every five
// minutes over all three classes), so mail for other domains goes out and
// the log says what became of it. -nameserver LIST (IPv4 addresses,
// ";"-separated, "none" for none), -resolvconf FILE (the name servers of
// that file; a file that cannot be read, a folder or a file that names no
// IPv4 name server is refused, exit code 2: an empty list would stop
// outgoing mail) and -queueinterval MINUTES (0: no schedule) set them, on a
// new home or later; an existing home keeps what it has, none included.
//
// The folders of the home are stored relative to it, so a copy of the home
// (cp -a) is a home of its own; a home an older tvrinit wrote absolute paths
// into gets them relative at the next run. A home copied with such paths
// still names the folders of the original: tvrinit says which and stops
// (exit code 2, the home as it was) rather than write passwords and page
// templates into the other home; -ownfolders sets each of them to the same
// folder of this home. The files that lists and responders name are
// written relative to the configuration folder the same way: every run
// writes those records again, and one naming a file of another home stops
// it (exit code 2) unless -ownfolders takes the same file of this home.
//
// tvrinit checks before it writes: every value by the rule of its kind
// (common/value_rules.h; a setting's number by the rule of that setting,
// the one its loader applies), the settings it reads, the folders they name,
// the ODBC tables, the lists and responders it writes again, the users
// its options change, and every record it will make, built as it will write
// it (smtp/tvrinit_records.h: a name its record field cannot hold is refused,
// never stored cut). A refusal ends the run with the reason on stderr and
// the home as it was (exit code 2 for a value, another home's folder or
// file; 1 for a user it may not change, settings it cannot read, a data
// source that does not answer). Only then does it write; a write that fails
// (a full disk) ends the run with exit code 1, naming what could not be
// written and everything written before it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/firewall.h"
#include "common/home_folders.h"
#include "common/new_password.h"
#include "common/odbc.h"
#include "common/record_paths.h"
#include "common/record_traits.h"
#include "common/records.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "platform/program_switches.h"
#include "platform/registry.h"
#include "smtp/odbc_home.h"
#include "smtp/setup_journal.h"
#include "smtp/tvrinit_options.h"
#include "smtp/tvrinit_records.h"
#include "userdb/tvr_db.h"

namespace {

using Options = TvrinitOptions;

// Set once a failure has been told with its own reason: the closing line
// adds nothing then (a refused change is no record that failed to write).
bool g_failureTold = false;

bool Fail(const std::string& why) {
  fprintf(stderr, "tvrinit: %s\n", why.c_str());
  g_failureTold = true;
  return false;
}

// What this run has written: a write that fails is told with it.
SetupJournal g_written;

// A write that failed: its reason, then what the run wrote before it.
bool WriteFailed(const std::string& why) {
  Fail(why);
  fprintf(stderr, "tvrinit: %s\n", g_written.Before().c_str());
  return false;
}

// Why the user database did not take the call just made.
std::string StoreWhy() {
  const std::string refusal = TVR_DB_GetLastRefusal(MailDb());
  if (!refusal.empty()) return refusal;
  if (TVR_DB_GetLastStatus(MailDb()) == TvrDbUnavailable) return "the user database does not answer";
  return "the user database could not store it";
}

void Usage(FILE* to = stderr) {
  fprintf(to,
          "usage: tvrinit [-port N] [-pop3port N] [-imapport N] [-controlport N] [-passwordport N] [-webport N]\n"
          "               [-hostname NAME] [-domain NAME] [-loglevel N] [-maxsize BYTES]\n"
          "               [-password PW] [-odbc DSN [-odbclogin NAME] [-odbclogtable NAME]] [-textlog]\n"
          "               [-nameserver IP[;IP...]|none] [-resolvconf FILE] [-queueinterval MINUTES] [-ownfolders]\n"
          "               [-user ALIAS[@DOMAIN][=PASSWORD]] [-imapuser ALIAS[@DOMAIN][=PASSWORD]]\n"
          "               [-list ALIAS[@DOMAIN]=ADDR[,ADDR...]]\n"
          "               [-responder ALIAS[@DOMAIN]=TEXT] [-deny IP]\n");
}

// The IPv4 name servers of a resolv.conf file into `list`, ";"-separated,
// as many as fit the NameServer value. Returns why the file gives none: it
// cannot be read, or names no IPv4 name server (the DNS client speaks
// IPv4); "" when it gives some. An empty list would stop outgoing mail.
std::string NameServersOf(const std::string& resolvConf, std::string& list) {
  list.clear();
  struct stat st {};
  if (::stat(resolvConf.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a resolver configuration";
  std::string text;
  if (!platform::ReadFile(resolvConf, text)) return std::strerror(errno);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    char word[32], address[64];
    if (std::sscanf(line.c_str(), " %31s %63s", word, address) != 2 || std::strcmp(word, "nameserver") != 0)
      continue;
    in_addr parsed{};
    if (inet_pton(AF_INET, address, &parsed) != 1) continue;
    std::string next = list.empty() ? address : list + ";" + address;
    if (next.size() >= kNameServerWidth) break;
    list = next;
  }
  if (list.empty()) return "it names no IPv4 name server (no \"nameserver\" line with an IPv4 address)";
  return std::string();
}

// Schedule entries: once when mail arrives; every `minutes` minutes.
std::string ArrivalSchedule() {
  SCHEDULESTRUCT e;
  e.days = ScheduleAllDays;
  std::string text;
  FormatSchedule(e, text);
  return text;
}
std::string PeriodicSchedule(int minutes) {
  SCHEDULESTRUCT e;
  e.periodic = 1;
  e.interval = minutes;
  e.days = ScheduleAllDays;
  std::string text;
  FormatSchedule(e, text);
  return text;
}

// "alias@domain" or "alias" (the default domain).
void SplitAddress(const std::string& text, const std::string& defDomain, std::string& alias,
                  std::string& domain) {
  size_t at = text.find('@');
  alias = text.substr(0, at);
  domain = at == std::string::npos ? defDomain : text.substr(at + 1);
}

// The user database and the event log into ODBC data source `o.odbcSource`.
void UseOdbc(const Options& o, ServerSettingsBlock& g) {
  if (o.textLog) g.Flags &= ~SysFlagOdbcLog;
  if (o.odbcSource.empty()) return;
  const char* pw = getenv("TAVRIN_ODBC_PASSWORD");
  g.Flags |= SysFlagOdbcUsers | (o.textLog ? 0 : SysFlagOdbcLog);
  g.ODBCUserSource = g.ODBCLogSource = o.odbcSource;
  if (!o.odbcLogin.empty()) g.ODBCUserLogin = g.ODBCLogLogin = o.odbcLogin;
  if (pw) g.ODBCUserPass = g.ODBCLogPass = pw;
  if (!o.odbcLogTable.empty()) g.ODBCLogTable = o.odbcLogTable;
  if (g.ODBCLogTable.empty()) g.ODBCLogTable = "TavrinLog";
}

// ---------------------------------------------------------------------------
// The check: everything a run will write, decided and judged before the
// first write.

struct Plan {
  bool fresh = false;         // no SMTP key yet
  bool freshControl = false;  // no control key yet
  bool freshImap = false, freshPop3 = false;
  ServerSettingsBlock g;
  SmtpSettingsBlock smtp;
  Imap4SettingsBlock imap;
  Pop3SettingsBlock pop3;
  // What a key that is there is compared with: a value the run writes
  // differs from it. The blocks as loaded, but for the values an option
  // names (written even when equal to what a line that cannot be read
  // loads as) and the folders stored other than relative to the home.
  ServerSettingsBlock baseG;
  SmtpSettingsBlock baseSmtp;
  Imap4SettingsBlock baseImap;
  Pop3SettingsBlock basePop3;
  // The lists and responders written again (their paths stored relative to
  // the configuration folder).
  std::vector<LISTSTRUCT> lists;
  std::vector<AUTOSTRUCT> autos;
  // What -ownfolders takes for this home, said once it is written: the
  // path settings, and the paths of the lists and responders.
  std::vector<std::string> takenFolders, takenFiles;
  bool makeAdmin = false;
  std::string adminPassword;  // "" for a random one
};

// A baseline value that differs from `value`: the value is written.
void Differ(int32_t& base, int32_t value) { base = value ^ 1; }
void Differ(std::string& base, const std::string& value) { base = value + "\n"; }

// The baselines a key that is there is written against (Plan::base*): a
// later run writes only what its options name, so a value it leaves alone
// - one whose line cannot be read included, which loads as its default -
// stays in the key as it was. Two things are written whatever they hold:
// each value an option names, and a folder stored other than relative to
// the home (an older tvrinit wrote absolute paths; a copy of the home must
// be a home of its own).
void PlanBaselines(const Options& o, Plan& plan) {
  plan.baseG = *GetServerSettings();
  plan.baseSmtp = *GetSmtpSettings();
  plan.baseImap = *GetImap4Settings();
  plan.basePop3 = *GetPop3Settings();
  ServerSettingsBlock& bg = plan.baseG;
  const ServerSettingsBlock& g = plan.g;
  if (!o.hostName.empty()) Differ(bg.HostName, g.HostName);
  if (!o.domain.empty()) Differ(bg.Domain, g.Domain);
  if (o.logLevel >= 0) Differ(bg.LogLevel, g.LogLevel);
  if (o.controlPort >= 0) Differ(bg.Port, g.Port);
  if (o.passwordPort >= 0) Differ(bg.PasswordPort, g.PasswordPort);
  if (o.nameServerGiven || o.resolvConfGiven) Differ(bg.NameServer, g.NameServer);
  if (!o.odbcSource.empty() || o.textLog) Differ(bg.Flags, g.Flags);
  if (!o.odbcSource.empty()) {
    Differ(bg.ODBCUserSource, g.ODBCUserSource);
    Differ(bg.ODBCLogSource, g.ODBCLogSource);
    Differ(bg.ODBCLogTable, g.ODBCLogTable);
  }
  for (const PathSetting& p : kPathSettings) {
    std::string stored;
    if (platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, p.name, kPathWidth, stored) &&
        stored != platform::StoredHomePath(g.*p.field))
      Differ(bg.*p.field, g.*p.field);
  }
  if (o.port >= 0) Differ(plan.baseSmtp.Port, plan.smtp.Port);
  if (o.maxSize >= 0) Differ(plan.baseSmtp.ESMTPMaxMsgSize, plan.smtp.ESMTPMaxMsgSize);
  if (o.queueInterval >= 0) {
    Differ(plan.baseSmtp.SMTPSchedule, plan.smtp.SMTPSchedule);
    Differ(plan.baseSmtp.SMTPScheduleHigh, plan.smtp.SMTPScheduleHigh);
    Differ(plan.baseSmtp.SMTPScheduleLow, plan.smtp.SMTPScheduleLow);
  }
  if (o.imapPort >= 0) Differ(plan.baseImap.Port, plan.imap.Port);
  if (o.pop3Port >= 0) Differ(plan.basePop3.Port, plan.pop3.Port);
}

// The settings as this run will write them. Returns the exit code of a
// refusal (its reason told): settings that cannot be read, folders of
// another home without -ownfolders; 0 when the run may go on.
int PlanSettings(const Options& o, Plan& plan) {
  // What a new home gets by default; a home that has the key keeps its
  // values (an empty name server list or queue schedule included).
  plan.fresh = !platform::RegKeyExists(platform::Hive::LocalMachine, kSmtpParametersKey);
  plan.freshControl = !platform::RegKeyExists(platform::Hive::LocalMachine, kControlParametersKey);
  // Settings that cannot be read would be written back as defaults.
  std::string err;
  if (!LoadGlobalSettings(&err) || !LoadSmtpSettings(&err) || !LoadImap4Settings(&err) || !LoadPop3Settings(&err)) {
    Fail("the settings cannot be read: " + err);
    return 1;
  }

  plan.freshImap = !platform::RegKeyExists(platform::Hive::LocalMachine, kImap4ParametersKey);
  plan.freshPop3 = !platform::RegKeyExists(platform::Hive::LocalMachine, kPop3ParametersKey);

  ServerSettingsBlock& g = plan.g;
  g = *GetServerSettings();
  if (!o.hostName.empty()) g.HostName = o.hostName;
  if (!o.domain.empty()) g.Domain = o.domain;
  if (g.Domain.empty()) g.Domain = g.HostName;
  // A home without a control key loads without paths: give it the ones
  // below TAVRIN_HOME.
  const std::string home = platform::TavrinHome();
  auto fill = [](std::string& field, const std::string& value) {
    if (field.empty()) field = value;
  };
  fill(g.InstallPath, home);
  fill(g.MailPath, home + "/mail");
  fill(g.TempPath, home + "/temp");
  fill(g.LogPath, home + "/log");
  fill(g.ConfigPath, home + "/config");
  fill(g.CachePath, home + "/cache");
  fill(g.HTMLPath, home + "/html");
  // The path settings that name folders of another home: with -ownfolders
  // each becomes the same folder of this home (said), else the first is
  // told and the run stops.
  if (!o.ownFolders) {
    if (const std::string fault = OtherHomeFault(g); !fault.empty()) {
      Fail(fault + "; -ownfolders sets it to the same folder of this home");
      return 2;
    }
  } else {
    for (const PathSetting& p : kPathSettings) {
      std::string& path = g.*p.field;
      const std::string other = platform::OtherHomeOf(path);
      if (other.empty()) continue;
      const std::string own = platform::InThisHome(path);
      plan.takenFolders.push_back(std::string(p.name) + " " + path + " (in the home " + other + ") is " + own +
                                  " now");
      path = own;
    }
  }
  fill(g.AdministratorName, "postmaster");
  fill(g.AdministratorMailBox, AdminInbox(g.Domain));
  // A new home logs failures and events (connections, deliveries, what
  // became of outgoing mail), not every command.
  if (plan.freshControl) g.LogLevel = 3;
  if (o.logLevel >= 0) g.LogLevel = o.logLevel;
  if (o.controlPort >= 0) g.Port = o.controlPort;
  if (o.passwordPort >= 0) g.PasswordPort = o.passwordPort;
  if (o.webPort >= 0) g.WebPort = o.webPort;
  // A new home's block holds none yet: the room mail keeps free is written
  // as the services will read it.
  g.MinDiskSpace = MinDiskSpaceOf(g.MinDiskSpace);
  UseOdbc(o, g);
  if (o.nameServerGiven) {
    g.NameServer = o.nameServer;
  } else if (o.resolvConfGiven || plan.freshControl) {
    // A file named that gives no name server is refused; the system's own
    // on a new home is taken as it is, and said when it gives none.
    if (std::string why = NameServersOf(o.resolvConf, g.NameServer); !why.empty()) {
      if (o.resolvConfGiven) {
        Fail("-resolvconf " + o.resolvConf + ": " + why + "; -nameserver none sets no name server");
        return 2;
      }
      printf("tvrinit: %s: %s: no name servers (-nameserver or -resolvconf sets them)\n", o.resolvConf.c_str(),
             why.c_str());
    }
  }

  SmtpSettingsBlock& s = plan.smtp;
  s = *GetSmtpSettings();
  if (plan.fresh) {
    s.Flags = SmtpFlagDnsLookup | SmtpFlagEsmtp | SmtpFlagMaxSize | SmtpFlagReturnToOriginator |
              SmtpFlagNoRelayAddress | SmtpFlagNoRelayDomain;
  }
  if (o.port >= 0) s.Port = o.port;
  if (o.maxSize >= 0) s.ESMTPMaxMsgSize = o.maxSize;
  if (o.queueInterval == 0) {
    s.SMTPSchedule.clear();
    s.SMTPScheduleHigh.clear();
    s.SMTPScheduleLow.clear();
  } else if (o.queueInterval > 0 || plan.fresh) {
    // Normal and urgent mail leaves when it arrives; every pass of the low
    // schedule takes all three classes, retries included.
    s.SMTPSchedule = ArrivalSchedule();
    s.SMTPScheduleHigh = ArrivalSchedule();
    s.SMTPScheduleLow = PeriodicSchedule(o.queueInterval > 0 ? o.queueInterval : 5);
  }
  plan.imap = *GetImap4Settings();
  if (o.imapPort >= 0) plan.imap.Port = o.imapPort;
  plan.pop3 = *GetPop3Settings();
  if (o.pop3Port >= 0) plan.pop3.Port = o.pop3Port;
  const ListenPorts ports{.smtp = s.Port, .pop3 = plan.pop3.Port, .imap = plan.imap.Port, .control = g.Port,
                          .password = g.PasswordPort, .web = g.WebPort};
  if (const std::string clash = PortClashFault(o, ports); !clash.empty()) {
    Fail(clash);
    return 2;
  }
  PlanBaselines(o, plan);
  return 0;
}

// The user `alias` of `domain` itself (not one of a domain pattern that
// merely matches it).
bool FindUser(const std::string& alias, const std::string& domain, USERSTRUCT& out) {
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  return TVR_DB_GetUser(MailDb(), alias.c_str(), dom, &out) && AsciiEqualNoCase(out.Domain, domain);
}

// Why what an option asks of the existing `user` (a password, the flags of
// `flags` he lacks) is refused; "" when it may be done. A user who forwards
// his mail has no mailbox to log in to.
std::string UserChangeFault(const USERSTRUCT& user, const std::string& password, int32_t flags) {
  if (!(user.Flags & UserFlagRemote) || (password.empty() && (flags & ~user.Flags) == 0)) return std::string();
  return std::string(user.Alias) + "@" + user.Domain + " forwards its mail and has no mailbox: not changed";
}

// The lists and responders of kind R as the run writes them again: the
// store keeps the paths they hold relative to the configuration folder. A
// path in another home stops the run, or with `take` becomes this home's
// own (the lines that will say so into `taken`).
template <class R>
bool PlanRecordsOf(bool take, bool (*first)(int, R*, const char*), bool (*next)(int, R*), std::vector<R>& records,
                   std::vector<std::string>& taken) {
  R r{};
  for (bool more = first(MailDb(), &r, nullptr); more; more = next(MailDb(), &r)) records.push_back(r);
  for (R& record : records) {
    if (take) {
      std::string tooLong;
      for (std::string& line : TakeRecordPathsHome(record, tooLong)) taken.push_back(std::move(line));
      if (!tooLong.empty()) {
        Fail(tooLong);
        return false;
      }
    } else if (std::string fault = RecordOtherHomeFault(record); !fault.empty()) {
      Fail(fault + "; -ownfolders sets it to the same file of this home");
      return false;
    }
  }
  return true;
}

// Every record the run will make, built now as the write will build it
// (smtp/tvrinit_records.h): a name whose record cannot hold it is told with
// what gave it (an option, the home's domain) and refused. False when one
// is.
bool PlanNewRecords(const Options& o, const Plan& plan) {
  auto refuse = [](const std::string& source, const std::string& fault) {
    if (fault.empty()) return false;
    Fail(source + ": " + fault);
    return true;
  };
  std::vector<std::string> domains;
  auto domain = [&](const std::string& name, const std::string& source) {
    for (const std::string& d : domains)
      if (AsciiEqualNoCase(d, name)) return false;
    domains.push_back(name);
    DOMAINSTRUCT d{};
    if (TVR_DB_GetDomain(MailDb(), name.c_str(), &d)) return false;
    return refuse(source, MakeNewDomain(name, AsciiEqualNoCase(name, plan.g.Domain), d));
  };
  auto user = [&](const std::string& alias, const std::string& dom, const std::string& source) {
    USERSTRUCT u{};
    return !FindUser(alias, dom, u) && refuse(source, MakeNewUser(alias, dom, u));
  };
  if (domain(plan.g.Domain, "the home's domain " + plan.g.Domain)) return false;
  if (plan.makeAdmin && user("admin", plan.g.Domain, "the admin user of " + plan.g.Domain)) return false;
  for (const auto* named : {&o.users, &o.imapUsers})
    for (const std::string& u : *named) {
      const std::string name = u.substr(0, u.find('='));  // never the password
      const std::string source = (named == &o.users ? "-user " : "-imapuser ") + name;
      std::string alias, dom;
      SplitAddress(name, plan.g.Domain, alias, dom);
      if (domain(dom, source) || user(alias, dom, source)) return false;
    }
  for (const std::string& spec : o.lists) {
    const size_t eq = spec.find('=');
    const std::string source = "-list " + spec;
    std::string alias, dom;
    SplitAddress(spec.substr(0, eq), plan.g.Domain, alias, dom);
    if (domain(dom, source)) return false;
    LISTSTRUCT l{};
    char buffer[128];
    CopyBounded(buffer, dom.c_str(), sizeof buffer);
    if (!TVR_DB_GetList(MailDb(), alias.c_str(), buffer, &l) && refuse(source, MakeNewList(alias, dom, l)))
      return false;
    const std::string members = spec.substr(eq + 1);
    for (size_t start = 0; start <= members.size();) {
      const size_t comma = members.find(',', start);
      const std::string m = members.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      LISTMEMBER row{};
      if (!m.empty() && refuse(source, MakeListMember(m, row))) return false;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (const std::string& spec : o.responders) {
    const size_t eq = spec.find('=');
    const std::string source = "-responder " + spec.substr(0, eq);
    std::string alias, dom;
    SplitAddress(spec.substr(0, eq), plan.g.Domain, alias, dom);
    AUTOSTRUCT a{};
    if (domain(dom, source) || refuse(source, MakeNewResponder(alias, dom, spec.substr(eq + 1), a)) ||
        user(alias, dom, source))
      return false;
  }
  return true;
}

// What the run does with the records of the user database, judged on the
// database the settings name. Returns the exit code of a refusal, 0 when
// the run may write.
int PlanRecords(const Options& o, Plan& plan) {
  // The database the services open: the records go where they read them.
  SetServerSettings(plan.g);
  if (OpenServiceUserDatabase() == 0) {
    fprintf(stderr, "tvrinit: %s\n", UserDatabaseFailure().c_str());
    return 1;
  }
  struct Closer {
    ~Closer() { TVR_DB_CloseDatabase(nullptr); }
  } closer;
  if (!plan.freshControl &&
      (!PlanRecordsOf<LISTSTRUCT>(o.ownFolders, TVR_DB_GetFirstList, TVR_DB_GetNextList, plan.lists, plan.takenFiles) ||
       !PlanRecordsOf<AUTOSTRUCT>(o.ownFolders, TVR_DB_GetFirstAuto, TVR_DB_GetNextAuto, plan.autos, plan.takenFiles)))
    return 2;
  USERSTRUCT user{};
  char dom[128];
  CopyBounded(dom, plan.g.Domain.c_str(), sizeof dom);
  plan.makeAdmin = !TVR_DB_GetUser(MailDb(), "admin", dom, &user);
  if (plan.makeAdmin) {
    plan.adminPassword = o.password;
    const char* given = getenv("TAVRIN_ADMIN_PASSWORD");
    if (plan.adminPassword.empty() && given != nullptr) {
      // Not repeated on the terminal: it is a secret.
      if (std::string why = PasswordFault(given); !why.empty()) {
        Fail(std::string("TAVRIN_ADMIN_PASSWORD: ") + why);
        return 2;
      }
      plan.adminPassword = given;
    }
  }
  for (const auto* named : {&o.users, &o.imapUsers})
    for (const std::string& u : *named) {
      const size_t eq = u.find('=');
      std::string alias, domain;
      SplitAddress(u.substr(0, eq), plan.g.Domain, alias, domain);
      const std::string password = eq == std::string::npos ? std::string() : u.substr(eq + 1);
      const int32_t flags = named == &o.imapUsers ? UserFlagImap4 : 0;
      if (FindUser(alias, domain, user))
        if (std::string fault = UserChangeFault(user, password, flags); !fault.empty()) {
          Fail(fault);
          return 1;
        }
    }
  return PlanNewRecords(o, plan) ? 0 : 2;
}

// ---------------------------------------------------------------------------
// The writes: the ODBC tables, the settings, then the records.

// The page templates of the tree this tvrinit belongs to, into `htmlPath`:
// only those missing there. Nothing when the tree has none. Returns how
// many were copied.
int CopyInstalledTemplates(const std::string& htmlPath) {
  int copied = 0;
#ifdef TAVRIN_BIN_TO_HTML
  const std::string source = platform::JoinPath(platform::TavrinBin(), TAVRIN_BIN_TO_HTML);
  DIR* dir = ::opendir(source.c_str());
  if (!dir) return copied;
  platform::MakeDirs(htmlPath);
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string from = source + "/" + name, to = htmlPath + "/" + name;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(to.c_str(), F_OK) == 0) continue;
    std::string text;
    if (!platform::ReadFile(from, text) || !platform::WriteFileAtomic(to, text, 0644))
      fprintf(stderr, "tvrinit: cannot copy the page template %s to %s\n", from.c_str(), htmlPath.c_str());
    else
      ++copied;
  }
  ::closedir(dir);
#else
  (void)htmlPath;
#endif
  return copied;
}

// The settings of the plan into the four keys (the control key's save also
// makes the temp, log, mail and cache folders), the configuration folder
// and the page templates.
bool WriteSettings(const Plan& plan) {
  SetServerSettings(plan.g);
  if (!(plan.freshControl ? SaveGlobalSettings() : SaveGlobalSettingsChanges(plan.baseG)))
    return WriteFailed("the control settings could not be written");
  g_written.Wrote("the control settings");
  for (const std::string& line : plan.takenFolders) printf("tvrinit: %s\n", line.c_str());
  if (!platform::MakeDirs(plan.g.ConfigPath, 0700))
    return WriteFailed("the configuration folder " + plan.g.ConfigPath + " could not be made: " +
                       std::strerror(errno));
  if (int copied = CopyInstalledTemplates(plan.g.HTMLPath); copied > 0)
    g_written.Wrote(std::to_string(copied) + " page templates");
  SetSmtpSettings(plan.smtp);
  if (!(plan.fresh ? SaveSmtpSettings() : SaveSmtpSettingsChanges(plan.baseSmtp)))
    return WriteFailed("the SMTP settings could not be written");
  g_written.Wrote("the SMTP settings");
  SetImap4Settings(plan.imap);
  if (!(plan.freshImap ? SaveImap4Settings() : SaveImap4SettingsChanges(plan.baseImap)))
    return WriteFailed("the IMAP4 settings could not be written");
  g_written.Wrote("the IMAP4 settings");
  SetPop3Settings(plan.pop3);
  if (!(plan.freshPop3 ? SavePop3Settings() : SavePop3SettingsChanges(plan.basePop3)))
    return WriteFailed("the POP3 settings could not be written");
  g_written.Wrote("the POP3 settings");
  return true;
}

// The lists and responders of the plan written again. A record the store
// no longer takes as it is keeps working as it did.
template <class R>
void WriteRecordsAgain(std::vector<R>& records, int (*save)(int, R*), const char* written) {
  bool any = false;
  for (R& record : records) {
    if (save(MailDb(), &record) >= 0) {
      any = true;
      continue;
    }
    fprintf(stderr, "tvrinit: %s %s not written again (%s); its paths stay as they were\n", records::Kind<R>::kWord,
            record.*records::Kind<R>::kKey, StoreWhy().c_str());
  }
  if (any) g_written.Wrote(written);
}

bool EnsureDomain(const std::string& name) {
  DOMAINSTRUCT d{};
  if (TVR_DB_GetDomain(MailDb(), name.c_str(), &d)) return true;
  // Judged by the check already (PlanRecords).
  if (std::string fault = MakeNewDomain(name, AsciiEqualNoCase(name, GetServerSettings()->Domain), d); !fault.empty())
    return WriteFailed(fault);
  if (TVR_DB_SaveDomain(MailDb(), &d) >= 0) {
    g_written.Wrote("the domain " + name);
    return true;
  }
  const std::string why = StoreWhy();
  // A database shared with other servers refuses a second record with the
  // same key: another tvrinit may have saved it a moment ago.
  DOMAINSTRUCT again{};
  return TVR_DB_GetDomain(MailDb(), name.c_str(), &again) ||
         WriteFailed("the domain " + name + " could not be written: " + why);
}

// A random password for a record about to be stored, its file staged
// under a name of its own (common/new_password.h): AnnounceMadePassword
// names it once the record holding the password is stored, and a refused
// save discards it. Of two runs adding one new user, the one whose save is
// refused thus never touches the file of the password that was stored.
struct MadePassword {
  std::string password;  // "" when none was made
  StagedPasswordFile file;
};

// `fileName` as PasswordFilePath takes it ("admin" gives AdminPasswordFilePath);
// the password is "" when its file could not be written.
MadePassword MakePassword(const std::string& fileName, const std::string& address) {
  MadePassword made{RandomPassword(), {}};
  made.file = StagePasswordFile(GetServerSettings()->ConfigPath, fileName, made.password);
  if (made.file.staged.empty()) {
    WriteFailed("the password file of " + address + " could not be written");
    made.password.clear();
  }
  return made;
}

// After the save that stored `made`: the file is named and its path
// printed; the staged name if the rename failed, as that file holds the
// password all the same.
void AnnounceMadePassword(const MadePassword& made, const std::string& address) {
  if (made.password.empty()) return;
  const std::string file = PublishPasswordFile(made.file) ? made.file.path : made.file.staged;
  g_written.Wrote("the password file " + file);
  printf("tvrinit: the password of %s is in %s\n", address.c_str(), file.c_str());
}

// The files that hold `before`, the password `user` has until the save
// that sets his new one: that save removes them (the user database does so
// whoever changes a password; common/new_password.h), and
// TellRemovedPasswordFiles says so.
std::vector<std::string> FilesHoldingPassword(const USERSTRUCT& user, const std::string& before) {
  return PasswordFilesHolding(GetServerSettings()->ConfigPath, {user.Alias, user.Domain, GetServerSettings()->Domain},
                              before);
}

// After the save: each of `files` gone is said (and noted as written); one
// still there could not be removed.
void TellRemovedPasswordFiles(const USERSTRUCT& user, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (::access(file.c_str(), F_OK) != 0 && errno == ENOENT) {
      g_written.Wrote("removed " + file);
      printf("tvrinit: %s, which held the password made before, is removed\n", file.c_str());
    } else {
      fprintf(stderr, "tvrinit: %s, which holds the password %s@%s had before, cannot be removed\n", file.c_str(),
              user.Alias, user.Domain);
    }
  }
}

// A user who is there already (made by this tool before, by tvruser, the
// web pages or the user manager): what its option names is done to the
// stored record (a password given is set, the IMAP4 folder store is taken
// on), and said; anything else is left as it is. `named` (the user was named
// on the command line) says first that the record exists, so adding a user
// with tvruser and then with tvrinit is told like the other way round; a
// user named without anything to change is only that. A user without a
// password yet (made by an older tvrinit) gets a random one. What the check
// refused (UserChangeFault) is refused here too.
bool UpdateUser(const std::string& password, int32_t flags, bool named, USERSTRUCT& user) {
  const std::string address = std::string(user.Alias) + "@" + user.Domain;
  const bool newPassword = !password.empty() || user.Password[0] == '\0';
  const int32_t addFlags = flags & ~user.Flags;
  if (std::string fault = UserChangeFault(user, password, flags); !fault.empty()) return WriteFailed(fault);
  if (user.Flags & UserFlagRemote) {
    if (named) printf("tvrinit: the user %s exists already; nothing changed\n", address.c_str());
    return true;
  }
  if (named)
    printf(newPassword || addFlags != 0 ? "tvrinit: the user %s exists already\n"
                                        : "tvrinit: the user %s exists already; nothing changed (a password "
                                          "given with -user ALIAS=PASSWORD is set; tvruser USER EDIT changes "
                                          "the rest)\n",
           address.c_str());
  if (!newPassword && addFlags == 0) return true;
  const std::string before = user.Password;
  MadePassword made;
  if (newPassword) {
    if (password.empty() && (made = MakePassword(address, address)).password.empty()) return false;
    CopyBounded(user.Password, (password.empty() ? made.password : password).c_str(), sizeof user.Password);
  }
  user.Flags |= addFlags;
  const std::vector<std::string> holding =
      password.empty() ? std::vector<std::string>() : FilesHoldingPassword(user, before);
  if (TVR_DB_SaveUser(MailDb(), &user) < 0) {
    DiscardPasswordFile(made.file);
    return WriteFailed("the user " + address + " could not be written: " + StoreWhy());
  }
  g_written.Wrote("the user " + address);
  AnnounceMadePassword(made, address);
  if (!password.empty()) {
    printf("tvrinit: the password of %s is set\n", address.c_str());
    TellRemovedPasswordFiles(user, holding);
  }
  if (addFlags & UserFlagImap4)
    printf("tvrinit: %s is a user of the IMAP4 folder store now (new mail goes to its inbox folder)\n",
           address.c_str());
  return true;
}

// Creates the user when missing, else updates it (UpdateUser, `named` as
// there); returns the stored record in `out`. A user made without a
// password gets a random one (MakePassword, its file named `fileName`, by
// default the address): a user with an empty password could not log in
// anywhere. A user another run stored meanwhile is updated as one found.
bool EnsureUser(const std::string& alias, const std::string& domain, const std::string& password,
                int32_t flags, USERSTRUCT& out, bool named = false, std::string fileName = "") {
  if (FindUser(alias, domain, out)) return UpdateUser(password, flags, named, out);
  const std::string address = alias + "@" + domain;
  // Judged by the check already (PlanRecords).
  if (std::string fault = MakeNewUser(alias, domain, out); !fault.empty()) return WriteFailed(fault);
  MadePassword made;
  if (password.empty() && (made = MakePassword(fileName.empty() ? address : fileName, address)).password.empty())
    return false;
  CopyBounded(out.Password, (password.empty() ? made.password : password).c_str(), sizeof out.Password);
  out.Flags = flags;
  if (TVR_DB_SaveUser(MailDb(), &out) >= 0) {
    g_written.Wrote("the user " + address);
    AnnounceMadePassword(made, address);
    return true;
  }
  const std::string why = StoreWhy();
  DiscardPasswordFile(made.file);
  // A database shared with other servers, or another tvrinit on this home,
  // may have stored the user a moment ago: its password stands.
  if (FindUser(alias, domain, out)) return UpdateUser(password, flags, named, out);
  return WriteFailed("the user " + address + " could not be written: " + why);
}

// The admin user of the home's domain, an administrator reading his mail
// over POP3 and IMAP4 alike, with the password the plan holds or a random
// one in AdminPasswordFilePath (the run command tells it to the
// administrator).
bool MakeAdmin(const Plan& plan) {
  USERSTRUCT admin{};
  return EnsureUser("admin", plan.g.Domain, plan.adminPassword, UserFlagAdmin | UserFlagImap4, admin, false,
                    "admin");
}

bool AddList(const std::string& spec, const std::string& defDomain) {
  size_t eq = spec.find('=');
  if (eq == std::string::npos) return false;
  std::string alias, domain;
  SplitAddress(spec.substr(0, eq), defDomain, alias, domain);
  if (!EnsureDomain(domain)) return false;
  const std::string address = alias + "@" + domain;
  LISTSTRUCT l{};
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  bool exists = TVR_DB_GetList(MailDb(), alias.c_str(), dom, &l);
  if (!exists) {
    if (std::string fault = MakeNewList(alias, domain, l); !fault.empty()) return WriteFailed(fault);
    if (TVR_DB_SaveList(MailDb(), &l) < 0)
      return WriteFailed("the list " + address + " could not be written: " + StoreWhy());
    g_written.Wrote("the list " + address);
  }
  std::string config = GetServerSettings()->ConfigPath;
  platform::MakeDirs(config + "/lists");
  std::string memberFile = std::string(l.MemberFile);
  if (memberFile.empty() || memberFile[0] != '/') memberFile = config + "/" + memberFile;
  // Running tvrinit again must not list a member twice.
  std::vector<std::string> present;
  LISTMEMBER row{};
  for (bool more = TVR_DB_GetFirstListMember(MailDb(), &row, memberFile.c_str()); more;
       more = TVR_DB_GetNextListMember(MailDb(), &row, memberFile.c_str()))
    present.push_back(row.Address);
  // A walk the store cut short is no end of the members.
  if (TVR_DB_GetLastStatus(MailDb()) == TvrDbUnavailable)
    return WriteFailed("the members of the list " + address + " could not be read: " + StoreWhy());
  auto isPresent = [&](const std::string& m) {
    for (const std::string& p : present)
      if (AsciiEqualNoCase(p, m)) return true;
    return false;
  };
  std::string members = spec.substr(eq + 1);
  size_t start = 0;
  while (start <= members.size()) {
    size_t comma = members.find(',', start);
    std::string m = members.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!m.empty() && !isPresent(m)) {
      present.push_back(m);
      LISTMEMBER rec{};
      if (std::string fault = MakeListMember(m, rec); !fault.empty()) return WriteFailed(fault);
      if (!TVR_DB_SaveListMember(MailDb(), &rec, memberFile.c_str()))
        return WriteFailed("the member " + m + " of the list " + address + " could not be written: " + StoreWhy());
      g_written.Wrote("the member " + m + " of the list " + address);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool AddResponder(const std::string& spec, const std::string& defDomain) {
  size_t eq = spec.find('=');
  if (eq == std::string::npos) return false;
  std::string alias, domain;
  SplitAddress(spec.substr(0, eq), defDomain, alias, domain);
  if (!EnsureDomain(domain)) return false;
  const std::string address = alias + "@" + domain;
  AUTOSTRUCT a{};
  if (std::string fault = MakeNewResponder(alias, domain, spec.substr(eq + 1), a); !fault.empty())
    return WriteFailed(fault);
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  AUTOSTRUCT existing{};
  if (!TVR_DB_GetAuto(MailDb(), alias.c_str(), dom, &existing)) {
    if (TVR_DB_SaveAuto(MailDb(), &a) < 0)
      return WriteFailed("the responder " + address + " could not be written: " + StoreWhy());
    g_written.Wrote("the responder " + address);
  }
  USERSTRUCT u{};
  if (!EnsureUser(alias, domain, "", 0, u)) return false;
  u.Flags |= UserFlagResponder;
  CopyBounded(u.Responder, alias.c_str(), sizeof u.Responder);
  if (TVR_DB_SaveUser(MailDb(), &u) < 0)
    return WriteFailed("the user " + address + " could not be written: " + StoreWhy());
  g_written.Wrote("the user " + address + " answered by its responder");
  return true;
}

bool AddDenyRule(const std::string& ip) {
  FIREWALLSTRUCT rule;
  rule.flags = FwSmtp | FwDeny;
  rule.ip = ip;
  rule.mask = "255.255.255.255";
  std::string err;
  if (!AppendFirewallRule(rule, &err))
    return WriteFailed("the firewall rule refusing " + ip + " could not be written: " + err);
  g_written.Wrote("the firewall rule refusing " + ip);
  return true;
}

// The records of the plan and of the options into the user database.
bool WriteRecords(const Options& o, Plan& plan) {
  if (OpenServiceUserDatabase() == 0) return WriteFailed(UserDatabaseFailure());
  struct Closer {
    ~Closer() { TVR_DB_CloseDatabase(nullptr); }
  } closer;
  for (const std::string& line : plan.takenFiles) printf("tvrinit: %s\n", line.c_str());
  WriteRecordsAgain<LISTSTRUCT>(plan.lists, TVR_DB_SaveList, "the list records");
  WriteRecordsAgain<AUTOSTRUCT>(plan.autos, TVR_DB_SaveAuto, "the responder records");
  if (!EnsureDomain(plan.g.Domain)) return false;
  if (plan.makeAdmin && !MakeAdmin(plan)) return false;
  if (!plan.makeAdmin && !o.password.empty()) {
    // -password gives the admin user a new home makes his password; one
    // that is there already keeps his own, and the run says so rather than
    // leave the administrator believing the password given is his.
    bool setByUser = false;  // -user admin=PASSWORD sets it in this run
    for (const auto* named : {&o.users, &o.imapUsers})
      for (const std::string& u : *named) {
        std::string alias, domain;
        const size_t eq = u.find('=');
        SplitAddress(u.substr(0, eq), plan.g.Domain, alias, domain);
        setByUser = setByUser || (eq != std::string::npos && AsciiEqualNoCase(alias, "admin") &&
                                  AsciiEqualNoCase(domain, plan.g.Domain));
      }
    USERSTRUCT admin{};
    if (!setByUser && (!FindUser("admin", plan.g.Domain, admin) || o.password != admin.Password))
      printf("tvrinit: -password not taken: admin@%s exists already and keeps his password (-user "
             "admin=PASSWORD sets it)\n",
             plan.g.Domain.c_str());
  }
  for (const auto* named : {&o.users, &o.imapUsers})
    for (const std::string& u : *named) {
      size_t eq = u.find('=');
      std::string alias, domain;
      SplitAddress(u.substr(0, eq), plan.g.Domain, alias, domain);
      std::string password = eq == std::string::npos ? std::string() : u.substr(eq + 1);
      // Mail of an IMAP4 user goes to <mailbox>/inbox, the folder store.
      const int32_t flags = named == &o.imapUsers ? UserFlagImap4 : 0;
      USERSTRUCT rec{};
      if (!EnsureDomain(domain) || !EnsureUser(alias, domain, password, flags, rec, true)) return false;
    }
  for (const std::string& l : o.lists)
    if (!AddList(l, plan.g.Domain)) return false;
  for (const std::string& r : o.responders)
    if (!AddResponder(r, plan.g.Domain)) return false;
  for (const std::string& ip : o.denies)
    if (!AddDenyRule(ip)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && platform::AsksForUsage(argv[1])) {
    Usage(stdout);
    return 0;
  }
  Options o;
  std::string refusal;
  if (!ParseTvrinitOptions(argc, argv, o, refusal)) {
    if (!refusal.empty())
      fprintf(stderr, "tvrinit: %s\n", refusal.c_str());
    else
      Usage();
    return 2;
  }
  // What was done (stdout) and what failed (stderr) reach a log or a pipe
  // in the order they happened.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  IsWindowsNt = true;
  InitNetworkInfo();

  // Everything is judged first; nothing is written before the last check.
  Plan plan;
  if (int refused = PlanSettings(o, plan); refused != 0) return refused;
  std::string err;
  if (!CheckOdbcTables(plan.g, err)) {
    fprintf(stderr, "tvrinit: %s\n", err.c_str());
    return 1;
  }
  if (int refused = PlanRecords(o, plan); refused != 0) return refused;

  // The tables first: made in a data source that had none, they change
  // nothing for a home whose settings could then not be written.
  if (!PrepareOdbcTables(plan.g, err)) {
    WriteFailed(err);
    return 1;
  }
  if (!WriteSettings(plan) || !WriteRecords(o, plan)) {
    if (!g_failureTold) WriteFailed("a record could not be written");
    return 1;
  }
  const ServerSettingsBlock& g = plan.g;
  const SmtpSettingsBlock& s = plan.smtp;
  if (!AnalyzeOdbcTables(g, err)) fprintf(stderr, "tvrinit: %s\n", err.c_str());
  std::string where = (g.Flags & SysFlagOdbcUsers) ? ", records in data source " + g.ODBCUserSource : "";
  printf("tvrinit: home %s ready (host %s, domain %s, SMTP port %d%s)\n", platform::TavrinHome().c_str(),
         g.HostName.c_str(), g.Domain.c_str(), s.Port, where.c_str());
  printf("tvrinit: name servers %s; queue schedule %s\n", g.NameServer.empty() ? "none" : g.NameServer.c_str(),
         s.SMTPScheduleLow.empty() && s.SMTPSchedule.empty() ? "none (outgoing mail waits)" : "set");
  return 0;
}
