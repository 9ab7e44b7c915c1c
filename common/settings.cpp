// Loading and saving the settings blocks.
//
// Each block lives behind a shared_ptr that a reader copies under a short
// lock; a load fills a fresh block from one snapshot of the registry key
// (RegReadKey) and swaps it in. Readers therefore always see a whole block,
// either the old or the new one, and the values of one load all come from
// the same state of the key.
//
// "Missing" is one rule for every value: not there, of another type, or
// (for a text) not fitting its field width including the terminator. A
// missing value takes its default, or stays empty/zero. A number the rule
// of its setting refuses (SettingRule) is no value either, but one the
// log hears of: it keeps the running value like a line that cannot be
// read.
#include "common/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/scramble.h"
#include "common/service_control.h"
#include "common/settings_internal.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "platform/registry.h"

bool IsWindowsNt = true;

bool IsDefaultLogViewer(const std::string& viewer) { return viewer.empty() || AsciiEqualNoCase(viewer, kDefaultLogViewer); }

namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;

template <class Block>
class Slot {
 public:
  std::shared_ptr<const Block> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return block_;
  }
  void Set(std::shared_ptr<const Block> block) {
    std::lock_guard<std::mutex> lock(mutex_);
    block_.swap(block);
    // The old block is released outside the lock by `block`'s destructor.
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Block> block_ = std::make_shared<const Block>();
};

Slot<ServerSettingsBlock> g_server;
Slot<SmtpSettingsBlock> g_smtp;
Slot<Pop3SettingsBlock> g_pop3;
Slot<Imap4SettingsBlock> g_imap4;

// Serialises the read-modify-write updates of each block (loads, the
// network facts); plain Set calls need no such lock.
std::mutex g_serverWriter;
std::mutex g_serviceWriter;

constexpr Hive kLM = Hive::LocalMachine;

std::string Bounded(std::string s, size_t width) {
  if (s.size() > width - 1) s.resize(width - 1);
  return s;
}

void RemoveTrailingSlash(std::string& s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
}

const RegValue* FindValue(const std::vector<RegValue>& values, const std::string& name) {
  for (const RegValue& v : values)
    if (AsciiEqualNoCase(v.name, name)) return &v;
  return nullptr;
}

// What the last load of each key read. A value whose line cannot be read
// at the next load (an administrator's typo before a reload) keeps what it
// had, rather than falling back to a default nobody chose; only at the
// first load of a process is the default all there is. A damaged line is
// reported once, not at every load (the control service loads the settings
// for each request).
struct LastRead {
  std::vector<RegValue> values;
  std::set<std::string> reported;
};
std::mutex g_lastReadMutex;
std::map<std::string, LastRead> g_lastRead;  // by key file; guarded by g_lastReadMutex
std::string g_logPrefix;                     // guarded by g_lastReadMutex

// Says what became of lines that could not be read: into the event log of
// the service the process runs, else to stderr (a tool).
void ReportUnreadable(const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  std::string prefix;
  {
    std::lock_guard<std::mutex> lock(g_lastReadMutex);
    prefix = g_logPrefix;
  }
  for (const std::string& note : notes) {
    if (prefix.empty()) {
      fprintf(stderr, "%s\n", note.c_str());
    } else {
      std::string text = note + "\r\n";
      WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, prefix.c_str(), nullptr, false);
    }
  }
}

// Why the rule of its setting refuses a value of `key` ("" when it takes
// it): "is refused (dword:00025525, that is 152869; a port is ...)". A
// number typed as text is no number either.
std::string Refusal(const char* key, const RegValue& v) {
  const NumberRule* rule = SettingRule(key, v.name.c_str());
  if (rule == nullptr) return std::string();
  if (v.type != RegType::Dword) return "is refused (it is no dword; " + RuleText(*rule) + ")";
  const int32_t value = static_cast<int32_t>(v.dword);
  const std::string why = CheckNumber(value, *rule);
  if (why.empty()) return why;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", v.dword);
  return "is refused (dword:" + std::string(hex) + ", that is " + std::to_string(value) + "; " + why + ")";
}

