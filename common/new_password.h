// Passwords the tools make for users added without one: no user is stored
// with an empty password (that would open the mailbox to anybody), so a tool
// that is given none makes a random one and leaves it where only the
// owner of the home can read it.
#pragma once

#include <string>

// 16 letters and digits from the system's random source, without the ones
// easily mistaken for each other (0/O, 1/l/I).
std::string RandomPassword();

// "<configPath>/<name>.password", any "/" or control character of `name`
// made "_": the file a made password of `name` is kept in. "" for a name
// that gives no file name.
std::string PasswordFilePath(const std::string& configPath, const std::string& name);

// Writes `password` and a line end to PasswordFilePath, whole or not at
// all, mode 0600. Returns the path, or "" when it could not be written.
std::string WritePasswordFile(const std::string& configPath, const std::string& name, const std::string& password);
