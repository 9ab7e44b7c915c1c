// tvrinit's command line: its options and their values, each judged by the
// rule of its kind (common/value_rules.h; a setting's number by the rule of
// that setting, the one its loader applies) before tvrinit writes anything.
//
// Pure but for naming an unknown option on stderr; one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TvrinitOptions {
  int port = -1;
  int pop3Port = -1;
  int imapPort = -1;
  int controlPort = -1;
  int passwordPort = -1;
  int webPort = -1;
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

// The options of the command line into `o`: false, with the option and the
// reason in `refusal`, for a value a rule refuses or an option without its
// value (the run then exits 2 and the home stays as it was); false with
// `refusal` empty for an unknown option (named on stderr; the caller shows
// the usage).
bool ParseTvrinitOptions(int argc, char** argv, TvrinitOptions& o, std::string& refusal);

// The ports the home's services listen on, as the run will write them.
struct ListenPorts {
  int smtp = 0, pop3 = 0, imap = 0, control = 0, password = 0, web = 0;
};

// "" when no port an option of `o` names is one another service of the
// home listens on (`ports`: every port as the run will write it; 0, a port
// the system picks, is never another's); else the reason, naming the
// option and the service whose port it is ("-webport 25: it is the SMTP
// port of this home; two services cannot listen on one port"). The service
// that started second could never listen. Ports no option names are left
// as the home has them.
std::string PortClashFault(const TvrinitOptions& o, const ListenPorts& ports);

// "" when `password` may be stored as a user's password; else the rule it
// breaks. The user record holds 80 characters, and the store refuses a
// "|", CR or LF in any text (records travel as "|"-separated lines), so a
// longer password would be cut (and the user locked out) and such a
// character refused only once other things were written.
std::string PasswordFault(std::string_view password);