// One consistent snapshot of a key's values, looked up by name without
// regard to case.
class KeyValues {
 public:
  // False when the key is missing or cannot be read. A line that cannot be
  // read takes the value the last load read for its name, when there was
  // one; notes() then says so.
  bool Load(const char* key) {
    platform::RegKeyContents contents;
    bool ok = platform::RegReadKey(kLM, key, contents);
    values_ = std::move(contents.values);
    if (!ok) return false;
    std::lock_guard<std::mutex> lock(g_lastReadMutex);
    LastRead& last = g_lastRead[contents.file];
    std::set<std::string> seen;
    auto note = [&](std::string text) {
      if (last.reported.count(text) == 0) notes_.push_back(text);
      seen.insert(std::move(text));
    };
    // A number its rule refuses (a port of 152869, a decimal typed where
    // the file holds hex) is read like a line that cannot be read: the
    // running value stays. `last` holds only values that passed.
    std::vector<RegValue> taken;
    for (size_t i = 0; i < values_.size(); ++i) {
      RegValue& v = values_[i];
      const std::string why = Refusal(key, v);
      if (why.empty()) {
        taken.push_back(std::move(v));
        continue;
      }
      std::string outcome = "the default is used";
      if (const RegValue* kept = FindValue(last.values, v.name)) {
        taken.push_back(*kept);
        outcome = "the running value is kept";
      }
      note("Settings file " + contents.file + ", line " + std::to_string(contents.lines[i]) + ": the value \"" +
           v.name + "\" " + why + "; " + outcome);
    }
    values_ = std::move(taken);
    for (const platform::RegUnreadableLine& bad : contents.unreadable) {
      std::string outcome;
      if (bad.name.empty()) {
        outcome = "the line is ignored";
      } else if (FindValue(values_, bad.name) != nullptr) {
        outcome = "another line of the value is used";
      } else if (const RegValue* kept = FindValue(last.values, bad.name)) {
        values_.push_back(*kept);
        outcome = "the running value is kept";
      } else {
        outcome = "the default is used";
      }
      note("Settings file " + contents.file + ", line " + std::to_string(bad.line) +
           (bad.name.empty() ? std::string() : ": the value \"" + bad.name + "\"") + " cannot be read (" + bad.text +
           "); " + outcome);
    }
    last.reported = std::move(seen);
    last.values = values_;
    return true;
  }
  // What the loads of this object found unreadable or refused and has not
  // been reported yet; report it once the new block is in place (its LogPath
  // and LogLevel decide where the log goes).
  const std::vector<std::string>& notes() const { return notes_; }
  // True when the key is there but its values cannot be read (`why` tells
  // why): a loader must then keep the block it has, not take the defaults.
  static bool Unreadable(const char* key, std::string* why) {
    std::vector<RegValue> values;
    if (platform::RegReadKey(kLM, key, values)) return false;
    int e = errno;
    if (!platform::RegKeyExists(kLM, key)) return false;
    if (why) *why = std::string("cannot read the settings of ") + key + ": " + std::strerror(e);
    return true;
  }

  bool Text(const char* name, size_t width, std::string& out) const {
    const RegValue* v = Find(name);
    if (v == nullptr || v->type != RegType::String) return false;
    std::string text = v->text.substr(0, v->text.find('\0'));
    if (text.size() >= width) return false;
    out = text;
    return true;
  }
  // A text with no default: missing leaves it empty.
  std::string Text(const char* name, size_t width) const {
    std::string out;
    return Text(name, width, out) ? out : std::string();
  }
  int32_t Dword(const char* name, int32_t dflt) const {
    const RegValue* v = Find(name);
    if (v == nullptr || v->type != RegType::Dword) return dflt;
    return static_cast<int32_t>(v->dword);
  }

 private:
  const RegValue* Find(const char* name) const { return FindValue(values_, name); }
  std::vector<RegValue> values_;
  std::vector<std::string> notes_;
};

RegValue Sz(const char* name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = RegType::String;
  v.text = text;
  return v;
}

RegValue Dw(const char* name, int32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.dword = static_cast<uint32_t>(value);
  return v;
}

// The registry holds these passwords only scrambled (per-byte transform,
// no Base64), whatever EncryptPasswords says.
std::string Unscrambled(const std::string& stored) { return UnscrambleText(stored, false); }
std::string Scrambled(const std::string& clear) { return ScrambleText(clear, false); }

std::string ReadVersion(const char* program) {
  const char* version = nullptr;
  if (!GetFileVersionString(program, &version) || version == nullptr) return std::string();
  return Bounded(version, kVersionWidth);
}

