// The last remote connection of a graphical tool, remembered for the next
// Connect dialog: host, login name and port in the tool's own section of
// tvrtools.ini, and the password, when the administrator asked for it to be
// remembered, in a file of its own beside tvrtools.ini
// ("<section in lower case>.pwd", readable by its owner only, the text in
// the scrambled form of stored passwords).
//
// Nothing of it goes to the server's shared settings: connecting to another
// server on another port must not move the local control service's port,
// and a desktop user's password is no business of the other users of the
// machine.
//
// Any thread; nothing is cached, each call reads the files.
#pragma once

#include <string>

namespace guikit {

struct RememberedLogin {
  std::string host;
  std::string login;
  std::string password;  // empty when none is remembered
  int port = 0;          // 0 when none is remembered
};

// The file of `section`'s remembered password.
std::string RememberedPasswordPath(const std::string& section);

// What `section` remembers; empty texts and port 0 for what it does not.
RememberedLogin LoadRememberedLogin(const std::string& section);
// Remembers `login` for `section`; an empty password removes the password
// file. False when a value could not be written (what was written stays).
bool SaveRememberedLogin(const std::string& section, const RememberedLogin& login);

}  // namespace guikit
