// The settings the configuration dialog edits: the four blocks of one
// server (the local one or a remote one), moved as a whole between the
// dialog, its pages and where they are stored.
//
// Local: the registry through the common library's loaders and savers.
// Remote: the settings lines of the control protocol over the dialog's
// session. The pages only ever see an AppletSettings value; which server it
// belongs to is the dialog's business.
//
// Not thread-safe; the dialog's thread only. The load and save helpers go
// through the process's settings snapshots (common/settings.h) - in the
// applet library those are the applet's own, never its host program's.
#pragma once

#include <cstdint>
#include <string>

#include "common/settings.h"

namespace applet {

class ConfigSession;

// Bit of the control Flags word that the applet keeps in memory while a
// remote session is open; never meaningful in a stored word.
inline constexpr int32_t SysFlagRemoteSession = 0x8;

struct AppletSettings {
  ServerSettingsBlock g;
  SmtpSettingsBlock smtp;
  Pop3SettingsBlock pop3;
  Imap4SettingsBlock imap4;
  std::string RasEntryList;  // ";"-joined dial-up entry names
};

// Bits of the four Flags words.
struct FlagWords {
  int32_t control = 0;
  int32_t smtp = 0;
  int32_t pop3 = 0;
  int32_t imap4 = 0;
  FlagWords& operator|=(const FlagWords& o) {
    control |= o.control;
    smtp |= o.smtp;
    pop3 |= o.pop3;
    imap4 |= o.imap4;
    return *this;
  }
};

// Clears the `owned` bits of the four words before the pages set them
// again; every other bit (the ones no page edits, unknown ones) stays as
// loaded.
void ClearOwnedFlags(AppletSettings& s, const FlagWords& owned);

// The local registry into `s` (the machine facts as InitNetworkInfo found
// them). False, with the reason in `err`, when a key could not be read.
bool LoadLocalSettings(AppletSettings& s, std::string* err = nullptr);
// `s` into the local registry, in the order control, SMTP, POP3, IMAP4.
// With `loaded` (the settings as they were loaded) only the values `s`
// changed are written. False when a key could not be written (the others
// are written still). The session marker is never written.
bool SaveLocalSettings(const AppletSettings& s, const AppletSettings* loaded = nullptr);

// After a local save: asks each service (SMTP, POP3, IMAP4, control, in
// this order) for its state; a running one is restarted (stopped and
// started again) with `restart`, else sent the reload signal. Others are
// left alone.
void SignalLocalServices(bool restart);

// Fetches the three settings lines ("GETSTREAM CONTROL", "SYSTEM",
// "SERVICE") into `s`. False when the session broke on the way; `s` may
// then hold some remote values, and the caller reloads the local ones.
bool FetchRemoteSettings(ConfigSession& session, AppletSettings& s);

// The name of the first text setting that a settings line cannot carry (it
// holds "|", CR or LF, which would shift every later field on the server);
// empty when all can travel.
std::string FieldThatCannotTravel(const AppletSettings& s);

// Sends "PUTSTREAM CONTROL" and "PUTSTREAM SERVICE" with the lines of `s`,
// without the session marker: the server keeps a field sent as it was
// last answered, so untouched values stay as the server has them.
// False when a send or an answer failed (the session is broken) or a line
// could not be formatted. A line the server refuses (a path outside its
// home) leaves the session as it is: `refusal` gets the server's reasons
// ("; "-joined), and is emptied when both lines were stored.
bool PutRemoteSettings(ConfigSession& session, const AppletSettings& s, std::string* refusal = nullptr);

}  // namespace applet
