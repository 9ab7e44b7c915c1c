/*
 * Opens the files that records name and turns down those that lie elsewhere or serve another role.
 * OpenJudged is the shared path: it resolves the name, opens it below ConfigPath and judges the
 * open file against a set of identities gathered beforehand. RecordLog and OfferedFiles build on
 * it, the latter with a narrower reach. A failure travels as an empty descriptor plus errno, so
 * errno has to be read before another call can change it.
 */
#include "mailproc/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/mailpaths.h"
#include "common/server_files.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace {

bool Holds(const std::vector<FileIdentity>& set, const struct stat& st) {
  return std::find(set.begin(), set.end(), FileIdentity(st.st_dev, st.st_ino)) != set.end();
}

void Add(std::vector<FileIdentity>& set, const std::string& path) {
  struct stat st;
  // A file that is not there adds nothing, so one created later is not in the set.
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) set.emplace_back(st.st_dev, st.st_ino);
}

// Whether the file open as `fd` may serve as a record's file: a plain file,
// none of `others` and none of the server's own (common/server_files.h).
bool MayUse(int fd, const std::vector<FileIdentity>& others) {
  struct stat st;
  // Judges the descriptor, not the name: a file swapped in under the same name after the open
  // changes nothing.
  return ::fstat(fd, &st) == 0 && !Holds(others, st) && RecordFileUsable(fd);
}

platform::UniqueFd OpenJudged(const std::string& name, int flags, unsigned mode, const std::vector<FileIdentity>& others) {
  std::string path;
  if (name.empty() || !ConfigFilePath(name, path)) {
    errno = EXDEV;
    return platform::UniqueFd();
  }
  // The flags take effect before MayUse judges the file, so O_TRUNC here would empty a file that
  // is then refused.
  platform::UniqueFd fd = platform::OpenFileBelow(GetServerSettings()->ConfigPath, path, flags, mode);
  if (fd && !MayUse(fd.get(), others)) {
    // Closed first, since closing may itself change errno.
    fd.reset();
    errno = EPERM;
  }
  return fd;
}

// Whether every file field of `list` that is set lies in ConfigPath/<its
// domain>: a list a domain administrator may have stored
// (mailproc/admin_scope.h).
bool FilesInDomainFolder(const LISTSTRUCT& list) {
  const std::string config = GetServerSettings()->ConfigPath;
  bool any = false;
  for (const char* field : {list.MemberFile, list.IndexFile, list.Responder, list.LogFile, list.HeaderFile,
                            list.FooterFile}) {
    if (!*field) continue;
    std::string path, rest;
    if (!ConfigFilePath(field, path) || !platform::PathBelow(path, config, rest)) return false;
    // With "x.test/footer.txt" left below ConfigPath, the first folder "x.test" is compared with
    // the list's domain; a file directly in ConfigPath has no slash and fails.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || !AsciiEqualNoCase(rest.substr(0, slash), list.Domain)) return false;
    any = true;
  }
  // A list with no file field set gives false, so it is not tied to its domain's folder.
  return any;
}

}  // namespace

std::vector<FileIdentity> IdentitiesOf(const std::vector<std::string>& names) {
  std::vector<FileIdentity> set;
  for (const std::string& name : names) {
    std::string path;
    if (!name.empty() && ConfigFilePath(name, path)) Add(set, path);
  }
  return set;
}

std::string RecordFileFault(int err) {
  switch (err) {
    case EXDEV: return "it does not lie in the configuration folder";
    case ELOOP:
    case ENOTDIR: return "a symbolic link stands on its way";
    case EPERM: return "it is no file a record may use there (one of the server's own, or one with another role)";
    case ENOENT: return "it is not there";
    default: return std::strerror(err);
  }
}

std::vector<std::string> ListRowFiles(const LISTSTRUCT& list) { return {list.MemberFile, list.IndexFile}; }

platform::UniqueFd OpenRecordFile(const std::string& name, int flags, const std::vector<FileIdentity>& others,
                                  unsigned mode) {
  return OpenJudged(name, flags, mode, others);
}

void RecordLog::Line(const std::string& text) {
  // One attempt per object: tried_ is set whatever the outcome, so after a failed open the later
  // lines are dropped without trying again.
  if (!tried_ && !name_.empty()) fd_ = OpenRecordFile(name_, O_WRONLY | O_APPEND | O_CREAT, others_, 0640);
  tried_ = true;
  if (fd_) (void)platform::WriteAll(fd_.get(), std::string(FormatLocalDate()) + "   " + text);
}

RecordLog ListLogOf(const LISTSTRUCT& list) { return RecordLog(list.LogFile, IdentitiesOf(ListRowFiles(list))); }

std::vector<FileIdentity> RowAndLogFiles(const std::vector<std::string>& own) {
  // (A position read may give a record twice; a name twice does no harm.)
  std::vector<std::string> names = own;
  // Ends at the first position that yields no list, be it the end or a failed read; the loop
  // cannot tell which.
  for (int pos = 0;; ++pos) {
    LISTSTRUCT l{};
    if (!TVR_DB_GetListPos(MailDb(), pos, nullptr, &l)) break;
    for (const char* f : {l.MemberFile, l.IndexFile, l.LogFile}) names.emplace_back(f);
  }
  for (int pos = 0;; ++pos) {
    AUTOSTRUCT a{};
    if (!TVR_DB_GetAutoPos(MailDb(), pos, nullptr, &a)) break;
    names.emplace_back(a.LogFile);
  }
  return IdentitiesOf(names);
}

OfferedFiles::OfferedFiles(const LISTSTRUCT& list) {
  if (FilesInDomainFolder(list)) domain_ = list.Domain;
  // Has to stand before the reads of RowAndLogFiles and be asked after them, because the loops
  // there end the same way on a failed read as on the last record.
  const MailDbWatch db;
  std::vector<std::string> own = ListRowFiles(list);
  own.emplace_back(list.LogFile);
  roles_ = RowAndLogFiles(own);
  complete_ = !db.Unanswered();
}

platform::UniqueFd OfferedFiles::Open(const LISTFILE& row, std::string& why) const {
  if (!complete_) {
    why = "the lists cannot all be read now";
    return platform::UniqueFd();
  }
  std::string path, rest;
  // With domain_ "x.test", "x.test/a.zip" is in reach, while "y.test/a.zip" and "a.zip" are not;
  // an empty domain_ admits anything below ConfigPath.
  const bool inReach = row.Path[0] && ConfigFilePath(row.Path, path) &&
                       platform::PathBelow(path, GetServerSettings()->ConfigPath, rest) &&
                       (domain_.empty() || (rest.find('/') != std::string::npos &&
                                            AsciiEqualNoCase(rest.substr(0, rest.find('/')), domain_)));
  if (!inReach) {
    why = "\"" + std::string(row.Path) + "\" does not lie in the folder of the list's files";
    return platform::UniqueFd();
  }
  platform::UniqueFd fd = OpenJudged(row.Path, O_RDONLY, 0, roles_);
  struct stat st;
  // A second name for the same file makes the link count 2, and the file is refused with EPERM.
  // When OpenJudged already failed, the test on fd skips fstat and keeps its errno.
  if (fd && (::fstat(fd.get(), &st) != 0 || st.st_nlink != 1)) {
    fd.reset();
    errno = EPERM;
  }
  if (!fd && errno != ENOENT) why = "\"" + std::string(row.Path) + "\": " + RecordFileFault(errno);
  return fd;
}
