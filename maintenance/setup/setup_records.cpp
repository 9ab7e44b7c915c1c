// The first records of an installation, appended to the flat database
// files with the installer's form of the index insert (an empty key is
// entered too) and Id 0.
#include <fcntl.h>

#include <cstring>
#include <string>

#include "common/address.h"
#include "common/field_text.h"
#include "common/record_paths.h"
#include "common/record_traits.h"
#include "common/schedule.h"
#include "maintenance/dbfiles/flat_tables.h"
#include "maintenance/dbfiles/install_settings.h"
#include "maintenance/setup/tvrinst.h"
#include "userdb/flatfile_index.h"
#include "userdb/flatfile_io.h"
#include "userdb/flatfile_store.h"
#include "userdb/record_codec.h"
#include "userdb/save_checks.h"
#include "userdb/save_scene.h"

namespace {

std::string NoTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

template <class R>
std::string TableIn(const std::string& dir) {
  return NoTrailingSlash(dir) + "/" + records::Kind<R>::kFile;
}

// A value into its record field whole; false (the field zero) when it does
// not fit: a value cut would be another one (a password nobody gave, a
// file or address of someone else), so the record is not written.
template <size_t N>
bool Set(char (&field)[N], const std::string& text) {
  if (SetWholeField(field, text)) return true;
  field[0] = '\0';
  return false;
}

// Whether any record of the data file (deleted ones included) satisfies
// `match`. A file that cannot be read holds none.
template <class R, class Match>
bool AnyRecord(const std::string& dir, Match match) {
  userdb::LockedFile dat;
  if (!dat.Open(TableIn<R>(dir) + ".dat", O_RDONLY, userdb::LockedFile::Lock::Shared)) return false;
  bool found = false;
  dbfiles::ForEachImage(dat.fd(), userdb::kImageSize<R>, [&](const unsigned char* image, int64_t) {
    R r;
    userdb::DecodeRecord(image, r);
    found = found || match(r);
  });
  return found;
}

template <class R>
bool AddressTaken(const std::string& dir, const char* alias, const std::string& domain) {
  return AnyRecord<R>(dir, [&](const R& r) { return userdb::KeyEqual(r.Alias, alias) && userdb::KeyEqual(r.Domain, domain); });
}

// Appends `record` under its key, the files it names stored relative to the
// database folder as the user database stores them; false when it was not
// written whole or got no index entry.
template <class R>
bool Append(const std::string& dir, const R& record, bool scramble = false) {
  R stored = record;
  StoreRecordPaths(stored, dir);
  return userdb::FileAppend(stored, TableIn<R>(dir), scramble, userdb::kInstallerInsert) >= 0;
}


// Whether the user database's rules (userdb/save_checks.h: the rule of a
// new key, which every door holds a key to, and FieldFault: files and
// mailbox folders) take `record` beside the records of `scene`; its files
// then join the scene. (Not the rule of texts in record lines: the program
// alias's keyword lines hold line breaks, which only files written
// directly carry.)
template <class R>
bool Judged(R& record, userdb::SaveScene& scene) {
  if (!userdb::NewKeyFault(record).empty() || !userdb::FieldFault(record, scene).empty()) return false;
  userdb::AddRecordFiles(scene, record);
  return true;
}

constexpr int32_t kWorkingDays = ScheduleMonday | ScheduleTuesday | ScheduleWednesday | ScheduleThursday | ScheduleFriday;

}  // namespace

