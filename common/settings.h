// Server settings: the global block (the control service's Parameters key
// plus facts about the machine) and one block each for the SMTP, POP3 and
// IMAP4 services, loaded from and saved to the registry.
//
// Each block is an immutable snapshot behind a shared_ptr. A reader takes one
// snapshot with GetXxxSettings() and holds it for the duration of one
// operation; a load builds a fresh block and swaps it in atomically, so a
// reader never sees a half-loaded block and an old snapshot stays valid for
// as long as someone holds it. Every function here may be called from any
// thread.
//
// Text fields are std::string; the kXxxWidth constants are the byte sizes of
// the fields (terminator included) and therefore also the read limits for
// the registry: a value that does not fit its width counts as missing.
// Loaders never fail (a missing key or value leaves the defaults); savers
// ignore a failed write. All of them return true.
//
// Passwords (RASPassword, ODBCUserPass, ODBCLogPass, RemotePass) are clear
// in memory and stored in the registry only scrambled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// ---- Registry keys (HKEY_LOCAL_MACHINE) ----
inline constexpr const char* kControlParametersKey =
    "System\\CurrentControlSet\\Services\\TavrinControl\\Parameters";
inline constexpr const char* kSmtpParametersKey =
    "System\\CurrentControlSet\\Services\\TavrinSmtp\\Parameters";
inline constexpr const char* kPop3ParametersKey =
    "System\\CurrentControlSet\\Services\\TavrinPop3\\Parameters";
inline constexpr const char* kImap4ParametersKey =
    "System\\CurrentControlSet\\Services\\TavrinImap4\\Parameters";
inline constexpr const char* kRunServicesKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
// Source of the default Domain. Linux has no such logon domain; an
// administrator may still set the value in the emulated registry.
inline constexpr const char* kWinlogonKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// ---- Field widths (bytes including the terminating NUL) ----
inline constexpr size_t kHostNameWidth = 128;
inline constexpr size_t kDomainWidth = 3000;
inline constexpr size_t kNameServerWidth = 128;
inline constexpr size_t kPathWidth = 260;  // InstallPath .. HTMLPath, LogViewer
inline constexpr size_t kRasWidth = 128;   // RASEntry, RASUser, RASPassword
inline constexpr size_t kAdministratorNameWidth = 128;
inline constexpr size_t kAdministratorMailBoxWidth = 128;
inline constexpr size_t kNoResponseWidth = 512;
inline constexpr size_t kOdbcSourceWidth = 128;  // ODBCUserSource, ODBCLogSource
inline constexpr size_t kOdbcNameWidth = 51;     // ODBCUserLogin/Pass, ODBCLogTable/Login/Pass
inline constexpr size_t kPriorityWidth = 512;    // PriorityHigh, PriorityLow
inline constexpr size_t kUseSpecialIPWidth = 32;
inline constexpr size_t kGrantedAccessWidth = 512;
inline constexpr size_t kRemoteWidth = 128;      // RemoteServer, RemoteLogin, RemotePass
inline constexpr size_t kWinsockDescriptionWidth = 128;
inline constexpr size_t kWinsockStatusWidth = 81;
inline constexpr size_t kLocalHostNameWidth = 128;
inline constexpr size_t kLocalAddressListWidth = 16000;
inline constexpr size_t kComputerNameWidth = 128;
inline constexpr size_t kVersionWidth = 32;
inline constexpr size_t kExchangeHostWidth = 128;
inline constexpr size_t kScheduleWidth = 512;    // SMTPSchedule, ...High, ...Low
inline constexpr size_t kForwardUnknownWidth = 128;
inline constexpr size_t kRunServicesWidth = 260; // read limit of a RunServices value

// ---- Control Flags bits ----
inline constexpr int32_t SysFlagWindowsNt = 0x1;
inline constexpr int32_t SysFlagDialUp = 0x2;
inline constexpr int32_t SysFlagHangUpIdle = 0x4;
inline constexpr int32_t SysFlagOdbcUsers = 0x20;
inline constexpr int32_t SysFlagOdbcLog = 0x80;
inline constexpr int32_t SysFlagScrambleMessages = 0x200;
inline constexpr int32_t SysFlagDenyTelnet = 0x400;
inline constexpr int32_t SysFlagIpCache = 0x800;
inline constexpr int32_t SysFlagSpecialIp = 0x1000;
inline constexpr int32_t SysFlagConfigDenyList = 0x2000;
inline constexpr int32_t SysFlagDiskSpaceWarning = 0x4000;

