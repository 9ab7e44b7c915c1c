// GETSTREAM and PUTSTREAM: one table of kinds each. A kind is named by the
// letters after the command word and its blanks; its argument (or line)
// starts right after the kind word. The lines themselves are the codecs'
// (common/stream_settings.h, common/streamlines.h via
// mailproc/record_streams.h, common/stream_firewall.h); the file kinds go
// through the served-folder check (control/served_paths.h).
//
// An empty GETSTREAM answer ends the connection, so the client learns at
// once that nothing comes (an unknown kind, a MEMBER request without "#").
#include <unistd.h>

#include <string>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "common/stream_fields.h"
#include "common/stream_firewall.h"
#include "common/stream_settings.h"
#include "common/transfer.h"
#include "control/login_guard.h"
#include "control/refused_store.h"
#include "control/served_paths.h"
#include "control/session_internal.h"
#include "control/settings_lines.h"
#include "control/support_report.h"
#include "mailproc/maildb.h"
#include "mailproc/record_streams.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/shortage.h"

namespace {

const char kStreamEnd[] = "\r\n.\r\n";

const char* LimitOf(const ControlSession& s) { return s.DomainLimit.empty() ? nullptr : s.DomainLimit.c_str(); }

// A GET answer line: success when there is one, else the empty answer
// that closes.
int32_t Line(ControlReply& reply, std::string text) {
  if (text.empty()) {
    reply.closeAfter = true;
    return Answer(reply, std::string(), DispatchRefused);
  }
  return Answer(reply, std::move(text), DispatchOk);
}

// ---- GETSTREAM kinds ----

using GetHandler = int32_t (*)(ControlSession& s, std::string_view arg, ControlReply& reply);

// The settings kinds a session reads and writes as a whole line: which
// blocks they are made of, and their codec (a line is read into copies of
// the blocks, see PutSettings).
struct SettingsKind {
  const char* word;
  bool global, smtp, pop3, imap4;
  bool (*format)(std::string*);
  bool (*parse)(std::string_view, SettingsCopies&, std::string* refusal);
};

bool FormatControlWhole(std::string* line) { return FormatControlStream(line); }

const SettingsKind kControlKind{"CONTROL", true, false, false, false, FormatControlWhole, ParseControlStreamInto};
const SettingsKind kServiceKind{"SERVICE", false, true, true, true, FormatServiceStream, ParseServiceStreamInto};
const SettingsKind kOptionsKind{"OPTIONS", true, true, true, false, FormatOptionsStream, ParseOptionsStreamInto};

// The process's copies of the kind's blocks, read again from the registry.
void LoadKind(const SettingsKind& k) {
  if (k.global) LoadGlobalSettings();
  if (k.smtp) LoadSmtpSettings();
  if (k.pop3) LoadPop3Settings();
  if (k.imap4) LoadImap4Settings();
}

// The kind's blocks of `c` become the process's copies, then the registry's.
void StoreKind(const SettingsKind& k, const SettingsCopies& c) {
  if (k.global) SetServerSettings(c.g);
  if (k.smtp) SetSmtpSettings(c.smtp);
  if (k.pop3) SetPop3Settings(c.pop3);
  if (k.imap4) SetImap4Settings(c.imap4);
  if (k.global) SaveGlobalSettings();
  if (k.smtp) SaveSmtpSettings();
  if (k.pop3) SavePop3Settings();
  if (k.imap4) SaveImap4Settings();
}

int32_t GetSettings(ControlSession& s, const SettingsKind& k, ControlReply& reply) {
  LoadKind(k);
  std::string line;
  // A domain administrator's CONTROL line comes without the passwords.
  if (&k == &kControlKind && !s.DomainLimit.empty())
    FormatControlStream(&line, true);
  else
    k.format(&line);
  s.SettingsSeen[k.word] = line;
  return Line(reply, std::move(line));
}

int32_t GetOptions(ControlSession& s, std::string_view, ControlReply& reply) {
  return GetSettings(s, kOptionsKind, reply);
}

int32_t GetSystem(ControlSession&, std::string_view, ControlReply& reply) {
  LoadGlobalSettings();
  std::string line;
  FormatSystemStream(&line);
  return Line(reply, std::move(line));
}

int32_t GetControl(ControlSession& s, std::string_view, ControlReply& reply) {
  return GetSettings(s, kControlKind, reply);
}

int32_t GetService(ControlSession& s, std::string_view, ControlReply& reply) {
  return GetSettings(s, kServiceKind, reply);
}

template <int (*Format)(std::string*, std::string_view, const char*)>
int32_t GetRecord(ControlSession& s, std::string_view arg, ControlReply& reply) {
  std::string line;
  Format(&line, arg, LimitOf(s));
  return Line(reply, std::move(line));
}

int32_t GetRoute(ControlSession&, std::string_view arg, ControlReply& reply) {
  std::string line;
  FormatRouteStream(&line, arg);
  return Line(reply, std::move(line));
}

// Rules that cannot be read are refused as the file commands refuse, and
// the session ends: the client must not take the refusal for rules, nor
// wait for a batch that never comes.
int32_t GetFirewall(ControlSession&, std::string_view arg, ControlReply& reply) {
  std::string lines;
  if (FormatFirewallStream(&lines, arg) == 0) {
    reply.closeAfter = true;
    return Answer(reply, "ERR\r\n>", DispatchRefused);
  }
  return Line(reply, std::move(lines));
}

int32_t GetRasEntries(ControlSession&, std::string_view, ControlReply& reply) {
  return Line(reply, ListRasEntries());
}

int32_t GetLogs(ControlSession&, std::string_view arg, ControlReply& reply) {
  return Line(reply, ListLogFiles(std::string(arg)));
}

// The system's groups, which the tools offer as the accounts a domain takes
// its users from: "name  (members)|" each, as the tools show them locally. An empty list is answered "|"
// (no group), never with silence: the tools would lose their session.
int32_t ListNtUsers(ControlSession&, std::string_view, ControlReply& reply) {
  std::string text;
  size_t listed = 0;
  for (const platform::GroupInfo& group : platform::ListGroups()) {
    if (listed == 255) break;  // the most the tools ask for
    if (!IsStreamText(group.name)) continue;
    // The listed members stand where a group's comment stood.
    std::string members;
    for (const std::string& m : group.members) members += (members.empty() ? "" : ", ") + m;
    if (!IsStreamText(members)) members.clear();
    text += group.name.substr(0, 255) + "  (" + members.substr(0, 255) + ")|";
    ++listed;
  }
  return Answer(reply, text.empty() ? "|" : text, DispatchOk);
}

int32_t GetDrives(ControlSession&, std::string_view, ControlReply& reply) { return Line(reply, ListDrives()); }

// The listing goes into a file of its own in TempPath that is gone from the
// folder before it is sent: the open descriptor keeps it until the stream
// ends, and no session ever sees another's.
int32_t GetDirectory(ControlSession&, std::string_view arg, ControlReply& reply) {
  std::string served;
  if (!ServedListingArgument(std::string(arg), served)) return Answer(reply, kStreamEnd, DispatchOk);
  std::string temp = GetServerSettings()->TempPath;
  std::string name;
  if (temp.empty() || !platform::MakeDirs(temp) || !platform::CreateUniqueFile(temp, ".tvrctrl-dir-", name))
    return Answer(reply, kStreamEnd, DispatchOk);
  platform::UniqueFd listing(WriteDirectoryListing(served, name));
  ::unlink(name.c_str());
  if (!listing) return Answer(reply, kStreamEnd, DispatchOk);
  reply.file = std::move(listing);
  reply.trailer = kStreamEnd;
  return Answer(reply, std::string(), DispatchStream);
}

int32_t GetFile(ControlSession&, std::string_view arg, ControlReply& reply) {
  std::string served;
  if (!ServedFileArgument(std::string(arg), served)) return Answer(reply, kStreamEnd, DispatchOk);
  platform::UniqueFd file(OpenFileAtOffset(served));
  if (!file) return Answer(reply, kStreamEnd, DispatchOk);
  off_t offset = ::lseek(file.get(), 0, SEEK_CUR);
  reply.file = std::move(file);
  reply.fileOffset = offset < 0 ? 0 : offset;
  reply.trailer = kStreamEnd;
  return Answer(reply, std::string(), DispatchStream);
}

int32_t GetDeleteFile(ControlSession&, std::string_view arg, ControlReply& reply) {
  std::string served;
  if (!ServedDeleteArgument(std::string(arg), served)) return Answer(reply, "ERR\r\n>", DispatchRefused);
  std::string result = DeleteFileReply(served);
  return Answer(reply, result, result == "OK\r\n>" ? DispatchOk : DispatchRefused);
}

struct GetKind {
  const char* word;
  GetHandler handler;
  bool domainAdmin;  // a domain administrator's session may ask
  // Answers a record line, which the empty record ends: one it could not
  // read (for want of descriptors or memory, or because the user database
  // did not answer) would pass for the end.
  bool record = false;
};

const GetKind kGetKinds[] = {
    {"OPTIONS", GetOptions, false},
    {"SYSTEM", GetSystem, true},
    {"CONTROL", GetControl, true},  // with the passwords left out
    {"SERVICE", GetService, false},
    {"DOMAIN", GetRecord<FormatDomainStream>, true, true},
    {"ROUTE", GetRoute, false, true},
    {"USER", GetRecord<FormatUserStream>, true, true},
    {"LIST", GetRecord<FormatListStream>, true, true},
    {"EXEC", GetRecord<FormatExecStream>, true, true},
    {"AUTO", GetRecord<FormatAutoStream>, true, true},
    {"POPA", GetRecord<FormatAccountStream>, true, true},
    {"MEMBER", GetRecord<FormatMemberStream>, true, true},
    {"LFILE", GetRecord<FormatListFileStream>, true, true},
    {"FIREWALL", GetFirewall, false},
    {"RASENTRY", GetRasEntries, false},
    {"LOGS", GetLogs, false},
    {"NTUSERS", ListNtUsers, false},
    {"DRIVES", GetDrives, false},
    {"DIREC", GetDirectory, false},
    {"FILE", GetFile, false},
    {"DELFILE", GetDeleteFile, false},
};

// ---- PUTSTREAM kinds ----

using PutHandler = int32_t (*)(ControlSession& s, std::string_view text, ControlReply& reply);

// Settings kinds store what the line changed, write it to the registry and
// tell the mail services to read it again. The blocks are read from the
// registry first and a field the session sends as it was last answered (or
// sent) keeps what is stored now: what another tool or a hand changed
// meanwhile is not written back.
//
// The line is read into copies of the blocks and judged there; only a line
// that passes becomes the process's settings, so no other session or page
// ever sees a refused value, not even for a moment. A line that would point
// a path setting outside the home (served_paths.h), or that holds a line
// break inside a field, stores nothing and is refused with the reason.
int32_t PutSettings(ControlSession& s, const SettingsKind& k, std::string_view text, ControlReply& reply) {
  LoadKind(k);
  const SettingsCopies before = CurrentSettingsCopies();
  const std::string sent(SettingsLineText(text));
  std::string line = sent, current;
  auto seen = s.SettingsSeen.find(k.word);
  if (seen != s.SettingsSeen.end() && k.format(&current))
    line = MergeSettingsLine(seen->second, sent, current);
  SettingsCopies after = before;
  // A number its setting's rule refuses, a line break inside a field, a path
  // outside the home: nothing of the line is stored, and the client hears
  // why in the refusal answer.
  std::string why;
  if (!k.parse(line, after, &why)) {
    if (why.empty()) why = "a field holds a line break";
  } else {
    why = PathSettingsRefusal(before.g, after.g);
  }
  if (!why.empty()) {
    WriteLogLine(1, 0, s.ClientAddress.c_str(), nullptr, "***",
                 (std::string("PUTSTREAM ") + k.word + " not stored: " + PrintableLogText(why) + "\r\n").c_str(), -1,
                 kControlLogPrefix, nullptr, false);
    return RefuseStore(reply, why);
  }
  StoreKind(k, after);
  s.SettingsSeen[k.word] = sent;
  SignalMailServices(false);
  return Answer(reply, ">", DispatchOk);
}

int32_t PutOptions(ControlSession& s, std::string_view text, ControlReply& reply) {
  return PutSettings(s, kOptionsKind, text, reply);
}

int32_t PutSystem(ControlSession&, std::string_view, ControlReply& reply) {
  SignalMailServices(false);
  return Answer(reply, ">", DispatchOk);
}

int32_t PutControl(ControlSession& s, std::string_view text, ControlReply& reply) {
  return PutSettings(s, kControlKind, text, reply);
}

int32_t PutService(ControlSession& s, std::string_view text, ControlReply& reply) {
  return PutSettings(s, kServiceKind, text, reply);
}

// Record kinds answer the record's Id after the operation: the one a save
// assigned, else the one sent. A request that stores nothing is refused
// with the reason.
template <class R, void (*Parse)(std::string_view, R*, bool, const char*, std::string*)>
int32_t PutRecord(ControlSession& s, std::string_view text, ControlReply& reply) {
  R record;
  std::string why;
  Parse(SkipBlanks(text), &record, true, LimitOf(s), &why);
  if (!why.empty()) {
    WriteLogLine(1, 0, s.ClientAddress.c_str(), nullptr, "***",
                 (std::string("PUTSTREAM ") + records::Kind<R>::kWord + " not stored: " + PrintableLogText(why) +
                  "\r\n").c_str(),
                 -1, kControlLogPrefix, nullptr, false);
    return RefuseStore(reply, why);
  }
  return Answer(reply, std::to_string(record.Id) + ">", DispatchOk);
}

void ParseRoute(std::string_view line, ROUTESTRUCT* r, bool serverForm, const char*, std::string* why) {
  ParseRouteStream(line, r, serverForm, why);
}

int32_t PutSupport(ControlSession&, std::string_view text, ControlReply& reply) {
  ParseSupportRequest(std::string(SkipBlanks(text)));
  return Answer(reply, ">", DispatchOk);
}

int32_t PutFirewall(ControlSession& s, std::string_view text, ControlReply& reply) {
  SaveFirewallStream(SkipBlanks(text));
  s.FirewallBatch = true;
  return Answer(reply, ">", DispatchOk);
}

struct PutKind {
  const char* word;
  PutHandler handler;
  bool domainAdmin;
};

const PutKind kPutKinds[] = {
    {"OPTIONS", PutOptions, false},
    {"SYSTEM", PutSystem, false},
    {"CONTROL", PutControl, false},
    {"SERVICE", PutService, false},
    {"DOMAIN", PutRecord<DOMAINSTRUCT, ParseDomainStream>, true},
    {"USER", PutRecord<USERSTRUCT, ParseUserStream>, true},
    {"LIST", PutRecord<LISTSTRUCT, ParseListStream>, true},
    {"ROUTE", PutRecord<ROUTESTRUCT, ParseRoute>, false},
    {"EXEC", PutRecord<EXECSTRUCT, ParseExecStream>, true},  // stores nothing for a domain administrator
    {"AUTO", PutRecord<AUTOSTRUCT, ParseAutoStream>, true},
    {"POPA", PutRecord<ACCOUNTSTRUCT, ParseAccountStream>, true},
    {"SUPPORT", PutSupport, false},
    {"FIREWALL", PutFirewall, false},
};

// The kind named at the start of `args` (after blanks); `rest` gets the
// text right after the kind word.
template <class Kind, size_t N>
const Kind* FindKind(const Kind (&kinds)[N], std::string_view args, std::string_view& rest) {
  args = SkipBlanks(args);
  for (const Kind& k : kinds) {
    if (!AsciiStartsWithNoCase(args, k.word)) continue;
    rest = args.substr(std::char_traits<char>::length(k.word));
    return &k;
  }
  return nullptr;
}

}  // namespace

