/*
 * Makes random passwords, keeps them in files under the configuration directory, and removes such
 * files once they hold an outdated password. A new file is first staged under a temporary name;
 * the caller then publishes it by a rename or discards it. Search and removal share one list of
 * candidate files and one content check, so both judge a file alike.
 */
#include "common/new_password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/ascii.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// A password file is a line; anything longer than a record's password and
// its line end is no file a tool wrote.
constexpr size_t kMostRead = 256;

// Whether the file at `path` holds `password` (with or without its line
// end): read through the descriptor, its identity kept in `held` so that
// the removal can see it is still that file.
bool Holds(const std::string& path, const std::string& password, struct stat& held) {
  // A symbolic link at the end of the path makes the open fail. Type, identity and text all come
  // from one descriptor, so `held` describes the very file that was read.
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY | O_NOFOLLOW);
  if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
  std::string text;
  if (!platform::ReadUpTo(fd.get(), text, kMostRead)) return false;
  // Takes off one line end at most, the two-byte one first: dropping only the newline of "abc\r\n"
  // would leave "abc\r", which matches nothing.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  else if (!text.empty() && text.back() == '\n') text.pop_back();
  return text == password;
}

std::vector<std::string> FilesOf(const std::string& configPath, const PasswordOwner& owner) {
  std::vector<std::string> files;
  if (std::string own = PasswordFilePath(configPath, owner.alias + "@" + owner.domain); !own.empty())
    files.push_back(own);
  // An unset home domain must not match a record whose domain is empty.
  if (AsciiEqualNoCase(owner.alias, "admin") && !owner.homeDomain.empty() &&
      AsciiEqualNoCase(owner.domain, owner.homeDomain))
    files.push_back(AdminPasswordFilePath(configPath));
  return files;
}

}  // namespace

std::string RandomPassword() {
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  // Both bounds are inclusive and sizeof counts the closing NUL: 57 characters give a size of 58
  // and a highest index of 56.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string pw;
  for (int i = 0; i < 16; ++i) pw += kChars[pick(rd)];
  return pw;
}

std::string PasswordFilePath(const std::string& configPath, const std::string& name) {
  std::string file = name;
  // Without the cast, bytes above 127 would be negative where char is signed, and would be
  // replaced as control characters.
  for (char& c : file)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  if (file.empty() || file == "." || file == "..") return "";
  return platform::JoinPath(configPath, file + ".password");
}

std::string AdminPasswordFilePath(const std::string& configPath) {
  return platform::JoinPath(configPath, "admin.password");
}

StagedPasswordFile StagePasswordFile(const std::string& configPath, const std::string& name,
                                     const std::string& password) {
  // The process id keeps staged names of two running processes apart, the counter those of one
  // process.
  static std::atomic<unsigned> counter{0};
  StagedPasswordFile file;
  file.path = PasswordFilePath(configPath, name);
  if (file.path.empty()) return file;
  // Ends in digits: "*.password" never lists it.
  const std::string staged = platform::JoinPath(configPath, ".made." + file.path.substr(file.path.rfind('/') + 1) +
                                                                  "." + std::to_string(::getpid()) + "." +
                                                                  std::to_string(counter.fetch_add(1)));
  // Set only after a successful write: an empty `staged` tells Publish and Discard that there is
  // nothing to rename or unlink.
  if (platform::WriteFileAtomic(staged, password + "\n", 0600)) file.staged = staged;
  return file;
}

bool PublishPasswordFile(const StagedPasswordFile& file) {
  if (file.staged.empty() || !platform::RenameFile(file.staged, file.path)) return false;
  // A rename changes the directory, so that is what is synced for the new name to survive a crash.
  platform::SyncPath(file.path.substr(0, file.path.rfind('/') + 1));
  return true;
}

void DiscardPasswordFile(const StagedPasswordFile& file) {
  if (!file.staged.empty()) ::unlink(file.staged.c_str());
}

std::vector<std::string> PasswordFilesHolding(const std::string& configPath, const PasswordOwner& owner,
                                              const std::string& password) {
  std::vector<std::string> holding;
  // Without this check an empty password would match an empty file.
  if (password.empty() || configPath.empty()) return holding;
  for (const std::string& file : FilesOf(configPath, owner)) {
    struct stat st {};
    if (Holds(file, password, st)) holding.push_back(file);
  }
  return holding;
}

std::vector<std::string> RemoveOutdatedPasswordFiles(const std::string& configPath, const PasswordOwner& owner,
                                                     const std::string& before, const std::string& after,
                                                     std::vector<std::string>* failed) {
  std::vector<std::string> removed;
  if (before.empty() || before == after || configPath.empty()) return removed;
  for (const std::string& file : FilesOf(configPath, owner)) {
    struct stat held {};
    if (!Holds(file, before, held)) continue;
    // A tool that wrote the file anew in between (a password it made) put
    // another file there: that one stays.
    struct stat now {};
    // lstat reports a link put in the file's place as the link itself. Device and inode are
    // compared together, as inode numbers are unique only within one file system.
    if (::lstat(file.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) continue;
    // A file that is already gone (ENOENT) counts neither as removed nor as failed.
    if (::unlink(file.c_str()) == 0) {
      removed.push_back(file);
    } else if (errno != ENOENT && failed != nullptr) {
      failed->push_back(file + ": " + std::strerror(errno));
    }
  }
  return removed;
}