// Desktop builds start from RunServices entries. A program path here is the
// program in the installation's binary directory.
std::string RunServicesCommand(const char* program) {
  return platform::JoinPath(platform::TavrinBin(), program);
}

bool RunServicesEntrySet(const char* name, int32_t& flag) {
  if (!platform::RegKeyExists(kLM, kRunServicesKey)) return false;
  std::string text;
  flag = platform::RegReadString(kLM, kRunServicesKey, name, kRunServicesWidth, text) &&
                 !text.empty()
             ? 1
             : 0;
  return true;
}

// False when the entry could not be written (or removed).
bool WriteRunServicesEntry(const char* name, bool set, const char* program) {
  platform::RegCreateKey(kLM, kRunServicesKey);
  if (set) return platform::RegWriteString(kLM, kRunServicesKey, name, RunServicesCommand(program));
  platform::RegDeleteValue(kLM, kRunServicesKey, name);
  std::string left;
  return !platform::RegReadString(kLM, kRunServicesKey, name, kRunServicesWidth, left);
}

// Creates one directory level when nothing of that name exists.
void CreateMissingDir(const std::string& path, mode_t mode = 0755) {
  if (path.empty()) return;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return;
  ::mkdir(path.c_str(), mode);
}

ServerSettingsBlock BuildGlobalSettings(const ServerSettingsBlock& prev, std::vector<std::string>& notes) {
  ServerSettingsBlock b;
  // Machine facts and what a load does not touch carry over.
  b.WinsockDescription = prev.WinsockDescription;
  b.WinsockStatus = prev.WinsockStatus;
  b.LocalHostName = prev.LocalHostName;
  b.LocalAddressList = prev.LocalAddressList;
  b.ComputerName = prev.ComputerName;
  b.SmtpVersion = prev.SmtpVersion;
  b.Pop3Version = prev.Pop3Version;
  b.Imap4Version = prev.Imap4Version;
  b.ControlVersion = prev.ControlVersion;
  b.ControlAutoStart = prev.ControlAutoStart;

  b.EncryptPasswords = 1;
  b.SystemAuthentication = 1;
  b.HostName = Bounded(b.LocalHostName, kHostNameWidth);
  b.LogViewer = kDefaultLogViewer;
  b.LogLevel = 1;
  b.MaxLogTime = 7;
  b.ClosingTime = 90;
  b.Port = kDefaultControlPort;
  b.PasswordPort = kDefaultPasswordPort;
  b.WebPort = kDefaultWebPort;
  b.ClientTimeout = 30;
  b.ConnectTimeout = 90;
  b.CommandTimeout = 30;
  b.DnsTimeout = 180;
  b.MaxClientConnections = kDefaultMaxClientConnections;
  b.LoginTimeout = kDefaultLoginTimeout;

  std::string logonDomain;
  if (!platform::RegReadString(kLM, kWinlogonKey, "DefaultDomainName", 128, logonDomain))
    logonDomain.clear();
  b.Domain = logonDomain;

  KeyValues k;
  if (!k.Load(kControlParametersKey)) return b;
  notes = k.notes();

  std::string s;
  if (!k.Text("HostName", kHostNameWidth, s) || s.empty()) s = b.LocalHostName;
  b.HostName = Bounded(s, kHostNameWidth);

  if (!k.Text("Domain", kDomainWidth, s) || s.empty()) s = logonDomain;
  b.Domain = s.substr(0, s.find(';'));

  if (!k.Text("LogViewer", kPathWidth, s) || s.empty()) s = kDefaultLogViewer;
  b.LogViewer = s;

  b.NameServer = k.Text("NameServer", kNameServerWidth);
  b.NoResponse = k.Text("NoResponse", kNoResponseWidth);

  if (!k.Text("AdministratorName", kAdministratorNameWidth, s) || s.empty()) s = "postmaster";
  b.AdministratorName = s;

  if (!k.Text("AdministratorMailBox", kAdministratorMailBoxWidth, s) || s.empty())
    s = b.Domain.empty() ? "admin" : b.Domain + "/admin";
  b.AdministratorMailBox = Bounded(s, kAdministratorMailBoxWidth);

  // Paths: the defaults are built from InstallPath after its own trailing
  // "/" is gone; each path loses one trailing "/" (two leave one). A stored
  // relative path lies in the running home.
  const std::string home = platform::TavrinHome();
  if (!k.Text("InstallPath", kPathWidth, b.InstallPath)) b.InstallPath = Bounded(home, kPathWidth);
  RemoveTrailingSlash(b.InstallPath);
  b.InstallPath = platform::HomePath(b.InstallPath);

  struct PathRule {
    const char* name;
    std::string ServerSettingsBlock::*field;
    std::string dflt;
    bool defaultWhenEmpty;
  };
  const PathRule paths[] = {
      {"MailPath", &ServerSettingsBlock::MailPath, b.InstallPath + "/mail", false},
      {"TempPath", &ServerSettingsBlock::TempPath, b.InstallPath + "/temp", false},
      {"LogPath", &ServerSettingsBlock::LogPath, b.InstallPath + "/log", false},
      {"ConfigPath", &ServerSettingsBlock::ConfigPath, home + "/config", false},
      {"CachePath", &ServerSettingsBlock::CachePath, b.InstallPath + "/cache", true},
      {"HTMLPath", &ServerSettingsBlock::HTMLPath, b.InstallPath + "/html", false},
  };
  for (const PathRule& p : paths) {
    bool have = k.Text(p.name, kPathWidth, s);
    if (!have || (p.defaultWhenEmpty && s.empty())) s = p.dflt;
    s = Bounded(s, kPathWidth);
    RemoveTrailingSlash(s);
    b.*p.field = platform::HomePath(s);
  }

  b.Port = k.Dword("Port", kDefaultControlPort);
  b.PasswordPort = k.Dword("PasswordPort", kDefaultPasswordPort);
  b.WebPort = k.Dword("WebPort", kDefaultWebPort);
  b.LogLevel = k.Dword("LogLevel", 4);
  b.MaxLogTime = k.Dword("MaxLogTime", 7);
  b.Flags = k.Dword("Flags", 0);
  b.RASEntry = k.Text("RASEntry", kRasWidth);
  b.RASUser = k.Text("RASUser", kRasWidth);
  b.RASPassword = Unscrambled(k.Text("RASPassword", kRasWidth));
  b.ODBCUserSource = k.Text("ODBCUserSource", kOdbcSourceWidth);
  b.ODBCUserLogin = k.Text("ODBCUserLogin", kOdbcNameWidth);
  b.ODBCUserPass = Unscrambled(k.Text("ODBCUserPass", kOdbcNameWidth));
  b.ODBCLogSource = k.Text("ODBCLogSource", kOdbcSourceWidth);
  b.ODBCLogTable = k.Text("ODBCLogTable", kOdbcNameWidth);
  b.ODBCLogLogin = k.Text("ODBCLogLogin", kOdbcNameWidth);
  b.ODBCLogPass = Unscrambled(k.Text("ODBCLogPass", kOdbcNameWidth));
  b.ClosingTime = k.Dword("ClosingTime", 90);
  b.RemoteServer = k.Text("RemoteServer", kRemoteWidth);
  b.RemoteLogin = k.Text("RemoteLogin", kRemoteWidth);
  b.RemotePass = Unscrambled(k.Text("RemotePass", kRemoteWidth));
  b.PriorityHigh = k.Text("PriorityHigh", kPriorityWidth);
  b.PriorityLow = k.Text("PriorityLow", kPriorityWidth);
  b.UseSpecialIP = k.Text("UseSpecialIP", kUseSpecialIPWidth);
  b.EncryptPasswords = k.Dword("EncryptPasswords", 1);
  b.SystemAuthentication = k.Dword("SystemAuthentication", 1);
  b.IpCacheSize = k.Dword("IpCacheSize", 2);
  b.GrantedAccess = k.Text("GrantedAccess", kGrantedAccessWidth);
  b.WatchInterval = k.Dword("WatchInterval", 5);
  b.MinDiskSpace = MinDiskSpaceOf(k.Dword("MinDiskSpace", kDefaultMinDiskSpace));
  b.ClientTimeout = k.Dword("ClientTimeout", 30);
  b.ConnectTimeout = k.Dword("ConnectTimeout", 90);
  b.CommandTimeout = k.Dword("CommandTimeout", 30);
  b.DnsTimeout = k.Dword("DnsTimeout", 180);
  b.MaxClientConnections = k.Dword("MaxClientConnections", kDefaultMaxClientConnections);
  b.LoginTimeout = k.Dword("LoginTimeout", kDefaultLoginTimeout);
  b.ProgramTimeLimit = k.Dword("ProgramTimeLimit", kDefaultProgramTimeLimit);
  b.ResponderDays = k.Dword("ResponderDays", kDefaultResponderDays);
  if (!k.Text("ProgramAccount", kProgramAccountWidth, s) || s.empty()) s = kDefaultProgramAccount;
  b.ProgramAccount = s;

  if (IsWindowsNt) {
    b.SmtpVersion = ReadVersion("tvrsmtp");
    b.Pop3Version = ReadVersion("tvrpop3");
    b.Imap4Version = ReadVersion("tvrimap4");
    b.ControlVersion = ReadVersion("tvrctrl");
    b.Flags |= SysFlagWindowsNt;
  } else {
    b.SmtpVersion = ReadVersion("tvsmtp95");
    b.Pop3Version = ReadVersion("tvpop395");
    b.Imap4Version = ReadVersion("tvimap95");
    b.ControlVersion = ReadVersion("tvctrl95");
    RunServicesEntrySet("TavrinControl", b.ControlAutoStart);
  }
  return b;
}

}  // namespace

