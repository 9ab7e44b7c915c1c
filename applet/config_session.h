// The applet's one logged-in session with the control service of another
// machine: open (connect, log in as a full administrator, check the
// server's version), ask one command at a time, close.
//
// Every answer is read whole, however the server's bytes are split over
// reads: a line answer (GETSTREAM) to its CRLF, any other answer to its
// prompt (">" after a line end, or alone). An answer that is cut or does
// not come within the reply wait leaves the connection out of step with the
// server; the session then counts as broken and the caller ends it.
//
// One thread at a time (the dialog's); every call blocks for at most the
// reply wait.
#pragma once

#include <chrono>
#include <string>

#include "platform/files.h"

namespace applet {

class ConfigSession {
 public:
  enum class Answer {
    Line,    // one line, ended by CRLF (GETSTREAM)
    Prompt,  // text ended by the prompt ">"
    // A batch of lines (GETSTREAM FIREWALL): whole once it ends with the
    // empty line, or when it has reached the server's 2,048 characters and
    // ends with CRLF (more is asked for with the next request). A batch
    // read only up to one of its line ends would leave its rest to be
    // taken for the next answer.
    Batch,
  };

  ConfigSession() = default;
  ~ConfigSession() = default;  // closes the socket without QUIT
  ConfigSession(const ConfigSession&) = delete;
  ConfigSession& operator=(const ConfigSession&) = delete;

  // Connects to `host` (a dotted address or a name) at `port`, logs in and
  // checks that the server speaks version 3.10 or later. Returns 0 when the
  // session is open, else the string id of the reason (4105 .. 4111, 4117);
  // the socket is then closed. An open session is closed first.
  int OpenConfigSession(const std::string& host, const std::string& login, const std::string& password, int port);
  bool IsOpen() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // Sends `command` (its CRLF included) and reads the answer into `reply`
  // (the prompt of a Prompt answer stays on it). False when the send failed
  // or the answer did not come whole; the session is broken then.
  bool Ask(const std::string& command, Answer kind, std::string& reply);

  // Sends "QUIT" without waiting for the answer and closes the socket in any
  // case. False when "QUIT" could not be sent (or nothing was open).
  bool CloseConfigSession();

  // How long one read waits for the next bytes of an answer.
  void SetReplyWait(std::chrono::milliseconds wait) { wait_ = wait; }

 private:
  enum class Until { Line, Prompt, Batch, LoginPrompt };
  bool Read(Until until, std::string& reply);
  bool Send(const std::string& text);

  platform::UniqueFd fd_;
  std::chrono::milliseconds wait_{std::chrono::seconds(30)};
};

// True when `buffer` holds a whole answer of its kind: Line ends with CRLF;
// Prompt is ">" alone or ends with a line end and ">"; Batch as above.
bool AnswerComplete(ConfigSession::Answer kind, const std::string& buffer);

// The decimal value of a "VERS" answer, or -1 when it was refused.
int ParseVersionAnswer(const std::string& answer);

// Service states of a "STATE" answer: for each of "TavrinSmtp:",
// "TavrinPop3:" and "TavrinImap4:" the word after the name gives 4
// (Running), 1 (Stopped) or 7 (Paused); a name that is missing or followed
// by another word keeps the state in `states` (SMTP, POP3, IMAP4).
void ParseStateAnswer(const std::string& answer, int states[3]);

}  // namespace applet