// ---- SMTP Flags bits ----
inline constexpr int32_t SmtpFlagDnsLookup = 0x1;
inline constexpr int32_t SmtpFlagExchangeHost = 0x2;
inline constexpr int32_t SmtpFlagReceipts = 0x8;
inline constexpr int32_t SmtpFlagReturnToOriginator = 0x10;
inline constexpr int32_t SmtpFlagInfoAdmin = 0x20;
inline constexpr int32_t SmtpFlagAttachOriginal = 0x40;
inline constexpr int32_t SmtpFlagEsmtp = 0x80;
inline constexpr int32_t SmtpFlagMaxSize = 0x100;
inline constexpr int32_t SmtpFlagSendEsmtp = 0x200;
inline constexpr int32_t SmtpFlagSendSize = 0x400;
inline constexpr int32_t SmtpFlagInfoAdminUnknown = 0x800;
inline constexpr int32_t SmtpFlagForwardUnknown = 0x1000;
inline constexpr int32_t SmtpFlagSearchOtherDomains = 0x2000;
inline constexpr int32_t SmtpFlagSearchSubDomains = 0x4000;
inline constexpr int32_t SmtpFlagDomainAsHost = 0x8000;
inline constexpr int32_t SmtpFlagWatchdog = 0x10000;
inline constexpr int32_t SmtpFlagReplyTo = 0x20000;
inline constexpr int32_t SmtpFlagDenyList = 0x40000;
inline constexpr int32_t SmtpFlagDenyVrfy = 0x80000;
inline constexpr int32_t SmtpFlagRejectNoMx = 0x100000;
inline constexpr int32_t SmtpFlagNoRelayAddress = 0x200000;
inline constexpr int32_t SmtpFlagNoRelayDomain = 0x400000;
inline constexpr int32_t SmtpFlagInfoOriginatorUnknown = 0x800000;
inline constexpr int32_t SmtpFlagInfoOriginatorDelay = 0x1000000;
inline constexpr int32_t SmtpFlagReturnInAttempts = 0x2000000;
inline constexpr int32_t SmtpFlagWarnInAttempts = 0x4000000;
inline constexpr int32_t SmtpFlagCheckHelo = 0x8000000;

// ---- POP3 / IMAP4 Flags bits ----
inline constexpr int32_t Pop3FlagWatchdog = 0x1;
inline constexpr int32_t Pop3FlagDenyList = 0x2;
inline constexpr int32_t Imap4FlagWatchdog = 0x1;
inline constexpr int32_t Imap4FlagDenyList = 0x2;

// ---- Defaults that other modules need to name ----
inline constexpr int32_t kDefaultControlPort = 32000;
inline constexpr int32_t kDefaultPasswordPort = 106;
// The web administration and web mail: the alternative HTTP port, free of
// the suite's other services and of a web server the machine may run.
inline constexpr int32_t kDefaultWebPort = 8080;
// Defaults of MaxClientConnections and LoginTimeout (seconds).
inline constexpr int32_t kDefaultMaxClientConnections = 100;
inline constexpr int32_t kDefaultLoginTimeout = 60;
// Program aliases: the seconds a program may run before it is ended (a
// value outside 1..kMaxProgramTimeLimit reads as the default), and the
// account it runs as when the service runs as root.
inline constexpr int32_t kDefaultProgramTimeLimit = 600;
inline constexpr int32_t kMaxProgramTimeLimit = 86400;
inline constexpr const char* kDefaultProgramAccount = "nobody";
inline constexpr size_t kProgramAccountWidth = 128;

// MinDiskSpace (MB): the free space below which the administrator is
// warned, and part of the room arriving mail keeps (common/disk_room.h). A
// stored value below 1 stands for the default: a block saved before its
// first load (a new home's) holds 0 there, which would keep no room at all.
inline constexpr int32_t kDefaultMinDiskSpace = 10;
inline constexpr int32_t MinDiskSpaceOf(int32_t stored) { return stored < 1 ? kDefaultMinDiskSpace : stored; }

// ResponderDays: the days within which an auto-responder answers one
// sender once (mailproc/answered_senders.h).
inline constexpr int32_t kDefaultResponderDays = 7;
inline constexpr int32_t kMaxResponderDays = 3650;

// The log viewer the tools fall back to.
inline constexpr const char* kDefaultLogViewer = "NOTEPAD.EXE";
// True when `viewer` means the desktop's own viewer: empty, or
// "NOTEPAD.EXE" in any case.
bool IsDefaultLogViewer(const std::string& viewer);

