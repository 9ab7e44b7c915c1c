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
// the first run sets the defaults, a later run changes only what its
// options name.
//
// The administrator's password is never built in: it is taken from
// -password, else from the environment variable TAVRIN_ADMIN_PASSWORD, else
// a random one is made and written to config/admin.password (mode 0600).
//
// Further records for tests and first set-ups:
//   -user ALIAS[@DOMAIN][=PASSWORD]    a mailbox user (login name ALIAS@DOMAIN)
//   -imapuser ALIAS[@DOMAIN][=PASSWORD]  a user of the IMAP4 folder store (login name
//                                      ALIAS@DOMAIN)
// A user made without a password gets a random one in
// config/ALIAS@DOMAIN.password (mode 0600); tvrinit prints the path.
//   -list ALIAS[@DOMAIN]=ADDR[,ADDR]   a mailing list with its members
//   -responder ALIAS[@DOMAIN]=TEXT     a user answered by an auto-responder
//   -deny IP                           a firewall rule refusing SMTP clients from IP
// Settings: -port N (SMTP port), -pop3port N, -imapport N, -controlport N
// (the control service and web administration), -passwordport N (the
// password service), -hostname NAME, -domain NAME, -loglevel N,
// -maxsize BYTES (ESMTPMaxMsgSize).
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
// ";"-separated, "none" for none), -resolvconf FILE (the name servers of that file) and
// -queueinterval MINUTES (0: no schedule) set them, on a new home or later;
// an existing home keeps what it has, none included.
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
// Every value is judged before anything is written, by the rule of its
// kind (common/value_rules.h; a setting's number by the rule of that
// setting, the one its loader applies): a port, a number, a name, an
// address or an IP address that its rule refuses ends the run with exit
// code 2, the option, the value and the reason on stderr, and the home as
// it was.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "platform/program_switches.h"
#include "platform/registry.h"
#include "smtp/odbc_home.h"
#include "userdb/tvr_db.h"

namespace {

struct Options {
  int port = -1;
  int pop3Port = -1;
  int imapPort = -1;
  int controlPort = -1;
  int passwordPort = -1;
  int logLevel = -1;
  int maxSize = -1;
  int queueInterval = -1;           // minutes; -1: the default when there is no schedule
  bool nameServerGiven = false;
  std::string nameServer;           // with nameServerGiven: the list ("" for none)
  bool resolvConfGiven = false;
  std::string resolvConf = "/etc/resolv.conf";
  std::string hostName, domain, password;
  std::string odbcSource, odbcLogin, odbcLogTable;
  bool textLog = false;
  bool ownFolders = false;
  std::vector<std::string> users, imapUsers, lists, responders, denies;
};

// Set once a failure has been told with its own reason: the closing line
// adds nothing then (a refused change is no record that failed to write).
bool g_failureTold = false;

bool Fail(const std::string& why) {
  fprintf(stderr, "tvrinit: %s\n", why.c_str());
  g_failureTold = true;
  return false;
}

void Usage(FILE* to = stderr) {
  fprintf(to,
          "usage: tvrinit [-port N] [-pop3port N] [-imapport N] [-controlport N] [-passwordport N]\n"
          "               [-hostname NAME] [-domain NAME] [-loglevel N] [-maxsize BYTES]\n"
          "               [-password PW] [-odbc DSN [-odbclogin NAME] [-odbclogtable NAME]] [-textlog]\n"
          "               [-nameserver IP[;IP...]|none] [-resolvconf FILE] [-queueinterval MINUTES] [-ownfolders]\n"
          "               [-user ALIAS[@DOMAIN][=PASSWORD]] [-imapuser ALIAS[@DOMAIN][=PASSWORD]]\n"
          "               [-list ALIAS[@DOMAIN]=ADDR[,ADDR...]]\n"
          "               [-responder ALIAS[@DOMAIN]=TEXT] [-deny IP]\n");
}

// ALIAS[@DOMAIN]: "" when both parts pass their rules, else the reason.
std::string NameFault(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return AliasFault(text);
  return AddressFault(text);
}

// ALIAS[@DOMAIN]=VALUE: the name before "=" (and, with `members`, every
// address of the ","-separated list after it) by its rules.
std::string NamedValueFault(std::string_view text, const char* form, bool members) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::string("the form is ") + form;
  if (std::string why = NameFault(text.substr(0, eq)); !why.empty()) return why;
  if (!members) return std::string();
  std::string_view list = text.substr(eq + 1);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view member = list.substr(0, comma);
    if (!member.empty())
      if (std::string why = AddressFault(member); !why.empty()) return "member " + std::string(member) + ": " + why;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return std::string();
}

