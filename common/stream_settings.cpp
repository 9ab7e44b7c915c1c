// Each line kind is one table of fields in line order; the formatter and the
// parser of a kind walk the same table, so the two can never disagree on a
// position.
#include "common/stream_settings.h"

#include <mutex>
#include <vector>

#include "common/settings.h"
#include "common/stream_fields.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"

namespace {

using Copies = SettingsCopies;

enum class Kind {
  Text,
  Number,
  Empty,         // written empty, skipped when read
  ShortAddrList  // LocalAddressList, written shortened (OPTIONS)
};

struct Field {
  Kind kind;
  size_t width;
  std::string* (*text)(Copies&);
  int32_t* (*num)(Copies&);
  // A number's member as the table names it ("smtp.PortEx"): its block
  // and its value name give its rule (SettingRule).
  const char* member = nullptr;
};

#define TXT(member, w) Field{Kind::Text, w, [](Copies& c) -> std::string* { return &c.member; }, nullptr}
#define NUM(member) Field{Kind::Number, 0, nullptr, [](Copies& c) -> int32_t* { return &c.member; }, #member}
#define EMPTY Field{Kind::Empty, 0, nullptr, nullptr}

const std::vector<Field> kControlFields = {
    TXT(g.HostName, kHostNameWidth),
    TXT(g.Domain, kDomainWidth),
    TXT(g.NameServer, kNameServerWidth),
    TXT(g.MailPath, kPathWidth),
    TXT(g.TempPath, kPathWidth),
    TXT(g.LogPath, kPathWidth),
    TXT(g.ConfigPath, kPathWidth),
    TXT(g.CachePath, kPathWidth),
    TXT(g.HTMLPath, kPathWidth),
    NUM(g.LogLevel),
    TXT(g.LogViewer, kPathWidth),
    NUM(g.MaxLogTime),
    NUM(g.Port),
    NUM(g.PasswordPort),
    NUM(g.Flags),
    TXT(g.RASEntry, kRasWidth),
    TXT(g.RASUser, kRasWidth),
    TXT(g.RASPassword, kRasWidth),
    NUM(g.ClosingTime),
    TXT(g.AdministratorName, kAdministratorNameWidth),
    TXT(g.AdministratorMailBox, kAdministratorMailBoxWidth),
    TXT(g.NoResponse, kNoResponseWidth),
    TXT(g.ODBCUserSource, kOdbcSourceWidth),
    TXT(g.ODBCUserLogin, kOdbcNameWidth),
    TXT(g.ODBCUserPass, kOdbcNameWidth),
    TXT(g.ODBCLogSource, kOdbcSourceWidth),
    TXT(g.ODBCLogTable, kOdbcNameWidth),
    TXT(g.ODBCLogLogin, kOdbcNameWidth),
    TXT(g.ODBCLogPass, kOdbcNameWidth),
    TXT(g.PriorityHigh, kPriorityWidth),
    TXT(g.PriorityLow, kPriorityWidth),
    NUM(g.IpCacheSize),
    NUM(g.WatchInterval),
    TXT(g.UseSpecialIP, kUseSpecialIPWidth),
    TXT(g.GrantedAccess, kGrantedAccessWidth),
    NUM(g.MinDiskSpace),
    NUM(g.ClientTimeout),
    NUM(g.ConnectTimeout),
    NUM(g.CommandTimeout),
    NUM(g.DnsTimeout),
};

const std::vector<Field> kServiceFields = {
    TXT(smtp.ExchangeHost, kExchangeHostWidth),
    TXT(smtp.SMTPSchedule, kScheduleWidth),
    TXT(smtp.SMTPScheduleHigh, kScheduleWidth),
    TXT(smtp.SMTPScheduleLow, kScheduleWidth),
    NUM(smtp.ReturnTimer),
    NUM(smtp.Port),
    NUM(smtp.PortEx),
    NUM(smtp.Flags),
    TXT(smtp.ForwardUnknown, kForwardUnknownWidth),
    NUM(smtp.ESMTPMaxMsgSize),
    TXT(smtp.GrantedAccess, kGrantedAccessWidth),
    NUM(pop3.Port),
    NUM(pop3.PortEx),
    NUM(pop3.Flags),
    TXT(pop3.GrantedAccess, kGrantedAccessWidth),
    NUM(imap4.Port),
    NUM(imap4.PortEx),
    NUM(imap4.Flags),
    TXT(imap4.GrantedAccess, kGrantedAccessWidth),
    NUM(smtp.MaxExtRecipients),
    NUM(smtp.InfoExtRecipients),
    NUM(smtp.WarnTimer),
    NUM(smtp.DnsPort),
    NUM(smtp.MaxThreads),
    NUM(smtp.ForwardType),
};

const std::vector<Field> kSystemFields = {
    TXT(g.LocalAddressList, kLocalAddressListWidth),
    TXT(g.SmtpVersion, kVersionWidth),
    TXT(g.Pop3Version, kVersionWidth),
    TXT(g.Imap4Version, kVersionWidth),
    TXT(g.ControlVersion, kVersionWidth),
};

const std::vector<Field> kOptionsFields = {
    TXT(g.HostName, kHostNameWidth),
    EMPTY,
    TXT(g.NameServer, kNameServerWidth),
    TXT(g.MailPath, kPathWidth),
    TXT(g.TempPath, kPathWidth),
    TXT(g.LogPath, kPathWidth),
    TXT(g.ConfigPath, kPathWidth),
    NUM(g.LogLevel),
    TXT(g.LogViewer, kPathWidth),
    NUM(g.MaxLogTime),
    NUM(g.Port),
    NUM(g.PasswordPort),
    NUM(g.Flags),
    TXT(g.RASEntry, kRasWidth),
    TXT(g.RASUser, kRasWidth),
    TXT(g.RASPassword, kRasWidth),
    EMPTY,
    NUM(g.ClosingTime),
    EMPTY,
    EMPTY,
    TXT(g.AdministratorName, kAdministratorNameWidth),
    TXT(g.AdministratorMailBox, kAdministratorMailBoxWidth),
    TXT(g.NoResponse, kNoResponseWidth),
    TXT(smtp.ExchangeHost, kExchangeHostWidth),
    EMPTY,
    NUM(smtp.ReturnTimer),
    NUM(smtp.Port),
    NUM(smtp.PortEx),
    NUM(smtp.Flags),
    TXT(smtp.ForwardUnknown, kForwardUnknownWidth),
    NUM(smtp.ESMTPMaxMsgSize),
    NUM(pop3.Port),
    NUM(pop3.PortEx),
    NUM(pop3.Flags),
    TXT(g.WinsockDescription, kWinsockDescriptionWidth),
    TXT(g.WinsockStatus, kWinsockStatusWidth),
    Field{Kind::ShortAddrList, kLocalAddressListWidth,
          [](Copies& c) -> std::string* { return &c.g.LocalAddressList; }, nullptr},
    TXT(g.SmtpVersion, kVersionWidth),
    TXT(g.Pop3Version, kVersionWidth),
    TXT(g.ControlVersion, kVersionWidth),
};

#undef TXT
#undef NUM
#undef EMPTY

// Which blocks a line kind touches, so a parse swaps in only those.
enum Blocks { kGlobal = 1, kSmtp = 2, kPop3 = 4, kImap4 = 8 };

// Serialises parsers: each one copies the current blocks, changes the copy
// and swaps it in; two at once would otherwise drop one another's fields.
std::mutex g_parse_mutex;

Copies CurrentCopies() { return CurrentSettingsCopies(); }

bool Format(const std::vector<Field>& table, bool barAfterLast, bool crlf, std::string* out,
            bool hidePasswords = false) {
  Copies c = CurrentCopies();
  if (hidePasswords) {
    c.g.RASPassword.clear();
    c.g.ODBCUserPass.clear();
    c.g.ODBCLogPass.clear();
  }
  std::string line;
  for (size_t i = 0; i < table.size(); ++i) {
    const Field& f = table[i];
    switch (f.kind) {
      case Kind::Text:
        if (!IsStreamText(*f.text(c))) return false;
        line += *f.text(c);
        break;
      case Kind::ShortAddrList: {
        std::string shortList = ShortenAddressList(*f.text(c));
        if (!IsStreamText(shortList)) return false;
        line += shortList;
        break;
      }
      case Kind::Number:
        line += std::to_string(*f.num(c));
        break;
      case Kind::Empty:
        break;
    }
    if (barAfterLast || i + 1 < table.size()) line += '|';
  }
  if (crlf) line += "\r\n";
  *out += line;
  return true;
}

// Why the rule of field `f` refuses `text` ("" when it takes it, or when
// the field has no rule); the number goes to *value.
std::string NumberRefusal(const Field& f, std::string_view text, int32_t* value) {
  const NumberRule* rule = SettingRuleOf(f.member);
  if (rule == nullptr) {
    *value = StreamNumber(text);
    return std::string();
  }
  std::string why = ReadNumber(text, *rule, value);
  if (why.empty()) return why;
  // The reason travels on one answer line: only printable text of the
  // field, and not much of it.
  std::string shown;
  for (char c : text.substr(0, 20)) shown += (c >= ' ' && c < 0x7f) ? c : '?';
  return SettingNameOf(f.member) + " \"" + shown + "\": " + why;
}

// The fields of `line` into `c`; false, `c` unchanged, when a text field
// holds a CR or LF, or (with `refusal`) when the rule of its setting
// refuses a number: a line with one such number stores nothing.
bool ParseInto(const std::vector<Field>& table, std::string_view line, Copies& c, std::string* refusal) {
  std::vector<std::string_view> fields = SplitStreamLine(line);
  size_t n = fields.size() < table.size() ? fields.size() : table.size();
  for (size_t i = 0; i < n; ++i)
    if (table[i].kind != Kind::Empty && table[i].kind != Kind::Number && !IsStreamText(fields[i]))
      return false;
  std::vector<int32_t> numbers(n);
  for (size_t i = 0; i < n; ++i) {
    if (table[i].kind != Kind::Number) continue;
    if (refusal == nullptr) {
      numbers[i] = StreamNumber(fields[i]);
    } else if (std::string why = NumberRefusal(table[i], fields[i], &numbers[i]); !why.empty()) {
      *refusal = why;
      return false;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const Field& f = table[i];
    switch (f.kind) {
      case Kind::Text:
      case Kind::ShortAddrList:
        *f.text(c) = StreamText(fields[i], f.width);
        break;
      case Kind::Number:
        *f.num(c) = numbers[i];
        break;
      case Kind::Empty:
        break;
    }
  }
  return true;
}

bool Parse(const std::vector<Field>& table, int blocks, std::string_view line, std::string* refusal) {
  std::lock_guard<std::mutex> lock(g_parse_mutex);
  Copies c = CurrentCopies();
  if (!ParseInto(table, line, c, refusal)) return false;
  if (blocks & kGlobal) SetServerSettings(c.g);
  if (blocks & kSmtp) SetSmtpSettings(c.smtp);
  if (blocks & kPop3) SetPop3Settings(c.pop3);
  if (blocks & kImap4) SetImap4Settings(c.imap4);
  return true;
}

}  // namespace

std::string ShortenAddressList(const std::string& list) {
  // Only whole addresses: a list that fits is kept as it is, and a cut that
  // falls inside an address drops that address. (Cutting before the last
  // ";" whenever one is left would also drop the last address of a short
  // list, and a whole address of a list whose 128th character is the ";".)
  constexpr size_t kMax = 127;
  if (list.size() <= kMax) return list;
  std::string head = list.substr(0, kMax);
  if (list[kMax] == ';') return head;
  size_t semi = head.rfind(';');
  if (semi != std::string::npos) head.resize(semi);
  return head;
}

bool FormatControlStream(std::string* buffer, bool hidePasswords) {
  buffer->clear();
  return Format(kControlFields, true, true, buffer, hidePasswords);
}

bool FormatServiceStream(std::string* buffer) {
  buffer->clear();
  return Format(kServiceFields, false, true, buffer);
}

bool FormatOptionsStream(std::string* buffer) {
  buffer->clear();
  return Format(kOptionsFields, true, false, buffer);
}

bool FormatSystemStream(std::string* buffer) { return Format(kSystemFields, true, true, buffer); }

SettingsCopies CurrentSettingsCopies() {
  return SettingsCopies{*GetServerSettings(), *GetSmtpSettings(), *GetPop3Settings(), *GetImap4Settings()};
}

bool ParseControlStreamInto(std::string_view line, SettingsCopies& into, std::string* refusal) {
  return ParseInto(kControlFields, line, into, refusal);
}
bool ParseServiceStreamInto(std::string_view line, SettingsCopies& into, std::string* refusal) {
  return ParseInto(kServiceFields, line, into, refusal);
}
bool ParseOptionsStreamInto(std::string_view line, SettingsCopies& into, std::string* refusal) {
  return ParseInto(kOptionsFields, line, into, refusal);
}

bool ParseControlStream(std::string_view line) { return Parse(kControlFields, kGlobal, line, nullptr); }

bool ParseServiceStream(std::string_view line) {
  return Parse(kServiceFields, kSmtp | kPop3 | kImap4, line, nullptr);
}

bool ParseSystemStream(std::string_view line) { return Parse(kSystemFields, kGlobal, line, nullptr); }

bool ParseOptionsStream(std::string_view line) {
  return Parse(kOptionsFields, kGlobal | kSmtp | kPop3, line, nullptr);
}

bool ParseControlStream(std::string_view line, std::string* refusal) {
  return Parse(kControlFields, kGlobal, line, refusal);
}

bool ParseServiceStream(std::string_view line, std::string* refusal) {
  return Parse(kServiceFields, kSmtp | kPop3 | kImap4, line, refusal);
}

bool ParseOptionsStream(std::string_view line, std::string* refusal) {
  return Parse(kOptionsFields, kGlobal | kSmtp | kPop3, line, refusal);
}