std::shared_ptr<const ServerSettingsBlock> GetServerSettings() { return g_server.Get(); }
std::shared_ptr<const SmtpSettingsBlock> GetSmtpSettings() { return g_smtp.Get(); }
std::shared_ptr<const Pop3SettingsBlock> GetPop3Settings() { return g_pop3.Get(); }
std::shared_ptr<const Imap4SettingsBlock> GetImap4Settings() { return g_imap4.Get(); }

void SetServerSettings(const ServerSettingsBlock& block) {
  g_server.Set(std::make_shared<const ServerSettingsBlock>(block));
}
void SetSmtpSettings(const SmtpSettingsBlock& block) {
  g_smtp.Set(std::make_shared<const SmtpSettingsBlock>(block));
}
void SetPop3Settings(const Pop3SettingsBlock& block) {
  g_pop3.Set(std::make_shared<const Pop3SettingsBlock>(block));
}
void SetImap4Settings(const Imap4SettingsBlock& block) {
  g_imap4.Set(std::make_shared<const Imap4SettingsBlock>(block));
}

void UpdateServerSettings(const std::function<void(ServerSettingsBlock&)>& edit) {
  std::lock_guard<std::mutex> lock(g_serverWriter);
  ServerSettingsBlock block = *g_server.Get();
  edit(block);
  SetServerSettings(block);
}

