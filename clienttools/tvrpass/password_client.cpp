/*
 * Changes a password over a line protocol in which each command waits for a "200" reply to the
 * step before. ChangePasswordRemote connects, lets RunPasswordDialogue talk, and stores account,
 * server and port only after success. Both return false on failure, with a text for the user in
 * `error`.
 */
#include "clienttools/tvrpass/password_client.h"

#include "clienttools/net/client_connection.h"
#include "clienttools/tvrpass/pass_strings.h"
#include "guikit/tool_settings.h"

namespace tvrpass {

namespace {

// True says only that a whole first line arrived, not that the server agreed; callers still check
// the code in `reply`.
bool Accepted(clienttools::ClientConnection& conn, std::string& reply) {
  return conn.ReadReply(clienttools::FirstLine, reply) == clienttools::ReplyStatus::Complete;
}

}  // namespace

bool RunPasswordDialogue(clienttools::ClientConnection& conn, const PasswordChange& change, std::string& error) {
  error.clear();
  std::string reply;
  const std::string steps[] = {"USER " + change.account + "\r\n", "PASS " + change.oldPassword + "\r\n",
                               "NEWPASS " + change.newPassword + "\r\n"};
  // Each pass reads the answer to the previous step before it sends its own line, so the greeting
  // is what permits USER.
  for (const std::string& next : steps) {
    if (!Accepted(conn, reply) && reply.empty()) {
      error = PassText(813);
      return false;
    }
    if (!reply.starts_with("200")) {
      error = PassText(807);
      return false;
    }
    if (!conn.Send(next)) {
      error = PassText(813);
      return false;
    }
  }
  if (!Accepted(conn, reply) && reply.empty()) {
    error = PassText(813);
    return false;
  }
  if (reply.starts_with("200")) return true;
  // Only a refusal of NEWPASS is explained in detail; one that is not listed is shown in the
  // server's words, cut to 255 characters.
  if (reply.starts_with("500 Invalid user")) error = PassText(814);
  else if (reply.starts_with("500 Invalid password")) error = PassText(815);
  else error = reply.substr(0, 255);
  return false;
}

bool ChangePasswordRemote(const PasswordChange& change, std::string& error) {
  const std::string server = change.server.empty() ? "127.0.0.1" : change.server;
  clienttools::ClientConnection conn(change.waitMs);
  switch (conn.Connect(server, change.port)) {
    case clienttools::ConnectStatus::Ok: break;
    case clienttools::ConnectStatus::UnknownHost: error = PassText(811); return false;
    case clienttools::ConnectStatus::NoSocket: error = PassText(810); return false;
    case clienttools::ConnectStatus::Failed: error = PassText(812); return false;
  }
  if (!RunPasswordDialogue(conn, change, error)) return false;
  conn.Close();
  guikit::WriteToolString(kPassSection, "User", change.account);
  guikit::WriteToolString(kPassSection, "PWHost", server);
  guikit::WriteToolString(kPassSection, "PWPort", std::to_string(change.port));
  return true;
}

}  // namespace tvrpass
