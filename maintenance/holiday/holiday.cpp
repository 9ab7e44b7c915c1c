#include "maintenance/holiday/holiday.h"

#include <unistd.h>

#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/records.h"
#include "common/value_rules.h"
#include "maintenance/toolbase/console.h"
#include "maintenance/toolbase/tool_settings.h"
#include "platform/files.h"
#include "platform/program_switches.h"
#include "userdb/tvr_db.h"

namespace holiday {

namespace {

constexpr char kResponderPrefix[] = "Holiday message of ";

const char kUsage[] =
    "Usage:      holiday <account> [<filename>]\n\n"
    "Arguments:  <account>    The mail account linked with the new responder\n"
    "                         (e.g. john.smith@example.com)\n\n"
    "            <filename>   The name of a ascii file within the responder "
    "text\n\n"
    "If no filename is given or the file contains no text, the responder\nwill "
    "be removed\n\n";

// A local part that names a file below ConfigPath and nothing else.
bool IsSafeLocalPart(const std::string& local) {
  return !local.empty() && local.find_first_of("/\\") == std::string::npos &&
         local.find("..") == std::string::npos;
}

// Why the account given is no mail address a user can have ("" when it
// may be one): a local part that is missing or would leave ConfigPath, or
// a domain after the "@" that no domain rule takes (so "bad@@x" is told as
// the invalid address it is, not looked up as a user nobody has).
std::string AccountFault(const std::string& local, const std::string& domain, bool hasAt) {
  if (local.empty()) return "it has no local part";
  if (!IsSafeLocalPart(local)) return "its local part holds \"/\", \"\\\" or \"..\"";
  if (hasAt)
    if (std::string why = DomainFault(domain); !why.empty()) return "the domain \"" + domain + "\": " + why;
  return std::string();
}

struct Job {
  explicit Job(toolbase::ToolOutput& o) : out(o) {}
  toolbase::ToolOutput& out;
  toolbase::ToolSettings settings;
  int db = 0;
  std::string local;
  std::string domain;
};

// The responder `name` of the user's own domain, by the domain the user
// record holds: a responder of the same name in another domain belongs to
// another user (a "Holiday message of Bob" in each domain that has a Bob)
// and is never changed or deleted here.
bool FindOwnResponder(Job& j, const USERSTRUCT& user, const char* name, AUTOSTRUCT& out) {
  char domain[128];
  CopyBounded(domain, user.Domain, sizeof domain);
  return TVR_DB_GetAuto(j.db, name, domain, &out) && AsciiEqualNoCase(out.Domain, user.Domain);
}

bool FindUser(Job& j, USERSTRUCT& user) {
  char domain[128];
  CopyBounded(domain, j.domain.c_str(), sizeof domain);
  if (!TVR_DB_GetUser(j.db, j.local.c_str(), domain, &user) || !IsSafeLocalPart(user.Alias)) {
    j.out.Printf("Error: unknown mail account\n");
    return false;
  }
  return true;
}

int Remove(Job& j) {
  USERSTRUCT user{};
  if (!FindUser(j, user)) return kExitUnknownAccount;
  user.Flags &= ~UserFlagResponder;
  AUTOSTRUCT responder{};
  // Only the holiday responder goes: another one may answer for other users
  // too.
  if (std::string_view(user.Responder).starts_with(kResponderPrefix) &&
      FindOwnResponder(j, user, user.Responder, responder) && TVR_DB_DeleteAuto(j.db, &responder) != 1) {
    j.out.Printf("Error: cannot delete the responder %s\n", user.Responder);
    return kExitWriteFailed;
  }
  user.Responder[0] = '\0';
  if (TVR_DB_SaveUser(j.db, &user) < 0) {
    j.out.Printf("Error: cannot write the mail account %s\n", user.Alias);
    return kExitWriteFailed;
  }
  j.out.Printf("The absence reply of %s@%s is off.\n", user.Alias, user.Domain);
  return 0;
}

int Install(Job& j, const char* file) {
  std::string text;
  if (!platform::ReadFile(file, text)) {
    j.out.Printf("Error: cannot open file %s\n", file);
    return kExitUnreadableFile;
  }
  if (!HolidayTextIsUsable(std::string_view(text).substr(0, 2048))) return Remove(j);

  USERSTRUCT user{};
  if (!FindUser(j, user)) return kExitUnknownAccount;
  std::string name = std::string(kResponderPrefix) + (user.Name[0] != '\0' ? user.Name : user.Alias);
  AUTOSTRUCT responder{};
  const bool existed = FindOwnResponder(j, user, name.c_str(), responder);
  if (!existed) responder = AUTOSTRUCT{};
  CopyBounded(responder.Name, name.c_str(), sizeof responder.Name);
  CopyBounded(responder.Domain, user.Domain, sizeof responder.Domain);
  CopyBounded(responder.Mask, j.settings.noResponse.c_str(), sizeof responder.Mask);
  // Named by the whole address: users of one alias in two domains each
  // keep their own text.
  const std::string copy = j.settings.configPath + "/holiday." + user.Alias + "@" + user.Domain + ".txt";
  if (copy.size() >= sizeof responder.FileName) {
    j.out.Printf("Error: the file name %s is too long\n", copy.c_str());
    return kExitWriteFailed;
  }
  CopyBounded(responder.FileName, copy.c_str(), sizeof responder.FileName);
  user.Flags |= UserFlagResponder;
  CopyBounded(user.Responder, responder.Name, sizeof user.Responder);

  // The text the copy held before: a record the store then refuses leaves
  // the copy as it was, so a reply that is on keeps answering with it.
  std::string before;
  const bool hadCopy = platform::ReadFile(copy, before);
  const bool copyExisted = hadCopy || ::access(copy.c_str(), F_OK) == 0;
  auto takeBackCopy = [&] {
    if (hadCopy) platform::WriteFileAtomic(copy, before, 0644);
    else if (!copyExisted) ::unlink(copy.c_str());
  };
  std::string err;
  if (!platform::WriteFileAtomic(copy, text, 0644, &err)) {
    j.out.Printf("Error: cannot copy %s to %s\n", file, copy.c_str());
    return kExitWriteFailed;
  }
  if (TVR_DB_SaveAuto(j.db, &responder) < 0) {
    const std::string why = TVR_DB_GetLastRefusal(j.db);
    takeBackCopy();
    j.out.Printf("Error: cannot write the responder %s%s%s\n", responder.Name, why.empty() ? "" : ": ", why.c_str());
    return kExitWriteFailed;
  }
  if (TVR_DB_SaveUser(j.db, &user) < 0) {
    const std::string why = TVR_DB_GetLastRefusal(j.db);
    // A new responder no user points to is taken back.
    if (!existed) TVR_DB_DeleteAuto(j.db, &responder);
    takeBackCopy();
    j.out.Printf("Error: cannot write the mail account %s%s%s\n", user.Alias, why.empty() ? "" : ": ", why.c_str());
    return kExitWriteFailed;
  }
  j.out.Printf("The absence reply of %s@%s is on: it answers with the text of %s.\n", user.Alias, user.Domain,
               copy.c_str());
  return 0;
}

}  // namespace

bool HolidayTextIsUsable(std::string_view start) {
  if (start.empty()) return false;
  size_t end = start.find("\r\n\r\n");
  std::string_view head = start.substr(0, end);
  bool looksLikeMessage = false;
  for (const char* word : {"From:", "To:", "Date:", "Subject:"})
    if (head.find(word) != std::string_view::npos) looksLikeMessage = true;
  if (!looksLikeMessage) return true;
  return end != std::string_view::npos && start.size() - (end + 4) >= 5;
}

int HolidayMain(int argc, const char* const* argv, toolbase::ToolOutput& out) {
  out.Printf("TAVRIN Holiday Utility (Version 3.0)\n");
  out.Printf("Switches the absence reply of a mail account on or off.\n\n");
  if (argc < 2 || platform::AsksForUsage(argv[1])) {
    out.Printf("%s", kUsage);
    return 0;
  }
  if (platform::NamesUnknownSwitch("holiday", argv[1])) {
    out.Printf("%s", kUsage);
    return kExitUnknownSwitch;
  }
  Job j(out);
  toolbase::SetupError setup = toolbase::ReadToolSettings(j.settings, true, "holiday");
  if (setup == toolbase::SetupError::ServiceNotInstalled) {
    out.Printf("%s", toolbase::SetupErrorMessage(setup));
    return kExitNotInstalled;
  }
  std::string account = argv[1];
  const bool hasAt = ParseHeaderAddress(account, j.local, j.domain, nullptr) == 1;
  if (const std::string why = AccountFault(j.local, j.domain, hasAt); !why.empty()) {
    out.Printf("Error: invalid mail account %s: %s\n", argv[1], why.c_str());
    return kExitInvalidAccount;
  }
  if (setup == toolbase::SetupError::None) setup = toolbase::OpenToolDatabase(j.settings, false, j.db);
  if (setup != toolbase::SetupError::None) {
    out.Printf("%s", toolbase::SetupErrorText(setup, j.settings).c_str());
    return kExitNotInstalled;
  }
  int code = argc > 2 ? Install(j, argv[2]) : Remove(j);
  TVR_DB_CloseDatabase(nullptr);
  return code;
}

}  // namespace holiday