bool LoadGlobalSettings(std::string* err) {
  if (KeyValues::Unreadable(kControlParametersKey, err)) return false;
  std::vector<std::string> notes;
  UpdateServerSettings([&notes](ServerSettingsBlock& block) { block = BuildGlobalSettings(block, notes); });
  ReportUnreadable(notes);
  return true;
}

void SetSettingsLogPrefix(const char* prefix) {
  std::lock_guard<std::mutex> lock(g_lastReadMutex);
  g_logPrefix = prefix ? prefix : "";
  // What went elsewhere so far is said again where it goes now.
  for (auto& [key, last] : g_lastRead) last.reported.clear();
}

namespace {

// `values` without those that `loaded` (the same list made of the block as
// it was loaded) holds alike. Null `loaded`: all of them.
std::vector<RegValue> ChangedValues(std::vector<RegValue> values, const std::vector<RegValue>* loaded) {
  if (loaded == nullptr) return values;
  std::vector<RegValue> changed;
  for (size_t i = 0; i < values.size(); ++i) {
    const RegValue& v = values[i];
    const bool same = i < loaded->size() && (*loaded)[i].name == v.name && (*loaded)[i].type == v.type &&
                      (*loaded)[i].text == v.text && (*loaded)[i].dword == v.dword && (*loaded)[i].multi == v.multi;
    if (!same) changed.push_back(v);
  }
  return changed;
}

// The values a saver writes of a block; with `asRead`, those a block that
// was loaded from the key had there (an old access list the savers now
// write empty, say).
template <class Block>
using ValuesOf = std::vector<RegValue> (*)(const Block& b, bool asRead);

// Writes the values of `b` to `key`, or with `loaded` only those that
// differ from what the key held for it; nothing to write is no write.
template <class Block>
bool WriteBlockValues(const char* key, ValuesOf<Block> valuesOf, const Block& b, const Block* loaded) {
  std::vector<RegValue> before;
  if (loaded != nullptr) before = valuesOf(*loaded, true);
  const std::vector<RegValue> values = ChangedValues(valuesOf(b, false), loaded != nullptr ? &before : nullptr);
  if (loaded != nullptr && values.empty()) return true;
  return platform::RegWriteValues(kLM, key, values);
}

std::vector<RegValue> GlobalValues(const ServerSettingsBlock& b, bool) {
  // InstallPath, EncryptPasswords and SystemAuthentication are set by the
  // installation only; RemotePass belongs to SaveRemoteConnectSettings.
  // Folders of the home are stored relative to it: a copy of the home is a
  // home of its own.
  using platform::StoredHomePath;
  return {
      Sz("HostName", b.HostName),
      Sz("Domain", b.Domain),
      Sz("NameServer", b.NameServer),
      Sz("AdministratorName", b.AdministratorName),
      Sz("AdministratorMailBox", b.AdministratorMailBox),
      Sz("MailPath", StoredHomePath(b.MailPath)),
      Sz("TempPath", StoredHomePath(b.TempPath)),
      Sz("LogPath", StoredHomePath(b.LogPath)),
      Sz("ConfigPath", StoredHomePath(b.ConfigPath)),
      Sz("CachePath", StoredHomePath(b.CachePath)),
      Sz("HTMLPath", StoredHomePath(b.HTMLPath)),
      Sz("LogViewer", b.LogViewer),
      Dw("Port", b.Port),
      Dw("PasswordPort", b.PasswordPort),
      Dw("WebPort", b.WebPort),
      Dw("LogLevel", b.LogLevel),
      Dw("MaxLogTime", b.MaxLogTime),
      Dw("Flags", b.Flags),
      Sz("GrantedAccess", b.GrantedAccess),
      Dw("MinDiskSpace", b.MinDiskSpace),
      Sz("RASEntry", b.RASEntry),
      Sz("RASUser", b.RASUser),
      Sz("RASPassword", Scrambled(b.RASPassword)),
      Sz("ODBCUserSource", b.ODBCUserSource),
      Sz("ODBCUserLogin", b.ODBCUserLogin),
      Sz("ODBCUserPass", Scrambled(b.ODBCUserPass)),
      Sz("ODBCLogSource", b.ODBCLogSource),
      Sz("ODBCLogTable", b.ODBCLogTable),
      Sz("ODBCLogLogin", b.ODBCLogLogin),
      Sz("ODBCLogPass", Scrambled(b.ODBCLogPass)),
      Dw("ClosingTime", b.ClosingTime),
      Sz("NoResponse", b.NoResponse),
      Sz("RemoteServer", b.RemoteServer),
      Sz("RemoteLogin", b.RemoteLogin),
      Sz("PriorityHigh", b.PriorityHigh),
      Sz("PriorityLow", b.PriorityLow),
      Sz("UseSpecialIP", b.UseSpecialIP),
      Dw("IpCacheSize", b.IpCacheSize),
      Dw("WatchInterval", b.WatchInterval),
      Dw("ClientTimeout", b.ClientTimeout),
      Dw("ConnectTimeout", b.ConnectTimeout),
      Dw("CommandTimeout", b.CommandTimeout),
      Dw("DnsTimeout", b.DnsTimeout),
  };
}

bool SaveGlobal(const ServerSettingsBlock* loaded) {
  std::shared_ptr<const ServerSettingsBlock> p = GetServerSettings();
  const ServerSettingsBlock& b = *p;
  platform::RegCreateKey(kLM, kControlParametersKey);
  bool ok = WriteBlockValues(kControlParametersKey, GlobalValues, b, loaded);

  CreateMissingDir(b.TempPath);
  CreateMissingDir(b.LogPath, 0700);  // the logs may hold message text
  CreateMissingDir(b.MailPath);
  CreateMissingDir(b.CachePath);

  if (!IsWindowsNt) ok = WriteRunServicesEntry("TavrinControl", b.ControlAutoStart != 0, "tvctrl95") && ok;
  return ok;
}

}  // namespace

