// Inside the control protocol's dispatcher: the handler shape of the command
// table and the pieces the command files share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "control/session.h"

// A command handler: `args` is the request after the command word (blanks
// not skipped), `request` the whole trimmed request.
using ControlCommandHandler = int32_t (*)(ControlSession& s, std::string_view args, ControlReply& reply);

// Sets the reply text and returns `result`.
int32_t Answer(ControlReply& reply, std::string text, int32_t result);

// The text after leading blanks (and tabs).
std::string_view SkipBlanks(std::string_view text);

// The reply for a command a domain administrator may not use.
int32_t InvalidCommand(ControlReply& reply);

// Held for each request that loads, parses or writes the settings snapshots
// or the firewall file (a command of the control protocol or an action of
// the web pages). The snapshots are one per process, so a load from one
// session between another's parse and save would write old values back
// under a reply of success.
std::mutex& ControlSettingsMutex();

// The commands with a file of their own (cmd_services.cpp, cmd_streams.cpp).
int32_t CmdStart(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t CmdStop(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t CmdExec(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t CmdState(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t CmdSave(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t CmdQuit(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t CmdReset(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t HandleGetStream(ControlSession& s, std::string_view args, ControlReply& reply);
int32_t HandlePutStream(ControlSession& s, std::string_view args, ControlReply& reply);

// Adds the rule lines of `text` to firewall.dat (cmd_streams.cpp), for a
// rule line that follows a PUTSTREAM FIREWALL; `s` stays in the batch.
void AppendFirewallStream(ControlSession& s, std::string_view text);

// The ReloadSignal to each of the three mail services that runs (SMTP,
// POP3, IMAP4); with `evenStopped` sent to all three (a stopped one is
// skipped by the service layer).
void SignalMailServices(bool evenStopped);

// Stops the mail service `service` (SuiteService...): true once it is
// stopped - the stop saw its process end, or it queries as stopped. A
// service run in a console (-noservice) is known to no manager once its
// process has ended and then queries as not installed: its stop is judged
// by the stop's own result, never by that query. The STOP command and the
// web pages' Stop button both stop through here.
bool StopMailService(int32_t service);