// The global block: the control key's values in declaration order, then the
// further process globals that belong to it.
struct ServerSettingsBlock {
  std::string HostName;
  std::string Domain;
  std::string NameServer;
  std::string InstallPath;
  std::string MailPath;
  std::string TempPath;
  std::string LogPath;
  std::string ConfigPath;
  std::string CachePath;
  std::string HTMLPath;
  int32_t LogLevel = 0;
  std::string LogViewer;
  int32_t MaxLogTime = 0;
  int32_t Port = 0;
  int32_t PasswordPort = 0;
  int32_t Flags = 0;
  std::string RASEntry;
  std::string RASUser;
  std::string RASPassword;  // clear in memory
  int32_t ClosingTime = 0;
  std::string AdministratorName;
  std::string AdministratorMailBox;
  std::string NoResponse;
  std::string ODBCUserSource;
  std::string ODBCUserLogin;
  std::string ODBCUserPass;  // clear in memory
  std::string ODBCLogSource;
  std::string ODBCLogTable;
  std::string ODBCLogLogin;
  std::string ODBCLogPass;  // clear in memory
  std::string PriorityHigh;
  std::string PriorityLow;
  int32_t IpCacheSize = 0;
  int32_t WatchInterval = 0;
  std::string UseSpecialIP;
  std::string GrantedAccess;
  int32_t MinDiskSpace = 0;
  int32_t ClientTimeout = 0;
  int32_t ConnectTimeout = 0;
  int32_t CommandTimeout = 0;
  int32_t DnsTimeout = 0;
  // Connections one client address may hold at once on each port (the
  // further ones are closed at once), and the seconds a connection may stay
  // silent before it has logged in. Read only: kept as the file says.
  int32_t MaxClientConnections = 0;
  int32_t LoginTimeout = 0;
  // How long a program alias's program may run (seconds), and the account
  // it runs as when the service is root (never root itself). Read only:
  // kept as the file says.
  int32_t ProgramTimeLimit = kDefaultProgramTimeLimit;
  std::string ProgramAccount = kDefaultProgramAccount;
  // The port of the web pages, apart from the control port: a browser
  // there never meets the control protocol's banner.
  int32_t WebPort = kDefaultWebPort;
  // The days within which an auto-responder answers one sender once.
  // Read only: kept as the file says.
  int32_t ResponderDays = kDefaultResponderDays;

  // The user manager's last remote connection.
  std::string RemoteServer;
  std::string RemoteLogin;
  std::string RemotePass;  // clear in memory
  int32_t EncryptPasswords = 0;
  int32_t SystemAuthentication = 0;

  // Machine facts, filled by InitNetworkInfo; LoadGlobalSettings keeps them.
  std::string WinsockDescription;
  std::string WinsockStatus;
  std::string LocalHostName;
  std::string LocalAddressList;  // dotted IPv4 addresses joined by ";"
  std::string ComputerName;

  // Versions of the four service programs; empty when not installed.
  std::string SmtpVersion;
  std::string Pop3Version;
  std::string Imap4Version;
  std::string ControlVersion;

  int32_t ControlAutoStart = 0;  // desktop (non-NT) builds only
};

struct SmtpSettingsBlock {
  std::string ExchangeHost;
  std::string SMTPSchedule;
  std::string SMTPScheduleHigh;
  std::string SMTPScheduleLow;
  int32_t ReturnTimer = 0;
  int32_t WarnTimer = 0;
  int32_t Port = 0;
  int32_t PortEx = 0;
  int32_t DnsPort = 0;
  int32_t Flags = 0;
  std::string ForwardUnknown;
  int32_t ESMTPMaxMsgSize = 0;
  int32_t MaxExtRecipients = 0;
  int32_t InfoExtRecipients = 0;
  int32_t MaxThreads = 0;
  int32_t ForwardType = 0;  // SmtpForward...
  std::string GrantedAccess;
  int32_t SmtpAutoStart = 0;
};

// ForwardType: what the SMTP key's ForwardUnknown names for unknown users of
// a domain that forwards them without a text of its own.
inline constexpr int32_t SmtpForwardAddress = 0;       // a mail address
inline constexpr int32_t SmtpForwardDomain = 1;        // a mail domain
inline constexpr int32_t SmtpForwardHost = 2;          // a remote mail host
inline constexpr int32_t SmtpForwardOriginalHost = 3;  // the original domain used as host

struct Pop3SettingsBlock {
  int32_t Port = 0;
  int32_t PortEx = 0;
  int32_t Flags = 0;
  std::string GrantedAccess;
  int32_t Pop3AutoStart = 0;
};