bool SaveGlobalSettings() { return SaveGlobal(nullptr); }
bool SaveGlobalSettingsChanges(const ServerSettingsBlock& loaded) { return SaveGlobal(&loaded); }

bool SaveRemoteConnectSettings() {
  std::shared_ptr<const ServerSettingsBlock> p = GetServerSettings();
  return platform::RegWriteValues(kLM, kControlParametersKey,
                                  {Dw("Port", p->Port), Sz("RemoteServer", p->RemoteServer),
                                   Sz("RemoteLogin", p->RemoteLogin),
                                   Sz("RemotePass", Scrambled(p->RemotePass))});
}

bool LoadSmtpSettings(std::string* err) {
  std::lock_guard<std::mutex> lock(g_serviceWriter);
  if (KeyValues::Unreadable(kSmtpParametersKey, err)) return false;
  SmtpSettingsBlock b;
  b.ReturnTimer = 259200;
  b.ESMTPMaxMsgSize = 2000000;
  b.Port = 25;
  b.PortEx = 25;
  b.DnsPort = 53;
  b.MaxThreads = 30;
  b.Flags = SmtpFlagDnsLookup;
  b.SmtpAutoStart = GetSmtpSettings()->SmtpAutoStart;

  KeyValues k;
  if (!k.Load(kSmtpParametersKey)) {
    SetSmtpSettings(b);
    return true;
  }
  b.ExchangeHost = k.Text("ExchangeHost", kExchangeHostWidth);
  b.ForwardUnknown = k.Text("ForwardUnknown", kForwardUnknownWidth);
  b.SMTPSchedule = k.Text("SMTPSchedule", kScheduleWidth);
  b.SMTPScheduleHigh = k.Text("SMTPScheduleHigh", kScheduleWidth);
  b.SMTPScheduleLow = k.Text("SMTPScheduleLow", kScheduleWidth);
  b.ESMTPMaxMsgSize = k.Dword("ESMTPMaxMsgSize", 2000000);
  b.Port = k.Dword("Port", 25);
  b.PortEx = k.Dword("PortEx", 25);
  b.DnsPort = k.Dword("DnsPort", 53);
  b.GrantedAccess = k.Text("GrantedAccess", kGrantedAccessWidth);
  b.ReturnTimer = k.Dword("ReturnTimer", 259200);
  b.WarnTimer = k.Dword("WarnTimer", 259200);
  // A warning due no earlier than the return would never be sent.
  if (b.WarnTimer >= b.ReturnTimer)
    b.WarnTimer = static_cast<int32_t>(2 * static_cast<int64_t>(b.ReturnTimer) / 3);
  b.MaxExtRecipients = k.Dword("MaxExtRecipients", 0);
  b.InfoExtRecipients = k.Dword("InfoExtRecipients", 0);
  b.ForwardType = k.Dword("ForwardType", 0);
  b.MaxThreads = k.Dword("MaxThreads", 30);
  b.Flags = k.Dword("Flags", 0);
  if (!IsWindowsNt) RunServicesEntrySet("TavrinSmtp", b.SmtpAutoStart);
  SetSmtpSettings(b);
  ReportUnreadable(k.notes());
  return true;
}

