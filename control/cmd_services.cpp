// The commands that act on the mail services and on the settings: START,
// STOP, EXEC, STATE, SAVE, RSET, QUIT/EXIT. The services are reached
// through the service layer (common/service_control.h). The settings are
// the process's snapshots; a session's edits reach the registry with its
// PUTSTREAM (cmd_streams.cpp), so SAVE and QUIT write nothing back: the
// copy they would write may be older than what another tool or a hand put
// there since.
#include <string>

#include "common/ascii.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "control/session_internal.h"

namespace {

struct MailService {
  const char* word;  // as the command names it
  int32_t code;      // SuiteService...
};
const MailService kMailServices[] = {
    {"smtp", SuiteServiceSmtp},
    {"pop3", SuiteServicePop3},
    {"imap4", SuiteServiceImap4},
};

// The service the argument names (after blanks, on its letters without
// regard to case); `rest` gets what follows the word and its blanks.
const MailService* ServiceWord(std::string_view args, std::string_view* rest = nullptr) {
  args = SkipBlanks(args);
  for (const MailService& m : kMailServices) {
    if (!AsciiStartsWithNoCase(args, m.word)) continue;
    if (rest) *rest = SkipBlanks(args.substr(std::char_traits<char>::length(m.word)));
    return &m;
  }
  return nullptr;
}

std::string StateWord(int32_t state) {
  switch (state) {
    case 1: return "Stopped";
    case 4: return "Running";
    case 7: return "Paused";
    case 2: case 3: case 5: case 6: return "Pending";
    default: return "<unknown>";
  }
}

}  // namespace

void SignalMailServices(bool evenStopped) {
  for (const MailService& m : kMailServices) {
    // The service layer sends nothing to a service that does not run.
    if (evenStopped || ControlSuiteService(m.code, ServiceQuery) == SuiteStateRunning)
      ControlSuiteService(m.code, ServiceReload);
  }
}

bool StopMailService(int32_t service) {
  if (ControlSuiteService(service, ServiceStop) == SuiteStateStopped) return true;
  return ControlSuiteService(service, ServiceQuery) == SuiteStateStopped;
}

int32_t CmdStart(ControlSession&, std::string_view args, ControlReply& reply) {
  const MailService* m = ServiceWord(args);
  if (!m) return Answer(reply, "Syntax Error\r\n>", DispatchRefused);
  ControlSuiteService(m->code, ServiceStart);
  const std::string name = SuiteServiceName(m->code);
  if (ControlSuiteService(m->code, ServiceQuery) == SuiteStateRunning)
    return Answer(reply, name + " service started.\r\n>", DispatchOk);
  return Answer(reply, "Cannot start " + name + " service.\r\n>", DispatchRefused);
}

int32_t CmdStop(ControlSession&, std::string_view args, ControlReply& reply) {
  const MailService* m = ServiceWord(args);
  if (!m) return Answer(reply, "Syntax Error\r\n>", DispatchRefused);
  const std::string name = SuiteServiceName(m->code);
  if (StopMailService(m->code)) return Answer(reply, name + " service stopped.\r\n>", DispatchOk);
  return Answer(reply, "Cannot stop " + name + " service.\r\n>", DispatchRefused);
}

int32_t CmdExec(ControlSession&, std::string_view args, ControlReply& reply) {
  while (!args.empty() && (args.back() == '\r' || args.back() == '\n' || args.back() == ' '))
    args.remove_suffix(1);
  std::string_view account;
  const MailService* m = ServiceWord(args, &account);
  if (!m) return Answer(reply, "Syntax Error\r\n>", DispatchRefused);
  if (m->code == SuiteServiceSmtp) {
    SendRunNowRequest(SuiteServiceSmtp);
    return Answer(reply, "Starting execution mail exchange\r\n>", DispatchOk);
  }
  // The collector reads at most 254 characters of the name.
  std::string name(account.substr(0, 254));
  SendRunNowRequest(m->code, name);
  return Answer(reply, "Starting execution of remote mail account " + name + "\r\n>", DispatchOk);
}

int32_t CmdState(ControlSession&, std::string_view, ControlReply& reply) {
  std::string text;
  for (const MailService& m : kMailServices)
    text += std::string("  ") + SuiteServiceName(m.code) + ":  " + StateWord(ControlSuiteService(m.code, ServiceQuery)) +
            "\r\n";
  return Answer(reply, text + "\r\n>", DispatchOk);
}

int32_t CmdSave(ControlSession&, std::string_view, ControlReply& reply) {
  SignalMailServices(true);
  return Answer(reply, "New values saved to service.\r\n>", DispatchOk);
}

int32_t CmdReset(ControlSession&, std::string_view, ControlReply& reply) {
  LoadGlobalSettings();
  LoadSmtpSettings();
  LoadPop3Settings();
  LoadImap4Settings();
  return Answer(reply, "Old values loaded from service\r\n>", DispatchOk);
}

int32_t CmdQuit(ControlSession& s, std::string_view, ControlReply& reply) {
  s.State = ControlStateClosing;
  SignalMailServices(false);
  return Answer(reply, s.ClientAddress + " closing connection\r\n", DispatchOk);
}
