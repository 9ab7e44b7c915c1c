#include "control/password.h"

#include <cstring>

#include "common/service_runtime.h"
#include "common/address.h"
#include "common/ascii.h"
#include "common/login_text.h"
#include "control/login_guard.h"
#include "mailproc/maildb.h"
#include "platform/shortage.h"
#include "userdb/tvr_db.h"

namespace {

const char kOk[] = "200 OK\r\n";
const char kSyntax[] = "500 Syntax error\r\n";

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The argument of "<WORD> <argument>": the word with its blank must start the
// line (without regard to case), the argument is what follows the blanks.
bool Argument(std::string_view line, std::string_view wordAndBlank, std::string& out) {
  if (!AsciiStartsWithNoCase(line, wordAndBlank)) return false;
  std::string_view arg = SkipBlanks(line.substr(wordAndBlank.size()));
  if (arg.empty() || arg.size() > kPasswordFieldMax) return false;
  out.assign(arg);
  return true;
}

std::string ChangePassword(const std::string& user, const std::string& oldPassword, const std::string& newPassword,
                           const std::string& clientAddress, int32_t* delayMs) {
  LoginRequest request;
  request.clientAddress = clientAddress;
  request.name = user;
  request.password = oldPassword;
  // A user without a password has none to change from: an empty old
  // password never opens the record.
  const LoginResult r = CheckControlLogin("password", request);
  if (delayMs) *delayMs = r.delayMs;
  switch (r.verdict) {
    case LoginVerdict::Paused:
      return "500 Too many failed logins; try again later\r\n";
    case LoginVerdict::Busy:
      return "500 Another login is being checked; try again later\r\n";
    case LoginVerdict::Unavailable:
      // Not the client's failure: nothing counted against its address.
      return "500 The user database does not answer; try again later\r\n";
    case LoginVerdict::FirewallRefused:  // (the password port checks no rules)
    case LoginVerdict::Refused:
      // An unknown name is answered as a wrong password: the answer tells
      // no name that exists.
      return "500 Invalid password\r\n";
    case LoginVerdict::LoggedIn:
      break;
  }
  USERSTRUCT record = r.user;
  if (!SetNewPassword(record, newPassword)) return "500 Invalid new password\r\n";
  if (TVR_DB_SaveUser(MailDb(), &record) < 0) return "500 Cannot save the new password\r\n";
  return kOk;
}

}  // namespace

std::string ChangeUserPassword(const std::string& user, const std::string& oldPassword, const std::string& newPassword,
                               const std::string& clientAddress, int32_t* delayMs) {
  // A change refused while the process ran short of descriptors or memory
  // (a password file it could not open) failed for the moment.
  const platform::ShortageWatch watch;
  const std::string reply = ChangePassword(user, oldPassword, newPassword, clientAddress, delayMs);
  if (!watch.seen() || reply == kOk) return reply;
  return PasswordExchange::ComeBackLater();
}

std::string PasswordExchange::ComeBackLater() {
  std::string text = platform::kShortOfResources;
  text[0] = AsciiUpper(text[0]);
  return "500 " + text + "\r\n";
}

std::string PasswordExchange::Banner() {
  return std::string("200 TAVRIN Password service for ") + GreetingSystemName() + " ready\r\n";
}

PasswordStep PasswordExchange::Line(std::string_view line) {
  PasswordStep step;
  line = TrimTrailingBlanks(line);
  if (stage_ >= 3 || AsciiStartsWithNoCase(line, "QUIT")) {
    step.close = true;
    return step;
  }
  switch (stage_) {
    case 0:
      if (!Argument(line, "USER ", user_)) break;
      stage_ = 1;
      step.reply = kOk;
      return step;
    case 1:
      if (!Argument(line, "PASS ", old_)) break;
      stage_ = 2;
      step.reply = kOk;
      return step;
    default: {
      // The new password may be longer than the others' limit: it is then
      // refused by the change with its own answer.
      if (!AsciiStartsWithNoCase(line, "NEWPASS ")) break;
      std::string_view arg = SkipBlanks(line.substr(8));
      if (arg.empty()) break;
      stage_ = 3;
      step.reply = ChangeUserPassword(user_, old_, std::string(arg), client_, &step.delayMs);
      step.close = true;
      return step;
    }
  }
  step.reply = kSyntax;
  return step;
}

int32_t DispatchPasswordCommand(PasswordSession& s, std::string_view text, std::string& reply, int32_t* delayMs) {
  // The argument runs to CR or LF, trailing blanks kept.
  auto argument = [&](size_t wordLength) {
    std::string_view arg = SkipBlanks(text.substr(std::min(wordLength, text.size())));
    size_t end = arg.find_first_of("\r\n");
    return std::string(arg.substr(0, end));
  };
  reply = kSyntax;
  if (AsciiStartsWithNoCase(text, "USER")) {
    if (s.State != 0) return 1;
    s.UserName = argument(4).substr(0, kPasswordFieldMax);
    s.State = 1;
  } else if (AsciiStartsWithNoCase(text, "PASS")) {
    if (s.State != 1) return 1;
    s.OldPassword = argument(4).substr(0, kPasswordFieldMax);
    s.State = 2;
  } else if (AsciiStartsWithNoCase(text, "NEWPASS")) {
    if (s.State != 2) return 1;
    s.State = 3;
    reply = ChangeUserPassword(s.UserName, s.OldPassword, argument(7), s.ClientAddress, delayMs);
    return reply == kOk ? 2 : 1;
  } else if (AsciiStartsWithNoCase(text, "QUIT")) {
    s.State = 3;
  } else {
    return 1;
  }
  reply = kOk;
  return 2;
}