namespace {

std::vector<RegValue> SmtpValues(const SmtpSettingsBlock& b, bool asRead) {
  return {
      Sz("ExchangeHost", b.ExchangeHost),
      Sz("ForwardUnknown", b.ForwardUnknown),
      Sz("SMTPSchedule", b.SMTPSchedule),
      Sz("SMTPScheduleHigh", b.SMTPScheduleHigh),
      Sz("SMTPScheduleLow", b.SMTPScheduleLow),
      Dw("Port", b.Port),
      Dw("PortEx", b.PortEx),
      Dw("DnsPort", b.DnsPort),
      Dw("ESMTPMaxMsgSize", b.ESMTPMaxMsgSize),
      Dw("ReturnTimer", b.ReturnTimer),
      Dw("WarnTimer", b.WarnTimer),
      // The old access list lives in the firewall rules now; the value is
      // kept empty.
      Sz("GrantedAccess", asRead ? b.GrantedAccess : ""),
      Dw("MaxExtRecipients", b.MaxExtRecipients),
      Dw("InfoExtRecipients", b.InfoExtRecipients),
      Dw("MaxThreads", b.MaxThreads),
      Dw("ForwardType", b.ForwardType),
      Dw("Flags", b.Flags),
  };
}

bool SaveSmtp(const SmtpSettingsBlock* loaded) {
  std::shared_ptr<const SmtpSettingsBlock> p = GetSmtpSettings();
  const SmtpSettingsBlock& b = *p;
  bool ok = WriteBlockValues(kSmtpParametersKey, SmtpValues, b, loaded);
  if (!IsWindowsNt) ok = WriteRunServicesEntry("TavrinSmtp", b.SmtpAutoStart != 0, "tvsmtp95") && ok;
  return ok;
}

}  // namespace