int32_t HandleGetStream(ControlSession& s, std::string_view args, ControlReply& reply) {
  while (!args.empty() && (args.back() == '\r' || args.back() == '\n')) args.remove_suffix(1);
  std::string_view rest;
  const GetKind* kind = FindKind(kGetKinds, args, rest);
  const bool limited = !s.DomainLimit.empty();
  if (!kind) return limited ? InvalidCommand(reply) : Line(reply, std::string());
  if (limited && !kind->domainAdmin) return InvalidCommand(reply);
  const platform::ShortageWatch watch;
  const MailDbWatch db;
  const int32_t result = kind->handler(s, rest, reply);
  if (kind->record && watch.seen()) return RefuseForTheMoment(reply, true);
  if (kind->record && db.Unanswered()) return RefuseForTheMoment(reply, true, kStoreNotAnswering);
  return result;
}

int32_t HandlePutStream(ControlSession& s, std::string_view args, ControlReply& reply) {
  std::string_view rest;
  const PutKind* kind = FindKind(kPutKinds, args, rest);
  const bool limited = !s.DomainLimit.empty();
  if (!kind) return limited ? InvalidCommand(reply) : Answer(reply, ">", DispatchOk);
  if (limited && !kind->domainAdmin) return InvalidCommand(reply);
  return kind->handler(s, rest, reply);
}

void AppendFirewallStream(ControlSession& s, std::string_view text) {
  SaveFirewallStream("APPEND " + std::string(text));
  s.FirewallBatch = true;
}
