// Passwords the tools make for users added without one: no user is stored
// with an empty password (that would open the mailbox to anybody), so a tool
// that is given none makes a random one and leaves it where only the
// owner of the home can read it.
//
// Such a file tells a password only until the user's password changes.
// Whoever changes it (the tools, the password port, the control protocol,
// the web pages, the user manager, a mail client's password command), the
// user database then removes each file of the user that holds the old one
// (RemoveOutdatedPasswordFiles): a password an administrator or the user
// chose is kept nowhere in the clear, and a made one that no longer logs in
// misleads whoever reads it. A tool that makes the new password itself
// stages its file before the save and names it after (StagePasswordFile),
// so that file holds the new one and stays.
#pragma once

#include <string>
#include <vector>

// 16 letters and digits from the system's random source, without the ones
// easily mistaken for each other (0/O, 1/l/I).
std::string RandomPassword();

// "<configPath>/<name>.password", any "/" or control character of `name`
// made "_": the file a made password of `name` is kept in. "" for a name
// that gives no file name.
std::string PasswordFilePath(const std::string& configPath, const std::string& name);

// "<configPath>/admin.password": where tvrinit leaves the password it made
// for the admin user of the home's domain.
std::string AdminPasswordFilePath(const std::string& configPath);

// A made password's file for a record not stored yet: written under a name
// of its own beside PasswordFilePath (no reader's wildcard takes it), and
// given that name only once the record holding the password is stored.
// Two runs adding one new user race to the store, and the loser's save is
// refused: it discards its own staged file and never touches the name, so
// the file the winner announced stays, holding the password it stored.
struct StagedPasswordFile {
  std::string staged;  // "" when nothing was written
  std::string path;    // PasswordFilePath: where Publish puts it
};
// Writes `password` and a line end, mode 0600, whole or not at all; the
// result's `staged` is "" when it could not be written.
StagedPasswordFile StagePasswordFile(const std::string& configPath, const std::string& name,
                                     const std::string& password);
// Renames the staged file to its path (replacing a file left there); false
// when it could not (the staged file then stays, holding the password).
bool PublishPasswordFile(const StagedPasswordFile& file);
// Removes the staged file, and nothing else.
void DiscardPasswordFile(const StagedPasswordFile& file);

// The user whose password changed: his record's Alias and Domain as stored,
// and the home's own domain (Domain of the settings), whose user "admin"
// also owns AdminPasswordFilePath.
struct PasswordOwner {
  std::string alias, domain, homeDomain;
};

// The files of `owner` that hold `password` now (the password and an
// optional line end, nothing else; a link is never followed): his
// PasswordFilePath of "alias@domain", and AdminPasswordFilePath for
// admin@homeDomain (letter case ignored). Empty for an empty password.
std::vector<std::string> PasswordFilesHolding(const std::string& configPath, const PasswordOwner& owner,
                                              const std::string& password);

// Once `owner`'s stored password changed from `before` to `after`: each file
// of PasswordFilesHolding(before) is removed, if it still is the file found
// holding it. Nothing when the two are equal or `before` is empty. Returns
// the files removed; a file that could not be removed goes to `failed`
// (when given) with the reason, "<path>: <strerror>". Never reads out or
// logs a password. Any thread; the caller has stored the change.
std::vector<std::string> RemoveOutdatedPasswordFiles(const std::string& configPath, const PasswordOwner& owner,
                                                     const std::string& before, const std::string& after,
                                                     std::vector<std::string>* failed = nullptr);