bool SaveSmtpSettings() { return SaveSmtp(nullptr); }
bool SaveSmtpSettingsChanges(const SmtpSettingsBlock& loaded) { return SaveSmtp(&loaded); }

namespace {

// POP3 and IMAP4 keys have the same shape; only the key, the default port
// and the start-up entry differ.
template <class Block>
bool LoadMailboxService(const char* key, int32_t port, const char* runName,
                        int32_t Block::*autoStart, Slot<Block>& slot, std::string* err,
                        void (*extra)(const KeyValues&, Block&) = nullptr) {
  std::lock_guard<std::mutex> lock(g_serviceWriter);
  if (KeyValues::Unreadable(key, err)) return false;
  Block b;
  b.Port = port;
  b.PortEx = port;
  b.*autoStart = slot.Get().get()->*autoStart;
  KeyValues k;
  if (k.Load(key)) {
    b.Port = k.Dword("Port", port);
    b.PortEx = k.Dword("PortEx", port);
    b.GrantedAccess = k.Text("GrantedAccess", kGrantedAccessWidth);
    b.Flags = k.Dword("Flags", 0);
    if (extra) extra(k, b);
    if (!IsWindowsNt) RunServicesEntrySet(runName, b.*autoStart);
  }
  slot.Set(std::make_shared<const Block>(b));
  ReportUnreadable(k.notes());
  return true;
}

template <class Block>
std::vector<RegValue> MailboxValues(const Block& b, bool asRead) {
  return {Dw("Port", b.Port), Dw("PortEx", b.PortEx), Sz("GrantedAccess", asRead ? b.GrantedAccess : ""),
          Dw("Flags", b.Flags)};
}

std::vector<RegValue> Imap4OwnValues(const Imap4SettingsBlock& b, bool) {
  return {Dw("IdleTimeout", b.IdleTimeout), Dw("LiteralTimeout", b.LiteralTimeout)};
}

template <class Block>
bool SaveMailboxService(const char* key, const char* runName, const char* program,
                        int32_t Block::*autoStart, const Block& b, const Block* loaded) {
  bool ok = WriteBlockValues(key, MailboxValues<Block>, b, loaded);
  if (!IsWindowsNt) ok = WriteRunServicesEntry(runName, b.*autoStart != 0, program) && ok;
  return ok;
}

}  // namespace

bool LoadPop3Settings(std::string* err) {
  return LoadMailboxService(kPop3ParametersKey, 110, "TavrinPop3", &Pop3SettingsBlock::Pop3AutoStart,
                            g_pop3, err);
}

bool SavePop3Settings() {
  return SaveMailboxService<Pop3SettingsBlock>(kPop3ParametersKey, "TavrinPop3", "tvpop395",
                                               &Pop3SettingsBlock::Pop3AutoStart, *GetPop3Settings(), nullptr);
}

bool SavePop3SettingsChanges(const Pop3SettingsBlock& loaded) {
  return SaveMailboxService(kPop3ParametersKey, "TavrinPop3", "tvpop395",
                            &Pop3SettingsBlock::Pop3AutoStart, *GetPop3Settings(), &loaded);
}

bool LoadImap4Settings(std::string* err) {
  return LoadMailboxService(kImap4ParametersKey, 143, "TavrinImap4", &Imap4SettingsBlock::Imap4AutoStart,
                            g_imap4, err, +[](const KeyValues& k, Imap4SettingsBlock& b) {
                              b.IdleTimeout = k.Dword("IdleTimeout", kImap4MinIdleTimeout);
                              b.LiteralTimeout = k.Dword("LiteralTimeout", 0);
                            });
}

namespace {

bool SaveImap4(const Imap4SettingsBlock* loaded) {
  auto b = GetImap4Settings();
  bool ok = SaveMailboxService(kImap4ParametersKey, "TavrinImap4", "tvimap95",
                               &Imap4SettingsBlock::Imap4AutoStart, *b, loaded);
  return WriteBlockValues(kImap4ParametersKey, Imap4OwnValues, *b, loaded) && ok;
}

}  // namespace

bool SaveImap4Settings() { return SaveImap4(nullptr); }
bool SaveImap4SettingsChanges(const Imap4SettingsBlock& loaded) { return SaveImap4(&loaded); }