// A name server is given by its IPv4 address, as the resolver
// configuration names it: a host name would need a name server to be found
// itself, and the service would only learn at its first delivery that it
// cannot be reached.
std::string NameServersFault(std::string_view list) {
  if (list.size() >= kNameServerWidth)
    return "a name server list holds at most " + std::to_string(kNameServerWidth - 1) + " characters";
  while (!list.empty()) {
    const size_t semi = list.find(';');
    std::string_view item = list.substr(0, semi);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty())
      if (std::string why = Ipv4Fault(item); !why.empty()) return "name server " + std::string(item) + ": " + why;
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return std::string();
}

constexpr NumberRule kQueueIntervalRule{0, 1440, "a queue interval in minutes", "0: no queue schedule"};

// The options of the command line into `o`. Every value is judged by the
// rule of its kind before anything is changed: false, with the option and
// the reason in `refusal`, for a value a rule refuses (the run then exits 2
// and the home stays as it was) or an option without its value; false with
// `refusal` empty for an unknown option (named, and the usage is shown).
bool ParseOptions(int argc, char** argv, Options& o, std::string& refusal) {
  struct NumberOption {
    const char* option;
    int Options::*field;
    const NumberRule* rule;
  };
  const NumberOption numbers[] = {
      {"-port", &Options::port, SettingRuleOf("smtp.Port")},
      {"-pop3port", &Options::pop3Port, SettingRuleOf("pop3.Port")},
      {"-imapport", &Options::imapPort, SettingRuleOf("imap4.Port")},
      {"-controlport", &Options::controlPort, SettingRuleOf("g.Port")},
      {"-passwordport", &Options::passwordPort, SettingRuleOf("g.PasswordPort")},
      {"-loglevel", &Options::logLevel, SettingRuleOf("g.LogLevel")},
      {"-maxsize", &Options::maxSize, SettingRuleOf("smtp.ESMTPMaxMsgSize")},
      {"-queueinterval", &Options::queueInterval, &kQueueIntervalRule},
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        refusal = a + ": its value is missing";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // The value's fault, said with the option it came with.
    auto refuse = [&](const std::string& v, const std::string& why) {
      refusal = a + " " + v + ": " + why;
      return false;
    };
    std::string v;
    const NumberOption* number = nullptr;
    for (const NumberOption& n : numbers)
      if (a == n.option) number = &n;
    if (number != nullptr) {
      if (!value(v)) return false;
      int32_t read = 0;
      if (std::string why = ReadNumber(v, *number->rule, &read); !why.empty()) return refuse(v, why);
      o.*number->field = read;
      continue;
    }
    if (a == "-resolvconf" && value(v)) {
      o.resolvConfGiven = true;
      o.resolvConf = v;
    }
    else if (a == "-nameserver" && value(v)) {
      o.nameServerGiven = true;
      o.nameServer = AsciiEqualNoCase(v, "none") ? std::string() : v;
      if (std::string why = NameServersFault(o.nameServer); !why.empty()) return refuse(v, why);
    }
    else if ((a == "-hostname" || a == "-domain") && value(v)) {
      if (std::string why = DomainFault(v); !why.empty()) return refuse(v, why);
      (a == "-hostname" ? o.hostName : o.domain) = v;
    }
    else if (a == "-password" && value(v)) o.password = v;
    else if (a == "-odbc" && value(v)) o.odbcSource = v;
    else if (a == "-odbclogin" && value(v)) o.odbcLogin = v;
    else if (a == "-odbclogtable" && value(v)) o.odbcLogTable = v;
    else if (a == "-textlog") o.textLog = true;
    else if (a == "-ownfolders") o.ownFolders = true;
    else if ((a == "-user" || a == "-imapuser") && value(v)) {
      if (std::string why = NameFault(std::string_view(v).substr(0, v.find('='))); !why.empty()) return refuse(v, why);
      (a == "-user" ? o.users : o.imapUsers).push_back(v);
    }
    else if (a == "-list" && value(v)) {
      if (std::string why = NamedValueFault(v, "ALIAS[@DOMAIN]=ADDRESS[,ADDRESS...]", true); !why.empty())
        return refuse(v, why);
      o.lists.push_back(v);
    }
    else if (a == "-responder" && value(v)) {
      if (std::string why = NamedValueFault(v, "ALIAS[@DOMAIN]=TEXT", false); !why.empty()) return refuse(v, why);
      o.responders.push_back(v);
    }
    else if (a == "-deny" && value(v)) {
      if (std::string why = Ipv4Fault(v); !why.empty()) return refuse(v, why);
      o.denies.push_back(v);
    }
    else {
      if (refusal.empty()) platform::NameUnknownSwitch("tvrinit", a);
      return false;
    }
  }
  return true;
}

