// The rules of a record's fields against the store (save_checks.h,
// FieldFault): where mailbox folders and files lie, which files no record
// may name, and one role per file.
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/address_fields.h"
#include "common/ascii.h"
#include "common/mailpaths.h"
#include "common/record_traits.h"
#include "common/server_files.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "userdb/save_checks.h"

namespace userdb {

namespace {

template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ListName(const LISTSTRUCT& r) { return RecordName(r); }

// `path`, with links resolved as far as it exists, as the rules compare it.
FileIdentity IdentityOf(const std::string& resolved) {
  FileIdentity id;
  id.path = AsciiLowerCopy(resolved);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

// The resolved folder, letter case folded, for comparing identities' paths.
std::string FolderKey(const std::string& folder) {
  std::string resolved;
  return platform::ResolvePath(folder, resolved) ? AsciiLowerCopy(resolved) : std::string();
}

bool Below(const std::string& path, const std::string& folderKey) {
  return !folderKey.empty() && path.size() > folderKey.size() && path.compare(0, folderKey.size(), folderKey) == 0 &&
         (path[folderKey.size()] == '/' || folderKey == "/");
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder of a stored domain below the configuration folder (found
// without regard to case), as a folder key.
std::string DomainFolderKey(const std::string& configFolder, const std::string& domain) {
  return FolderKey(platform::FindNoCase(configFolder, domain));
}

// Why `file` lies in the folder of another domain than `own`, or "".
std::string OtherDomainWhy(const SaveScene& scene, const FileIdentity& file, const char* own) {
  for (const std::string& domain : scene.domains) {
    if (own != nullptr && AsciiEqualNoCase(domain, own)) continue;
    const std::string folder = DomainFolderKey(scene.configFolder, domain);
    if (file.path == folder || Below(file.path, folder)) return "lies in the folder of the domain " + domain;
  }
  return std::string();
}

// Why `a`, named in role `ra`, and `b` in role `rb` may not be one file.
bool RolesClash(FileRole ra, FileRole rb) { return !(ra == FileRole::Text && rb == FileRole::Text); }

const char* RoleWords(FileRole role) {
  switch (role) {
    case FileRole::Members: return "a member file";
    case FileRole::Index: return "a file index";
    case FileRole::Log: return "a log";
    case FileRole::Text: return "a text";
  }
  return "a file";
}

// The whole judgement of one file field: `field` names `name` in `role`;
// `earlier` are the files the record's fields before it name.
std::string FileFault(const SaveScene& scene, const FieldFile& f, const char* ownDomain,
                      const std::vector<std::pair<FileIdentity, const FieldFile*>>& earlier, FileIdentity& id) {
  const std::string named = std::string(f.field) + ": " + Quoted(f.name) + " ";
  if (!LocateRecordFile(scene.configFolder, f.name, id)) return named + "does not lie in the configuration folder";
  if (std::string why = ReservedWhy(scene, id); !why.empty()) return named + why;
  if (std::string why = OtherDomainWhy(scene, id, ownDomain); !why.empty()) return named + why;
  for (const auto& [other, field] : earlier)
    if (other.Same(id) && RolesClash(field->role, f.role))
      return named + "is " + field->holder + " already: a file serves one role";
  for (const FileUse& use : scene.uses)
    if (use.file.Same(id) && RolesClash(use.role, f.role))
      return named + "is " + use.holder + " already: a file serves one role";
  return std::string();
}

std::string FilesFault(const std::vector<FieldFile>& files, const SaveScene& scene, const char* ownDomain) {
  // No folder to judge against (an ODBC store without a ConfigPath): the
  // names are stored as given, and no service finds such a file.
  if (scene.configFolder.empty()) return std::string();
  std::vector<std::pair<FileIdentity, const FieldFile*>> earlier;
  for (const FieldFile& f : files) {
    if (f.name.empty()) continue;  // no file
    FileIdentity id;
    if (std::string why = FileFault(scene, f, ownDomain, earlier, id); !why.empty()) return why;
    earlier.emplace_back(id, &f);
  }
  return std::string();
}

// A mailbox folder below the mail folder, not the folder itself; links and
// ".." resolved, existing folders found without regard to case as the
// services find them.
bool MailboxInside(const std::string& mailFolder, const std::string& box) {
  if (HasParentComponent(box)) return false;
  if (mailFolder.empty()) return true;  // no folder to judge against: ".." alone
  std::string relative = ForwardSlashes(box);
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  std::string found;
  if (relative.empty() || !platform::FindPathNoCase(mailFolder, relative, found)) return false;
  return platform::PathInside(found, mailFolder) && !platform::PathInside(mailFolder, found);
}

std::string MailboxFault(const char* field, const std::string& box, const SaveScene& scene) {
  if (box.empty() || MailboxInside(scene.mailFolder, box)) return std::string();
  return std::string(field) + ": " + Quoted(box) + " does not lie in the mail folder";
}

}  // namespace

bool FileIdentity::Same(const FileIdentity& other) const {
  return path == other.path || (exists && other.exists && dev == other.dev && ino == other.ino);
}

bool LocateRecordFile(const std::string& folder, const std::string& name, FileIdentity& out) {
  std::string named, rest, found, resolved;
  if (folder.empty() || !FolderFilePath(folder, name, named) || !platform::PathBelow(named, folder, rest) ||
      rest.empty() || !platform::FindPathNoCase(folder, rest, found) || !platform::PathInside(found, folder) ||
      !platform::ResolvePath(found, resolved))
    return false;
  out = IdentityOf(resolved);
  return true;
}

std::string ReservedWhy(const SaveScene& scene, const FileIdentity& file) {
  const std::string name = BaseName(file.path);
  const bool inFolder = ParentOf(file.path) == FolderKey(scene.configFolder);
  if (inFolder && UserDatabaseFileName(name)) return "is a file of the user database";
  if (AsciiEndsWithNoCase(name, ".password")) return "is a password file";
  if (inFolder && FirewallRulesFileName(name)) return "holds the settings";
  const std::string registry = FolderKey(platform::TavrinRegistryDir());
  if (file.path == registry || Below(file.path, registry)) return "holds the settings";
  for (const ReservedFile& r : scene.reserved)
    if (r.file.Same(file)) return r.why;
  return std::string();
}

std::vector<FieldFile> FieldFilesOf(const LISTSTRUCT& r) {
  const std::string of = " of " + ListName(r);
  return {{"MemberFile", TextOf(r.MemberFile), FileRole::Members, "the member file" + of},
          {"IndexFile", TextOf(r.IndexFile), FileRole::Index, "the file index" + of},
          {"LogFile", TextOf(r.LogFile), FileRole::Log, "the log" + of},
          {"HeaderFile", TextOf(r.HeaderFile), FileRole::Text, "the header text" + of},
          {"FooterFile", TextOf(r.FooterFile), FileRole::Text, "the footer text" + of},
          {"Responder", TextOf(r.Responder), FileRole::Text, "the welcome text" + of}};
}

std::vector<FieldFile> FieldFilesOf(const AUTOSTRUCT& r) {
  const std::string of = " of " + RecordName(r);
  return {{"FileName", TextOf(r.FileName), FileRole::Text, "the reply text" + of},
          {"LogFile", TextOf(r.LogFile), FileRole::Log, "the log" + of}};
}

std::vector<FieldFile> FieldFilesOf(const LISTFILE& r, const std::string& list) {
  const std::string offered = "the file " + TextOf(r.FileName) + (list.empty() ? " a list offers" : " " + list + " offers");
  return {{"Path", TextOf(r.Path), FileRole::Text, offered}};
}

template <class R>
std::string FieldFault(const R& r, const SaveScene& scene) {
  if (std::string why = AddressFieldsFault(r); !why.empty()) return why;
  if constexpr (std::is_same_v<R, USERSTRUCT>) {
    // A remote user's Mailbox is the address its mail is forwarded to.
    if (r.Flags & UserFlagRemote) return std::string();
    return MailboxFault("Mailbox", TextOf(r.Mailbox), scene);
  } else if constexpr (std::is_same_v<R, DOMAINSTRUCT>) {
    return MailboxFault("AdminMailbox", TextOf(r.AdminMailbox), scene);
  } else if constexpr (std::is_same_v<R, EXECSTRUCT>) {
    return MailboxFault("Mailbox", TextOf(r.Mailbox), scene);
  } else if constexpr (std::is_same_v<R, LISTSTRUCT> || std::is_same_v<R, AUTOSTRUCT>) {
    const char* own = r.Domain[0] != '\0' ? r.Domain : nullptr;
    return FilesFault(FieldFilesOf(r), scene, own);
  } else {
    return std::string();
  }
}

std::string FieldFault(const LISTFILE& row, const SaveScene& scene, const char* ownDomain, const std::string& list) {
  return FilesFault(FieldFilesOf(row, list), scene, ownDomain);
}

std::string RowFileFault(const std::string& file, FileRole role, const SaveScene& scene, const std::string& named) {
  FileIdentity id;
  // A file outside the folder is the caller's to judge (the control
  // protocol and the web pages refuse it); no record names one.
  if (!LocateRecordFile(scene.configFolder, file, id)) return std::string();
  const std::string said = "the file " + Quoted(named) + " ";
  if (std::string why = ReservedWhy(scene, id); !why.empty()) return said + why;
  for (const FileUse& use : scene.uses)
    if (use.file.Same(id) && use.role != role)
      return said + "is " + use.holder + ", not " + RoleWords(role) + ": a file serves one role";
  return std::string();
}

template std::string FieldFault<DOMAINSTRUCT>(const DOMAINSTRUCT&, const SaveScene&);
template std::string FieldFault<USERSTRUCT>(const USERSTRUCT&, const SaveScene&);
template std::string FieldFault<LISTSTRUCT>(const LISTSTRUCT&, const SaveScene&);
template std::string FieldFault<AUTOSTRUCT>(const AUTOSTRUCT&, const SaveScene&);
template std::string FieldFault<EXECSTRUCT>(const EXECSTRUCT&, const SaveScene&);
template std::string FieldFault<ACCOUNTSTRUCT>(const ACCOUNTSTRUCT&, const SaveScene&);
template std::string FieldFault<ROUTESTRUCT>(const ROUTESTRUCT&, const SaveScene&);

}  // namespace userdb