extern "C" int CreateDemoUser(const char* configDir, const char* installDir, const char* domainName) {
  const std::string dir = NoTrailingSlash(configDir), install = NoTrailingSlash(installDir), domain = domainName;
  const std::string response = dir + "/response.txt";
  // Every sample is built first: one whose values its fields cannot hold
  // (a long domain or folder) writes none of them.
  // The previous sample also made a program alias "holiday" that ran the
  // holiday tool with the sender's address and the mail's text: anyone could
  // then set or remove any user's absence reply by forging From:. Left out.
  EXECSTRUCT e{};
  bool fits = Set(e.Alias, "changepass") && Set(e.Domain, domain) && Set(e.Name, "Password-Manager") &&
              Set(e.Application, install + "/tvrpass") && Set(e.Arguments, "%%username%% %%oldpass%% %%newpass%%") &&
              Set(e.Keywords, "User: %%username%%\r\nOldPass: %%oldpass%%\r\nNewPass: %%newpass%%\r\n");
  e.Flags = ExecFlagKeywords;
  USERSTRUCT u{};
  fits = fits && Set(u.Alias, "demouser") && Set(u.Domain, domain) && Set(u.Name, "This is a demo user") &&
         Set(u.Mailbox, "demouser");
  AUTOSTRUCT a{};
  fits = fits && Set(a.Name, "Response") && Set(a.FileName, response) && Set(a.Mask, "mailer-deamon@*");
  a.Flags = AutoFlagGlobal;
  LISTSTRUCT l{};
  // Named after the list's alias and domain as the list pane proposes
  // them, so the sample lists of two domains never share their members.
  std::string fileBase = dir + "/demolist_" + domain;
  for (size_t i = dir.size() + 1; i < fileBase.size(); ++i)
    if (fileBase[i] == '.') fileBase[i] = '_';
  fits = fits && Set(l.Alias, "demolist") && Set(l.Domain, domain) && Set(l.Name, "This is a mailing list") &&
         Set(l.MemberFile, fileBase + ".mls") && Set(l.IndexFile, fileBase + ".mis") &&
         Set(l.OwnerAlias, "demouser") && Set(l.OwnerDomain, domain) && Set(l.Responder, response);
  l.Flags = ListFlagOwnerToFrom | ListFlagLowPriority | 0x20;
  // With no permission at all nobody, the owner included, could send to
  // the sample list. The owner gets what converted lists give their owners,
  // the members may write to their list.
  l.OwnerPerm = ListPermAdd | ListPermRemove | ListPermSend | ListPermReview | ListPermLists;
  l.MemberPerm = ListPermSend;
  LISTMEMBER m{};
  fits = fits && Set(m.Address, "demouser@" + domain) && Set(m.Name, "This is a demo user");
  if (!fits) return 0;
  const bool execTaken = AddressTaken<EXECSTRUCT>(dir, "changepass", domain);
  const bool userTaken = AddressTaken<USERSTRUCT>(dir, "demouser", domain);
  const bool autoTaken = AnyRecord<AUTOSTRUCT>(
      dir, [](const AUTOSTRUCT& r) { return userdb::KeyEqual(r.Name, "Response") && (r.Flags & AutoFlagGlobal); });
  const bool listTaken = AddressTaken<LISTSTRUCT>(dir, "demolist", domain);
  // Those to write judged as the user database judges a save, each against
  // the folder's records and the samples before it: one it refuses writes
  // none of them.
  userdb::SaveScene scene;
  if (!userdb::GatherFolderScene(dir, scene) || (!execTaken && !Judged(e, scene)) ||
      (!userTaken && !Judged(u, scene)) || (!autoTaken && !Judged(a, scene)) || (!listTaken && !Judged(l, scene)))
    return 0;

  bool ok = true;
  if (!execTaken) ok = Append(dir, e) && ok;
  if (!userTaken) ok = Append(dir, u) && ok;
  if (!autoTaken) ok = Append(dir, a) && ok;
  if (listTaken) return ok ? 1 : 0;
  if (!Append(dir, l)) return 0;
  return userdb::FileAddListMember(&m, l.MemberFile) && ok ? 1 : 0;
}

extern "C" int CreateDomain(const char* configDir, const char* domainName, const char* forward) {
  const std::string dir = NoTrailingSlash(configDir);
  if (userdb::IndexFind(domainName, TableIn<DOMAINSTRUCT>(dir) + ".idx", 0) >= 0) return 0;
  if (std::strlen(domainName) > FieldMost(&DOMAINSTRUCT::Name)) return 0;
  DOMAINSTRUCT d = dbfiles::DomainTemplate(dbfiles::ReadControlValues(), domainName);
  if (forward[0] != '\0') {
    d.Flags |= DomainFlagForwardUnknown;
    if (!Set(d.ForwardUnknown, forward)) return 0;
  }
  userdb::SaveScene scene;
  if (!userdb::GatherFolderScene(dir, scene) || !Judged(d, scene)) return 0;
  return Append(dir, d) ? 1 : 0;
}

extern "C" int CreateRemoteAccount(const char* configDir, const char* name, const char* host, const char* login,
                                   const char* password, const char* rasEntry, const char* rasLogin,
                                   const char* rasPassword) {
  ACCOUNTSTRUCT a{};
  bool fits = Set(a.Name, name) && Set(a.Host, host) && Set(a.Login, login) && Set(a.Password, password) &&
              Set(a.Schedule, dbfiles::ScheduleText(1, 30, kWorkingDays));
  a.Flags = AccountFlagShared | AccountFlagGlobal | AccountFlagDelete;
  if (rasEntry[0] != '\0') {
    fits = fits && Set(a.Schedule, dbfiles::ScheduleText(1, 120, kWorkingDays)) && Set(a.RasProfile, rasEntry) &&
           Set(a.RasLogin, rasLogin) && Set(a.RasPassword, rasPassword);
    a.Flags |= AccountFlagRas;
  }
  if (!fits || !userdb::NewKeyFault(a).empty()) return 0;
  return Append(NoTrailingSlash(configDir), a, dbfiles::ReadControlValues().encryptPasswords) ? 1 : 0;
}