// The IPv4 name servers of a resolv.conf file, ";"-separated, as many as
// fit the NameServer value. Empty when the file cannot be read or names
// none (the DNS client speaks IPv4).
std::string NameServersOf(const std::string& resolvConf) {
  std::string text, list;
  if (!platform::ReadFile(resolvConf, text)) return list;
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
  return list;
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

// Whole or not at all, readable by its owner only: a half-written secret
// would lock the administrator out.
bool WriteSecretFile(const std::string& path, const std::string& text) {
  return platform::WriteFileAtomic(path, text, 0600);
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

// The administrator's mailbox folder of a new domain: the inbox of the
// admin user, whom tvrinit makes a user of the IMAP4 folder store (POP3
// serves that inbox as well), so postmaster mail and notices are read with
// the admin's mail.
std::string AdminInbox(const std::string& domain) { return domain + "/admin/inbox"; }

// The page templates of the tree this tvrinit belongs to, into `htmlPath`:
// only those missing there. Nothing when the tree has none.
void CopyInstalledTemplates(const std::string& htmlPath) {
#ifdef TAVRIN_BIN_TO_HTML
  const std::string source = platform::JoinPath(platform::TavrinBin(), TAVRIN_BIN_TO_HTML);
  DIR* dir = ::opendir(source.c_str());
  if (!dir) return;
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
  }
  ::closedir(dir);
#else
  (void)htmlPath;
#endif
}

bool EnsureDomain(const std::string& name) {
  DOMAINSTRUCT d{};
  if (TVR_DB_GetDomain(MailDb(), name.c_str(), &d)) return true;
  d = DOMAINSTRUCT{};
  CopyBounded(d.Name, name.c_str(), sizeof d.Name);
  // Only the home's own domain is its default one; a domain made for a
  // user, list or responder of another domain is said to be that.
  const bool home = AsciiEqualNoCase(name, GetServerSettings()->Domain);
  CopyBounded(d.Description, home ? "Default domain" : "Added by tvrinit", sizeof d.Description);
  CopyBounded(d.AdminAlias, "postmaster", sizeof d.AdminAlias);
  CopyBounded(d.AdminMailbox, AdminInbox(name).c_str(), sizeof d.AdminMailbox);
  CopyBounded(d.ListservAlias, "listserv", sizeof d.ListservAlias);
  if (TVR_DB_SaveDomain(MailDb(), &d) >= 0) return true;
  // A database shared with other servers refuses a second record with the
  // same key: another tvrinit may have saved it a moment ago.
  DOMAINSTRUCT again{};
  return TVR_DB_GetDomain(MailDb(), name.c_str(), &again);
}

// A random password for `alias@domain`, written to
// "<ConfigPath>/<alias>@<domain>.password" (the path is printed); empty
// when it could not be written.
std::string MadePassword(const std::string& alias, const std::string& domain) {
  std::string password = RandomPassword();
  const std::string file = WritePasswordFile(GetServerSettings()->ConfigPath, alias + "@" + domain, password);
  if (file.empty()) {
    Fail("cannot write the password of " + alias + "@" + domain);
    return "";
  }
  printf("tvrinit: the password of %s@%s is in %s\n", alias.c_str(), domain.c_str(), file.c_str());
  return password;
}

// A user who is there already (made by this tool before, by tvruser, the
// web pages or the user manager): what its option names is done to the
// stored record (a password given is set, the IMAP4 folder store is taken
// on), and said; anything else is left as it is. `named` (the user was named
// on the command line) says first that the record exists, so adding a user
// with tvruser and then with tvrinit is told like the other way round; a
// user named without anything to change is only that. A user without a
// password yet (made by an older tvrinit) gets a random one. A user who
// forwards his mail has no mailbox to log in to: a password or the folder
// store for him is refused with the reason.
bool UpdateUser(const std::string& password, int32_t flags, bool named, USERSTRUCT& user) {
  const std::string address = std::string(user.Alias) + "@" + user.Domain;
  const bool newPassword = !password.empty() || user.Password[0] == '\0';
  const int32_t addFlags = flags & ~user.Flags;
  if (user.Flags & UserFlagRemote) {
    if (password.empty() && addFlags == 0) {
      if (named) printf("tvrinit: the user %s exists already; nothing changed\n", address.c_str());
      return true;
    }
    return Fail(address + " forwards its mail and has no mailbox: not changed");
  }
  if (named)
    printf(newPassword || addFlags != 0 ? "tvrinit: the user %s exists already\n"
                                        : "tvrinit: the user %s exists already; nothing changed (a password "
                                          "given with -user ALIAS=PASSWORD is set; tvruser USER EDIT changes "
                                          "the rest)\n",
           address.c_str());
  if (!newPassword && addFlags == 0) return true;
  if (newPassword) {
    const std::string pw = password.empty() ? MadePassword(user.Alias, user.Domain) : password;
    if (pw.empty()) return false;
    CopyBounded(user.Password, pw.c_str(), sizeof user.Password);
  }
  user.Flags |= addFlags;
  if (TVR_DB_SaveUser(MailDb(), &user) < 0) return false;
  if (!password.empty()) printf("tvrinit: the password of %s is set\n", address.c_str());
  if (addFlags & UserFlagImap4)
    printf("tvrinit: %s is a user of the IMAP4 folder store now (new mail goes to its inbox folder)\n",
           address.c_str());
  return true;
}

// Creates the user when missing, else updates it (UpdateUser, `named` as
// there); returns the stored record in `out`. A user made without a
// password gets a random one (MadePassword): a user with an empty password
// could not log in anywhere.
bool EnsureUser(const std::string& alias, const std::string& domain, std::string password,
                int32_t flags, USERSTRUCT& out, bool named = false) {
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  if (TVR_DB_GetUser(MailDb(), alias.c_str(), dom, &out) && AsciiEqualNoCase(out.Domain, domain))
    return UpdateUser(password, flags, named, out);
  if (password.empty()) password = MadePassword(alias, domain);
  if (password.empty()) return false;
  out = USERSTRUCT{};
  CopyBounded(out.Alias, alias.c_str(), sizeof out.Alias);
  CopyBounded(out.Domain, domain.c_str(), sizeof out.Domain);
  CopyBounded(out.Name, alias.c_str(), sizeof out.Name);
  std::string mailbox = domain + "/" + alias;
  CopyBounded(out.Mailbox, mailbox.c_str(), sizeof out.Mailbox);
  CopyBounded(out.Account, (alias + "@" + domain).c_str(), sizeof out.Account);
  CopyBounded(out.Password, password.c_str(), sizeof out.Password);
  out.Flags = flags;
  if (TVR_DB_SaveUser(MailDb(), &out) >= 0) return true;
  return TVR_DB_GetUser(MailDb(), alias.c_str(), dom, &out) && AsciiEqualNoCase(out.Domain, domain);
}

bool AddList(const std::string& spec, const std::string& defDomain) {
  size_t eq = spec.find('=');
  if (eq == std::string::npos) return false;
  std::string alias, domain;
  SplitAddress(spec.substr(0, eq), defDomain, alias, domain);
  if (!EnsureDomain(domain)) return false;
  LISTSTRUCT l{};
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  bool exists = TVR_DB_GetList(MailDb(), alias.c_str(), dom, &l);
  if (!exists) {
    l = LISTSTRUCT{};
    CopyBounded(l.Alias, alias.c_str(), sizeof l.Alias);
    CopyBounded(l.Domain, domain.c_str(), sizeof l.Domain);
    CopyBounded(l.Name, alias.c_str(), sizeof l.Name);
    std::string base = "lists/" + domain + "_" + alias;
    CopyBounded(l.MemberFile, (base + ".mls").c_str(), sizeof l.MemberFile);
    CopyBounded(l.IndexFile, (base + ".mis").c_str(), sizeof l.IndexFile);
    CopyBounded(l.OwnerAlias, "postmaster", sizeof l.OwnerAlias);
    CopyBounded(l.OwnerDomain, domain.c_str(), sizeof l.OwnerDomain);
    l.OwnerPerm = 0x7f;
    l.MemberPerm = 0x7f;
    l.AllPerm = 0x7f;
    if (TVR_DB_SaveList(MailDb(), &l) < 0) return false;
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
      CopyBounded(rec.Address, m.c_str(), sizeof rec.Address);
      if (!TVR_DB_SaveListMember(MailDb(), &rec, memberFile.c_str())) return false;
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
  AUTOSTRUCT a{};
  CopyBounded(a.Name, alias.c_str(), sizeof a.Name);
  CopyBounded(a.Domain, domain.c_str(), sizeof a.Domain);
  CopyBounded(a.ResText, spec.substr(eq + 1).c_str(), sizeof a.ResText);
  a.Flags = AutoFlagText;
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  AUTOSTRUCT existing{};
  if (!TVR_DB_GetAuto(MailDb(), alias.c_str(), dom, &existing) && TVR_DB_SaveAuto(MailDb(), &a) < 0)
    return false;
  USERSTRUCT u{};
  if (!EnsureUser(alias, domain, "", 0, u)) return false;
  u.Flags |= UserFlagResponder;
  CopyBounded(u.Responder, alias.c_str(), sizeof u.Responder);
  return TVR_DB_SaveUser(MailDb(), &u) >= 0;
}

// The path settings of `g` that name folders of another home: with `take`
// each becomes the same folder of this home (said), else false with the
// first of them told.
bool OwnFolders(ServerSettingsBlock& g, bool take) {
  if (!take) {
    const std::string fault = OtherHomeFault(g);
    return fault.empty() || Fail(fault + "; -ownfolders sets it to the same folder of this home");
  }
  for (const PathSetting& p : kPathSettings) {
    std::string& path = g.*p.field;
    const std::string other = platform::OtherHomeOf(path);
    if (other.empty()) continue;
    const std::string own = platform::InThisHome(path);
    printf("tvrinit: %s %s (in the home %s) is %s now\n", p.name, path.c_str(), other.c_str(), own.c_str());
    path = own;
  }
  return true;
}

// The lists and responders of kind R read and written again: the store
// keeps the paths they hold relative to the configuration folder. A path in
// another home stops the run, or with `take` becomes this home's own.
template <class R>
bool ConvertRecords(bool take, bool (*first)(int, R*, const char*), bool (*next)(int, R*),
                    int (*save)(int, R*)) {
  std::vector<R> records;
  R r{};
  for (bool more = first(MailDb(), &r, nullptr); more; more = next(MailDb(), &r)) records.push_back(r);
  if (!take)
    for (const R& record : records)
      if (std::string fault = RecordOtherHomeFault(record); !fault.empty())
        return Fail(fault + "; -ownfolders sets it to the same file of this home");
  for (R& record : records) {
    if (take)
      for (const std::string& line : TakeRecordPathsHome(record)) printf("tvrinit: %s\n", line.c_str());
    // A record the store no longer takes as it is keeps working as it did.
    if (save(MailDb(), &record) < 0)
      fprintf(stderr, "tvrinit: %s %s not written again; its paths stay as they were\n", records::Kind<R>::kWord,
              record.*records::Kind<R>::kKey);
  }
  return true;
}

bool AddDenyRule(const std::string& ip) {
  FIREWALLSTRUCT rule;
  rule.flags = FwSmtp | FwDeny;
  rule.ip = ip;
  rule.mask = "255.255.255.255";
  std::string err;
  if (AppendFirewallRule(rule, &err)) return true;
  return Fail("firewall rule not written: " + err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && platform::AsksForUsage(argv[1])) {
    Usage(stdout);
    return 0;
  }
  Options o;
  std::string refusal;
  if (!ParseOptions(argc, argv, o, refusal)) {
    if (!refusal.empty())
      fprintf(stderr, "tvrinit: %s\n", refusal.c_str());
    else
      Usage();
    return 2;
  }
  IsWindowsNt = true;
  InitNetworkInfo();
  // What a new home gets by default; a home that has the key keeps its
  // values (an empty name server list or queue schedule included).
  const bool fresh = !platform::RegKeyExists(platform::Hive::LocalMachine, kSmtpParametersKey);
  const bool freshControl = !platform::RegKeyExists(platform::Hive::LocalMachine, kControlParametersKey);
  LoadGlobalSettings();
  LoadSmtpSettings();

  ServerSettingsBlock g = *GetServerSettings();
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
  if (!OwnFolders(g, o.ownFolders)) return 2;
  fill(g.AdministratorName, "postmaster");
  fill(g.AdministratorMailBox, AdminInbox(g.Domain));
  // A new home logs failures and events (connections, deliveries, what
  // became of outgoing mail), not every command.
  if (freshControl) g.LogLevel = 3;
  if (o.logLevel >= 0) g.LogLevel = o.logLevel;
  if (o.controlPort >= 0) g.Port = o.controlPort;
  if (o.passwordPort >= 0) g.PasswordPort = o.passwordPort;
  UseOdbc(o, g);
  if (o.nameServerGiven) g.NameServer = o.nameServer;
  else if (o.resolvConfGiven || freshControl) g.NameServer = NameServersOf(o.resolvConf);
  SetServerSettings(g);
  SaveGlobalSettings();  // also creates the temp, log, mail and cache folders
  platform::MakeDirs(g.ConfigPath, 0700);
  CopyInstalledTemplates(g.HTMLPath);

  SmtpSettingsBlock s = *GetSmtpSettings();
  if (fresh) {
    s.Flags = SmtpFlagDnsLookup | SmtpFlagEsmtp | SmtpFlagMaxSize | SmtpFlagReturnToOriginator |
              SmtpFlagNoRelayAddress | SmtpFlagNoRelayDomain;
  }
  if (o.port >= 0) s.Port = o.port;
  if (o.maxSize >= 0) s.ESMTPMaxMsgSize = o.maxSize;
  if (o.queueInterval == 0) {
    s.SMTPSchedule.clear();
    s.SMTPScheduleHigh.clear();
    s.SMTPScheduleLow.clear();
  } else if (o.queueInterval > 0 || fresh) {
    // Normal and urgent mail leaves when it arrives; every pass of the low
    // schedule takes all three classes, retries included.
    s.SMTPSchedule = ArrivalSchedule();
    s.SMTPScheduleHigh = ArrivalSchedule();
    s.SMTPScheduleLow = PeriodicSchedule(o.queueInterval > 0 ? o.queueInterval : 5);
  }
  SetSmtpSettings(s);
  SaveSmtpSettings();

  LoadImap4Settings();
  Imap4SettingsBlock imap = *GetImap4Settings();
  if (o.imapPort >= 0) imap.Port = o.imapPort;
  SetImap4Settings(imap);
  SaveImap4Settings();
  LoadPop3Settings();
  Pop3SettingsBlock pop3 = *GetPop3Settings();
  if (o.pop3Port >= 0) pop3.Port = o.pop3Port;
  SetPop3Settings(pop3);
  SavePop3Settings();

  std::string err;
  if (!PrepareOdbcTables(g, err)) {
    fprintf(stderr, "tvrinit: %s\n", err.c_str());
    return 1;
  }
  // The database the services open: the records go where they read them.
  if (OpenServiceUserDatabase() == 0) {
    fprintf(stderr, "tvrinit: %s\n", UserDatabaseFailure().c_str());
    return 1;
  }

  if (!freshControl && (!ConvertRecords<LISTSTRUCT>(o.ownFolders, TVR_DB_GetFirstList, TVR_DB_GetNextList,
                                                    TVR_DB_SaveList) ||
                        !ConvertRecords<AUTOSTRUCT>(o.ownFolders, TVR_DB_GetFirstAuto, TVR_DB_GetNextAuto,
                                                    TVR_DB_SaveAuto))) {
    TVR_DB_CloseDatabase(nullptr);
    return 2;
  }
  bool ok = EnsureDomain(g.Domain);
  USERSTRUCT admin{};
  char dom[128];
  CopyBounded(dom, g.Domain.c_str(), sizeof dom);
  if (ok && !TVR_DB_GetUser(MailDb(), "admin", dom, &admin)) {
    std::string pw = o.password;
    if (pw.empty() && getenv("TAVRIN_ADMIN_PASSWORD")) pw = getenv("TAVRIN_ADMIN_PASSWORD");
    bool generated = pw.empty();
    if (generated) pw = RandomPassword();  // the file below, the run command's own
    // Read over POP3 and IMAP4 alike.
    ok = EnsureUser("admin", g.Domain, pw, UserFlagAdmin | UserFlagImap4, admin);
    if (ok && generated) {
      std::string file = g.ConfigPath + "/admin.password";
      if (WriteSecretFile(file, pw + "\n"))
        printf("tvrinit: the password of admin@%s is in %s\n", g.Domain.c_str(), file.c_str());
    }
  }
  auto addUsers = [&](const std::vector<std::string>& users, int32_t flags) {
    for (const std::string& u : users) {
      size_t eq = u.find('=');
      std::string alias, domain;
      SplitAddress(u.substr(0, eq), g.Domain, alias, domain);
      std::string password = eq == std::string::npos ? std::string() : u.substr(eq + 1);
      USERSTRUCT rec{};
      ok = ok && EnsureDomain(domain) && EnsureUser(alias, domain, password, flags, rec, true);
    }
  };
  addUsers(o.users, 0);
  addUsers(o.imapUsers, UserFlagImap4);  // their mail goes to <mailbox>/inbox, the folder store
  for (const std::string& l : o.lists) ok = ok && AddList(l, g.Domain);
  for (const std::string& r : o.responders) ok = ok && AddResponder(r, g.Domain);
  for (const std::string& ip : o.denies) ok = ok && AddDenyRule(ip);
  TVR_DB_CloseDatabase(nullptr);
  if (!ok) {
    if (!g_failureTold) fprintf(stderr, "tvrinit: a record could not be written\n");
    return 1;
  }
  if (!AnalyzeOdbcTables(g, err)) fprintf(stderr, "tvrinit: %s\n", err.c_str());
  std::string where = (g.Flags & SysFlagOdbcUsers) ? ", records in data source " + g.ODBCUserSource : "";
  printf("tvrinit: home %s ready (host %s, domain %s, SMTP port %d%s)\n", platform::TavrinHome().c_str(),
         g.HostName.c_str(), g.Domain.c_str(), s.Port, where.c_str());
  printf("tvrinit: name servers %s; queue schedule %s\n", g.NameServer.empty() ? "none" : g.NameServer.c_str(),
         s.SMTPScheduleLow.empty() && s.SMTPSchedule.empty() ? "none (outgoing mail waits)" : "set");
  return 0;
}