inline constexpr int32_t kImap4MinIdleTimeout = 30;

struct Imap4SettingsBlock {
  int32_t Port = 0;
  int32_t PortEx = 0;
  int32_t Flags = 0;
  std::string GrantedAccess;
  int32_t Imap4AutoStart = 0;
  // Minutes a logged-in or greeted client may stay silent before the
  // service closes its connection; IMAP asks for at least 30, so smaller
  // values read as 30.
  int32_t IdleTimeout = kImap4MinIdleTimeout;
  // Seconds a client may take to send one literal (an APPEND's message)
  // in all, however it paces its bytes; 0: the idle limit.
  int32_t LiteralTimeout = 0;
};

// True for the service programs and tools (set at start, before settings are
// loaded); the single-threaded desktop builds clear it and take the
// RunServices start-up entries instead of the service manager.
extern bool IsWindowsNt;

// Current snapshots. Before any load or Set these are blocks of zeros and
// empty texts (never null).
std::shared_ptr<const ServerSettingsBlock> GetServerSettings();
std::shared_ptr<const SmtpSettingsBlock> GetSmtpSettings();
std::shared_ptr<const Pop3SettingsBlock> GetPop3Settings();
std::shared_ptr<const Imap4SettingsBlock> GetImap4Settings();

// Swap in a copy of `block` as the current snapshot (tests, the settings
// stream parsers and the tools after an edit).
void SetServerSettings(const ServerSettingsBlock& block);
void SetSmtpSettings(const SmtpSettingsBlock& block);
void SetPop3Settings(const Pop3SettingsBlock& block);
void SetImap4Settings(const Imap4SettingsBlock& block);

// Fills the machine facts (host name, IPv4 interface addresses other than
// 127.0.0.1 and 0.0.0.0, computer name, sockets layer texts) into the
// current global block. Call once at start-up, before LoadGlobalSettings.
bool InitNetworkInfo();

// Builds a fresh global block from the control key (keeping the machine
// facts of the current block) and swaps it in. A missing key or value gives
// the defaults. A key that is there but cannot be read (its file unreadable)
// leaves the current block as it is and returns false, with the reason in
// `err` (when given): a running service keeps its settings rather than fall
// back to defaults it was not configured with. The other loaders below do
// the same for their keys.
//
// A single value whose line cannot be read (a mistyped type or number, say
// `"Flags"=dwrd:00600191`) is no reason to keep the whole block: every
// loader takes the other values, keeps for that one the value the last load
// of the process read (the running value; the default at the first load),
// and says so once, naming the file, the line and the value: in the event
// log once SetSettingsLogPrefix has named the service's, else on stderr.
bool LoadGlobalSettings(std::string* err = nullptr);
// The event log (its file prefix: "s", "p", "i", "c") that hears about
// settings lines that cannot be read; a service sets it before it loads
// its settings to run.
void SetSettingsLogPrefix(const char* prefix);
// Writes the current global block to the control key (passwords scrambled)
// and creates the temp, log, mail and cache directories when missing. False
// when the key (or, in the desktop builds, the start-up entry) could not be
// written.
bool SaveGlobalSettings();
// Writes only Port, RemoteServer, RemoteLogin and RemotePass (scrambled);
// false when they could not be written.
bool SaveRemoteConnectSettings();

// Service blocks. Loading never touches the SMTP key's `Updating` marker:
// every program loads the SMTP block (the POP3 and IMAP4 collectors follow
// the marker), and only the SMTP service, which writes it, deletes a stale
// one at its own start. The savers write the current block and return false
// when it could not be written; they use InstallPath of the global block, so
// load that first.
bool LoadSmtpSettings(std::string* err = nullptr);
bool SaveSmtpSettings();
bool LoadPop3Settings(std::string* err = nullptr);
bool SavePop3Settings();
bool LoadImap4Settings(std::string* err = nullptr);
bool SaveImap4Settings();

// The savers above, given the block as it was loaded: only the values the
// current block changed are written, so a save after an edit leaves every
// other value of the key as it was - one the key never had (its default in
// the block) stays away.
bool SaveGlobalSettingsChanges(const ServerSettingsBlock& loaded);
bool SaveSmtpSettingsChanges(const SmtpSettingsBlock& loaded);
bool SavePop3SettingsChanges(const Pop3SettingsBlock& loaded);
bool SaveImap4SettingsChanges(const Imap4SettingsBlock& loaded);
