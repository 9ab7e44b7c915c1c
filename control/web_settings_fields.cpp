/*
 * Ties the names of the server's settings on the web pages to the places in WebSettings that hold
 * them. Each row of one constant table pairs a name with a kind, the action that saves it if it
 * has one, and a small function that finds the member in whatever WebSettings it is handed. The
 * code reads and writes no setting itself: a caller walks the table through WebSettingFields() and
 * uses the pointer a row's function returns, which is good only as long as that WebSettings lives.
 */
#include "control/web_settings_fields.h"

#include "common/settings.h"

namespace {

// A text row fills the string accessor and leaves the number accessor null, so the kind must be
// looked at before either is called. The width is given by hand and nothing ties it to the member:
// a row pointed at another string needs that string's width too.
#define TXT(n, act, member, w) \
  {n, SettingKind::Text, act, [](WebSettings& s) -> std::string* { return &s.member; }, nullptr, 0, w}
// #member keeps the member's spelling as text, "smtp.Port" for con_smtpintern and "g.Port" for
// con_control, so renaming a member changes that string as well.
#define NUM(n, act, member) \
  {n, SettingKind::Number, act, nullptr, [](WebSettings& s) -> int32_t* { return &s.member; }, 0, 0, #member}
// The accessor returns the whole flags word and the row adds the bit. Rows of several groups share
// g.Flags and smtp.Flags, so saving one group must change only the bits of its own rows. A null
// action marks a flag that no action of this table saves.
#define FLG(n, act, member, bit) \
  {n, SettingKind::Flag, act, nullptr, [](WebSettings& s) -> int32_t* { return &s.member; }, bit, 0}
// Shares its bit with an FLG row: sys_anyip and sys_specialip both look at SysFlagSpecialIp, one
// for each state of it. It never has a save action.
#define NOT(n, member, bit) \
  {n, SettingKind::NotFlag, nullptr, nullptr, [](WebSettings& s) -> int32_t* { return &s.member; }, bit, 0}
// The slot that holds a bit in FLG holds a whole value here, to be compared for equality and not
// masked: log_nolog stands for 0, which no bit test could find. With LogLevel 3 the row that
// matches is log_info.
#define SEL(n, member, v) \
  {n, SettingKind::Select, nullptr, nullptr, [](WebSettings& s) -> int32_t* { return &s.member; }, v, 0}

// A member may have several rows: g.ConfigPath is saved as log_configdir under log_save, while
// odbc_userdir names no action. A group's prefix matters beyond this table:
// ShowsServerWideSettings lists the prefixes kept from domain administrators, so a new group has
// to be added there too.
const std::vector<SettingField> kFields = {
    // sys
    TXT("sys_hostname", "sys_save", g.HostName, kHostNameWidth),
    TXT("sys_domain", "sys_save", g.Domain, kDomainWidth),
    TXT("sys_nameserver", "sys_save", g.NameServer, kNameServerWidth),
    NOT("sys_anyip", g.Flags, SysFlagSpecialIp),
    FLG("sys_specialip", nullptr, g.Flags, SysFlagSpecialIp),
    TXT("sys_ipaddress", "sys_save", g.UseSpecialIP, kUseSpecialIPWidth),
    // con
    NOT("con_network", g.Flags, SysFlagDialUp),
    FLG("con_dialup", nullptr, g.Flags, SysFlagDialUp),
    TXT("con_profile", "con_save", g.RASEntry, kRasWidth),
    TXT("con_login", "con_save", g.RASUser, kRasWidth),
    NUM("con_smtpintern", "con_save", smtp.Port),
    NUM("con_smtpextern", "con_save", smtp.PortEx),
    NUM("con_pop3intern", "con_save", pop3.Port),
    NUM("con_pop3extern", "con_save", pop3.PortEx),
    NUM("con_imap4intern", "con_save", imap4.Port),
    NUM("con_imap4extern", "con_save", imap4.PortEx),
    NUM("con_pw", "con_save", g.PasswordPort),
    NUM("con_control", "con_save", g.Port),
    NUM("con_dns", "con_save", smtp.DnsPort),
    NUM("con_maxthreads", "con_save", smtp.MaxThreads),
    // adm
    TXT("adm_alias", "adm_save", g.AdministratorName, kAdministratorNameWidth),
    TXT("adm_mailbox", "adm_save", g.AdministratorMailBox, kAdministratorMailBoxWidth),
    FLG("adm_search", "adm_save", smtp.Flags, SmtpFlagSearchOtherDomains),
    NOT("adm_reject", smtp.Flags, SmtpFlagForwardUnknown),
    FLG("adm_sendinfo", "adm_save", smtp.Flags, SmtpFlagInfoAdminUnknown),
    FLG("adm_forward", nullptr, smtp.Flags, SmtpFlagForwardUnknown),
    SEL("adm_mailaddress", smtp.ForwardType, SmtpForwardAddress),
    SEL("adm_maildomain", smtp.ForwardType, SmtpForwardDomain),
    SEL("adm_mailhost", smtp.ForwardType, SmtpForwardHost),
    SEL("adm_domainashost", smtp.ForwardType, SmtpForwardOriginalHost),
    TXT("adm_forwardto", "adm_save", smtp.ForwardUnknown, kForwardUnknownWidth),
    FLG("adm_originfo", "adm_save", smtp.Flags, SmtpFlagInfoOriginatorUnknown),
    TXT("adm_noresponse", "adm_save", g.NoResponse, kNoResponseWidth),
    // opt
    FLG("opt_return", "opt_save", smtp.Flags, SmtpFlagReturnToOriginator),
    FLG("opt_info", "opt_save", smtp.Flags, SmtpFlagInfoAdmin),
    FLG("opt_attachmsg", "opt_save", smtp.Flags, SmtpFlagAttachOriginal),
    FLG("opt_warn", "opt_save", smtp.Flags, SmtpFlagInfoOriginatorDelay),
    TXT("opt_highprio", "opt_save", g.PriorityHigh, kPriorityWidth),
    TXT("opt_lowprio", "opt_save", g.PriorityLow, kPriorityWidth),
    FLG("opt_replyto", "opt_save", smtp.Flags, SmtpFlagReplyTo),
    FLG("opt_receipt", "opt_save", smtp.Flags, SmtpFlagReceipts),
    FLG("opt_diskinfo", "opt_save", g.Flags, SysFlagDiskSpaceWarning),
    NUM("opt_diskspace", "opt_save", g.MinDiskSpace),
    // sec
    FLG("sec_rejectnomx", "sec_save", smtp.Flags, SmtpFlagRejectNoMx),
    FLG("sec_rejectnohost", "sec_save", smtp.Flags, SmtpFlagCheckHelo),
    FLG("sec_rejectnotlocal", "sec_save", smtp.Flags, SmtpFlagNoRelayAddress),
    FLG("sec_rejectnotlocaldom", "sec_save", smtp.Flags, SmtpFlagNoRelayDomain),
    NUM("sec_clienttimeout", "sec_save", g.ClientTimeout),
    NUM("sec_connecttimeout", "sec_save", g.ConnectTimeout),
    NUM("sec_commandtimeout", "sec_save", g.CommandTimeout),
    NUM("sec_dnstimeout", "sec_save", g.DnsTimeout),
    FLG("sec_watchsmtp", "sec_save", smtp.Flags, SmtpFlagWatchdog),
    FLG("sec_watchpop3", "sec_save", pop3.Flags, Pop3FlagWatchdog),
    FLG("sec_watchimap4", "sec_save", imap4.Flags, Imap4FlagWatchdog),
    NUM("sec_watchtimer", "sec_save", g.WatchInterval),
    // ctl
    FLG("ctl_encrypt", "ctl_save", g.Flags, SysFlagScrambleMessages),
    FLG("ctl_streamonly", "ctl_save", g.Flags, SysFlagDenyTelnet),
    FLG("ctl_denyverify", "ctl_save", smtp.Flags, SmtpFlagDenyVrfy),
    // log
    NUM("log_level", "log_save", g.LogLevel),
    SEL("log_nolog", g.LogLevel, 0),
    SEL("log_error", g.LogLevel, 1),
    SEL("log_warning", g.LogLevel, 2),
    SEL("log_info", g.LogLevel, 3),
    SEL("log_debug", g.LogLevel, 4),
    SEL("log_exdebug", g.LogLevel, 5),
    NUM("log_maxtime", "log_save", g.MaxLogTime),
    TXT("log_tempdir", "log_save", g.TempPath, kPathWidth),
    TXT("log_cachedir", "log_save", g.CachePath, kPathWidth),
    TXT("log_maildir", "log_save", g.MailPath, kPathWidth),
    TXT("log_configdir", "log_save", g.ConfigPath, kPathWidth),
    TXT("log_htmldir", "log_save", g.HTMLPath, kPathWidth),
    // odbc
    NOT("odbc_userasfile", g.Flags, SysFlagOdbcUsers),
    TXT("odbc_userdir", nullptr, g.ConfigPath, kPathWidth),
    FLG("odbc_userasdb", nullptr, g.Flags, SysFlagOdbcUsers),
    TXT("odbc_usersource", "odbc_save", g.ODBCUserSource, kOdbcSourceWidth),
    TXT("odbc_userlogin", "odbc_save", g.ODBCUserLogin, kOdbcNameWidth),
    NOT("odbc_eventasfile", g.Flags, SysFlagOdbcLog),
    TXT("odbc_eventdir", "odbc_save", g.LogPath, kPathWidth),
    FLG("odbc_eventasdb", nullptr, g.Flags, SysFlagOdbcLog),
    TXT("odbc_eventsource", "odbc_save", g.ODBCLogSource, kOdbcSourceWidth),
    TXT("odbc_eventtable", "odbc_save", g.ODBCLogTable, kOdbcNameWidth),
    TXT("odbc_eventlogin", "odbc_save", g.ODBCLogLogin, kOdbcNameWidth),
    // exc
    FLG("exc_usedns", "exc_save", smtp.Flags, SmtpFlagDnsLookup),
    FLG("exc_usecache", "exc_save", g.Flags, SysFlagIpCache),
    NUM("exc_cachesize", "exc_save", g.IpCacheSize),
    FLG("exc_usehost", "exc_save", smtp.Flags, SmtpFlagExchangeHost),
    TXT("exc_hostname", "exc_save", smtp.ExchangeHost, kExchangeHostWidth),
    FLG("exc_esmtp", "exc_save", smtp.Flags, SmtpFlagEsmtp),
    FLG("exc_maxmsgsize", "exc_save", smtp.Flags, SmtpFlagMaxSize),
    NUM("exc_msgsize", "exc_save", smtp.ESMTPMaxMsgSize),
    FLG("exc_esmtpforward", "exc_save", smtp.Flags, SmtpFlagSendEsmtp),
    FLG("exc_forcemsgsize", "exc_save", smtp.Flags, SmtpFlagSendSize),
    FLG("exc_domainashost", "exc_save", smtp.Flags, SmtpFlagDomainAsHost),
    FLG("exc_subdomains", "exc_save", smtp.Flags, SmtpFlagSearchSubDomains),
};

#undef TXT
#undef NUM
#undef FLG
#undef NOT
#undef SEL

}  // namespace

// Hands out the one table, not a copy. It is built during static initialization and constant
// afterwards, so references to its rows stay good while the program runs.
const std::vector<SettingField>& WebSettingFields() { return kFields; }
