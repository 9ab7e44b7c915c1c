/*
 * Turns the command line of tvrinit into a TvrinitOptions and checks values against the rules for
 * settings, addresses and record fields. The fault helpers share one convention: an empty string
 * means the value passes, anything else is the reason to show. The parser goes through the
 * arguments once and stops at the first fault, adding the option's name to the reason. Port
 * clashes are a separate check, since they depend on the ports of the whole home and not on one
 * option.
 */
#include "smtp/tvrinit_options.h"

#include <cstdint>

#include "common/ascii.h"
#include "common/records.h"
#include "common/settings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "platform/program_switches.h"

namespace {

// A text kept in a record field of `width` bytes (its terminator
// included): what would not fit, or a "|", CR or LF, which the store
// refuses, is refused with the rule.
std::string FieldTextFault(std::string_view text, size_t width, const char* noun) {
  // Strictly less, to leave room for the terminator: a field of 16 bytes takes 15 characters, the
  // number the message gives.
  if (text.size() < width && text.find_first_of("|\r\n") == std::string_view::npos) return std::string();
  return std::string(noun) + " is at most " + std::to_string(width - 1) + " characters, without \"|\", CR or LF";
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
  // The first "=" splits, so a value may contain more of them: in "info=a=b" the name is "info"
  // and the value "a=b".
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
    // The last member has no comma after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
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
  // Spaces around an item are dropped and empty items skipped. An empty list passes too, which the
  // option value "none" relies on.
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

}  // namespace

// Only ports named by an option are tested, but against all the others, so a clash between two
// ports no option names is not reported. The numbers compared come from `ports`; `given` merely
// marks which rows were named. With SMTP on 25 and "-pop3port 25", whose row then holds 25 as
// well, the answer begins "-pop3port 25: it is the SMTP port". The first clash in table order is
// returned.
std::string PortClashFault(const TvrinitOptions& o, const ListenPorts& ports) {
  struct Port {
    const char* option;
    int given;  // -1: no option names it
    int value;
    const char* service;
  };
  const Port all[] = {
      {"-port", o.port, ports.smtp, "the SMTP port"},
      {"-pop3port", o.pop3Port, ports.pop3, "the POP3 port"},
      {"-imapport", o.imapPort, ports.imap, "the IMAP4 port"},
      {"-controlport", o.controlPort, ports.control, "the control port"},
      {"-passwordport", o.passwordPort, ports.password, "the password port"},
      {"-webport", o.webPort, ports.web, "the web port"},
  };
  for (const Port& named : all) {
    // A port of 0 is left out, so several services may have 0 without a clash.
    if (named.given < 0 || named.value == 0) continue;
    for (const Port& other : all)
      if (&other != &named && other.value == named.value)
        return std::string(named.option) + " " + std::to_string(named.value) + ": it is " + other.service +
               " of this home; two services cannot listen on one port";
  }
  return std::string();
}

std::string PasswordFault(std::string_view password) {
  return FieldTextFault(password, sizeof(USERSTRUCT::Password), "a password");
}

// On false, `refusal` holds the reason, except for an unknown switch, which is reported through
// NameUnknownSwitch and leaves it empty. Options read before the fault are already stored in `o`
// by then, so a caller must not use it after a false.
bool ParseTvrinitOptions(int argc, char** argv, TvrinitOptions& o, std::string& refusal) {
  struct NumberOption {
    const char* option;
    int TvrinitOptions::*field;
    const NumberRule* rule;
  };
  // Number options need only a row here: the loop below finds the row, checks the value by its
  // rule and stores it through the member pointer.
  const NumberOption numbers[] = {
      {"-port", &TvrinitOptions::port, SettingRuleOf("smtp.Port")},
      {"-pop3port", &TvrinitOptions::pop3Port, SettingRuleOf("pop3.Port")},
      {"-imapport", &TvrinitOptions::imapPort, SettingRuleOf("imap4.Port")},
      {"-controlport", &TvrinitOptions::controlPort, SettingRuleOf("g.Port")},
      {"-passwordport", &TvrinitOptions::passwordPort, SettingRuleOf("g.PasswordPort")},
      {"-webport", &TvrinitOptions::webPort, SettingRuleOf("g.WebPort")},
      {"-loglevel", &TvrinitOptions::logLevel, SettingRuleOf("g.LogLevel")},
      {"-maxsize", &TvrinitOptions::maxSize, SettingRuleOf("smtp.ESMTPMaxMsgSize")},
      {"-queueinterval", &TvrinitOptions::queueInterval, &kQueueIntervalRule},
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        refusal = a + ": its value is missing";
        return false;
      }
      // Moves the outer loop's index on, so the value is not read as an option next. Whatever
      // follows is taken, even with a leading dash: "-odbc -textlog" makes "-textlog" the source
      // name.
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
    // In this chain a missing value makes the condition false after value() has set `refusal`. No
    // later branch matches the same option, so control reaches the final else, which returns
    // false.
    if (a == "-resolvconf" && value(v)) {
      o.resolvConfGiven = true;
      o.resolvConf = v;
    }
    else if (a == "-nameserver" && value(v)) {
      o.nameServerGiven = true;
      // "none", in upper or lower case, becomes an empty list; nameServerGiven is what tells that
      // from the option not being used.
      o.nameServer = AsciiEqualNoCase(v, "none") ? std::string() : v;
      if (std::string why = NameServersFault(o.nameServer); !why.empty()) return refuse(v, why);
    }
    else if ((a == "-hostname" || a == "-domain") && value(v)) {
      if (std::string why = DomainFault(v); !why.empty()) return refuse(v, why);
      (a == "-hostname" ? o.hostName : o.domain) = v;
    }
    else if (a == "-password" && value(v)) {
      // A refused password is not repeated on the terminal.
      if (std::string why = PasswordFault(v); !why.empty()) {
        refusal = a + ": " + why;
        return false;
      }
      o.password = v;
    }
    else if (a == "-odbc" && value(v)) o.odbcSource = v;
    else if (a == "-odbclogin" && value(v)) o.odbcLogin = v;
    else if (a == "-odbclogtable" && value(v)) o.odbcLogTable = v;
    else if (a == "-textlog") o.textLog = true;
    else if (a == "-ownfolders") o.ownFolders = true;
    else if ((a == "-user" || a == "-imapuser") && value(v)) {
      // Without "=" the whole text is the name and the password rule is skipped. With it,
      // "joe=a=b" gives the name "joe" and the password "a=b". The text is stored unsplit, so its
      // reader has to split at the first "=" as well.
      const size_t eq = v.find('=');
      const std::string name = v.substr(0, eq);
      if (std::string why = NameFault(name); !why.empty()) return refuse(v, why);
      if (eq != std::string::npos)
        if (std::string why = PasswordFault(std::string_view(v).substr(eq + 1)); !why.empty())
          return refuse(name, why);
      (a == "-user" ? o.users : o.imapUsers).push_back(v);
    }
    else if (a == "-list" && value(v)) {
      if (std::string why = NamedValueFault(v, "ALIAS[@DOMAIN]=ADDRESS[,ADDRESS...]", true); !why.empty())
        return refuse(v, why);
      o.lists.push_back(v);
    }
    else if (a == "-responder" && value(v)) {
      if (std::string why = NamedValueFault(v, "ALIAS[@DOMAIN]=TEXT", false); !why.empty()) return refuse(v, why);
      // NamedValueFault has already refused a text without "=", so find() cannot return npos here.
      const std::string_view text = std::string_view(v).substr(v.find('=') + 1);
      if (std::string why = FieldTextFault(text, sizeof(AUTOSTRUCT::ResText), "a reply text"); !why.empty())
        return refuse(v, why);
      o.responders.push_back(v);
    }
    else if (a == "-deny" && value(v)) {
      if (std::string why = Ipv4Fault(v); !why.empty()) return refuse(v, why);
      o.denies.push_back(v);
    }
    else {
      // A `refusal` already set means a known option lacked its value, and that reason is kept.
      // The caller must therefore pass `refusal` in empty, or an unknown switch would go unnamed.
      if (refusal.empty()) platform::NameUnknownSwitch("tvrinit", a);
      return false;
    }
  }
  return true;
}
