// The six table converters over one loop: read the old index from the first
// entry to the last, read each record, build the new record (or skip it),
// number it from the run's counter and append it to the new table in the
// private folder; the finished table then replaces the destination's.
#include <fcntl.h>

#include <functional>
#include <set>

#include "common/record_paths.h"
#include "common/record_traits.h"
#include "common/schedule.h"
#include "maintenance/convert/convert_internal.h"
#include "maintenance/convert/old_records.h"
#include "maintenance/dbfiles/replacement.h"
#include "platform/files.h"
#include "platform/home.h"
#include "userdb/flatfile_io.h"
#include "userdb/flatfile_store.h"
#include "userdb/save_scene.h"

namespace convert {

namespace {

template <class R>
using Build = std::function<bool(const unsigned char* old, R& out, FieldSetter<R>& set)>;

// Puts the finished table `staged` (without extension) in place of the
// destination's table `base`.
bool InstallTable(Run& run, const std::string& staged, const char* base) {
  const std::string live = run.request.destData + "/" + base;
  dbfiles::ReplacementFile idx, dat;
  idx.Adopt(staged + ".idx", live + ".idx");
  dat.Adopt(staged + ".dat", live + ".dat");
  userdb::LockedFile lock;
  std::string err;
  if (!lock.Open(live + ".dat", O_RDWR | O_CREAT, userdb::LockedFile::Lock::Exclusive)) {
    run.errors += std::string("Error: cannot lock ") + live + ".dat\n";
    return false;
  }
  if (!dbfiles::ReplaceTable(&idx, &dat, err)) {
    run.errors += std::string("Error: ") + base + " was not converted: " + err + "\n";
    return false;
  }
  return true;
}

// A record's key and domain as the store tells keys apart (userdb's
// KeyCompare: letters a..z as A..Z, nothing else folded).
template <class R>
std::string KeyText(const R& r) {
  std::string text = records::KeyOf(r);
  if (const char* domain = records::DomainOf(r)) text += std::string(1, '\0') + domain;
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

template <class R>
void ConvertTable(Run& run, Counter counter, const char* oldBase, int oldSize, const Build<R>& build) {
  const char* newBase = records::Kind<R>::kFile;
  if (!ConfirmOverwrite(run, newBase, oldBase)) return;
  std::string index;
  platform::UniqueFd data = platform::OpenFile(platform::FindNoCase(run.request.sourceData, std::string(oldBase) + ".dat"), O_RDONLY);
  // Old files that cannot be read end the table before its first record;
  // the destination's table then stays as it is.
  if (!platform::ReadFile(platform::FindNoCase(run.request.sourceData, std::string(oldBase) + ".idx"), index) || !data)
    return;
  const std::string staged = run.staging + "/" + newBase;
  platform::OpenFile(staged + ".dat", O_WRONLY | O_CREAT, 0600);
  platform::OpenFile(staged + ".idx", O_WRONLY | O_CREAT, 0600);
  const bool scramble = run.control.encryptPasswords;
  std::vector<unsigned char> record(static_cast<size_t>(oldSize));
  std::set<std::string> keys;  // of the records converted, as KeyText gives them
  int count = 0;
  for (size_t at = 0; at + old::kIndexEntrySize <= index.size(); at += old::kIndexEntrySize) {
    const auto* entry = reinterpret_cast<const unsigned char*>(index.data() + at);
    if (!userdb::ReadExact(data.get(), record.data(), record.size(), old::Number(entry, old::kIndexKeyWidth))) break;
    R r{};
    FieldSetter<R> set(r);
    if (!build(record.data(), r, set)) continue;
    if (!set.fault().empty()) {
      // A key that did not fit is none: the record is named by its old key.
      const std::string named = records::KeyOf(r)[0] != '\0'
                                    ? userdb::RecordName(r)
                                    : "the record " + old::Text(entry, 0, old::kIndexKeyWidth) + " of " + oldBase;
      run.errors += "Error: " + named + " was not converted: " + set.fault() + "\n";
      continue;
    }
    // Judged as every door's save judges a new record: its key (one word,
    // no path, an alias or a domain name where the kind has such a key),
    // the rules of its fields (a mailbox folder in the mail store, a file
    // in one role only, no password file ...), one record per key, and the
    // domain it adds. A record the older installation kept without a key
    // (a route without a target) is written as it was, the form of a
    // record without a key that no lookup or listing reaches.
    const bool keyed = records::KeyOf(r)[0] != '\0';
    std::string why = keyed ? userdb::NewRecordFault(r, run.scene) : userdb::FieldFault(r, run.scene);
    if (why.empty() && keyed && !keys.insert(KeyText(r)).second) why = "a record of its key was converted already";
    const char* domain = records::DomainOf(r);
    if (why.empty() && domain != nullptr && domain[0] != '\0')
      if (std::string fault = NewDomainFault(run, domain); !fault.empty()) why = "its domain: " + fault;
    if (!why.empty()) {
      run.errors += "Error: " + userdb::RecordName(r) + " was not converted: " + why + "\n";
      continue;
    }
    const std::string key = records::KeyOf(r);
    if (scramble) {
      R probe = r;
      if (!userdb::ScrambleForStore(probe)) {
        run.errors += std::string("Error: the password of ") + key + " in " + newBase +
                      " is too long to be stored; not converted\n";
        continue;
      }
    }
    // Its domain only now, once nothing refuses the record: a record not
    // converted leaves no domain behind (nor one cut to another name).
    if (domain != nullptr && domain[0] != '\0') EnsureDomain(run, domain);
    r.Id = run.nextId;
    // The files it names as the new database stores them: relative to its folder.
    StoreRecordPaths(r, run.request.destData);
    if (userdb::FileAppend(r, staged, scramble, userdb::kInstallerInsert) < 0) {
      run.errors += std::string("Error: ") + newBase + " could not be written; the table was not converted\n";
      return;
    }
    userdb::AddRecordFiles(run.scene, r);
    ++run.nextId;
    ++count;
  }
  if (InstallTable(run, staged, newBase)) run.counts[counter] = count;
}


// The included-file path of a record field.
std::string Included(const Run& run, const std::string& oldPath) {
  return CopyIncludedFile(run.request.destRoot, run.request.sourceRoot, oldPath, run.request.includeFiles);
}

}  // namespace

void ConvertUsers(Run& run) {
  namespace u = old::user;
  ConvertTable<USERSTRUCT>(run, kUsers, u::kBase, u::kSize, [&](const unsigned char* o, USERSTRUCT& r, FieldSetter<USERSTRUCT>& set) {
    const std::string alias = u::kAlias.of(o), domain = u::kDomain.of(o);
    if (alias.empty() || domain.empty()) return false;
    set(r.Alias, alias);
    set(r.Domain, domain);
    set(r.Password, u::kPassword.of(o));
    set(r.Name, u::kName.of(o));
    set(r.Mailbox, u::kMailbox.of(o));
    set(r.Account, alias);
    set(r.MailAccount, u::kMailAccounts.of(o));
    r.Flags = u::kFlags.of(o);
    set(r.CopyIn, u::kCopyIn.of(o));
    set(r.CopyOut, u::kCopyOut.of(o));
    set(r.Responder, u::kResponder.of(o));
    set(r.AddToList, u::kAddToList.of(o));
    r.DeleteOlder = 60;
    r.ForwardOlder = 30;
    r.Limit = 1024;
    return true;
  });
}

void ConvertLists(Run& run) {
  namespace l = old::list;
  ConvertTable<LISTSTRUCT>(run, kLists, l::kBase, l::kSize, [&](const unsigned char* o, LISTSTRUCT& r, FieldSetter<LISTSTRUCT>& set) {
    const std::string domain = l::kDomain.of(o);
    if (domain.empty()) return false;
    set(r.Alias, l::kAlias.of(o));
    set(r.Domain, domain);
    set(r.Name, l::kName.of(o));
    const std::string members = Included(run, l::kMemberFile.of(o));
    set(r.MemberFile, members);
    const size_t slash = members.rfind('/'), dot = members.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      set(r.IndexFile, members.substr(0, dot) + ".MID");
    set(r.OwnerAlias, l::kOwnerAlias.of(o));
    set(r.OwnerDomain, l::kOwnerDomain.of(o));
    r.Flags = (l::kFlags.of(o) & l::kFlagToAll) ? ListFlagToAll : 0;
    r.OwnerPerm = 0x1F;
    set(r.Responder, l::kResponder.of(o));
    set(r.LogFile, Included(run, l::kLogFile.of(o)));
    r.MaxSize = 1024;
    r.MaxRecip = 100;
    return true;
  });
}

void ConvertResponders(Run& run) {
  namespace a = old::responder;
  ConvertTable<AUTOSTRUCT>(run, kResponders, a::kBase, a::kSize, [&](const unsigned char* o, AUTOSTRUCT& r, FieldSetter<AUTOSTRUCT>& set) {
    set(r.Name, a::kName.of(o));
    set(r.FileName, Included(run, a::kTextFile.of(o)));
    r.Flags = a::kFlags.of(o) | AutoFlagGlobal;
    set(r.LogFile, Included(run, a::kLogFile.of(o)));
    set(r.Mask, a::kMask.of(o));
    return true;
  });
}

void ConvertExecutables(Run& run) {
  namespace x = old::command;
  ConvertTable<EXECSTRUCT>(run, kExecutables, x::kBase, x::kSize, [&](const unsigned char* o, EXECSTRUCT& r, FieldSetter<EXECSTRUCT>& set) {
    const std::string domain = x::kDomain.of(o);
    if (domain.empty()) return false;
    set(r.Alias, x::kAlias.of(o));
    set(r.Domain, domain);
    set(r.Name, x::kName.of(o));
    set(r.Application, Included(run, x::kApplication.of(o)));
    set(r.Arguments, x::kArguments.of(o));
    set(r.Keywords, x::kKeywords.of(o));
    r.Flags = x::kFlags.of(o);
    return true;
  });
}

void ConvertAccounts(Run& run) {
  namespace p = old::account;
  ConvertTable<ACCOUNTSTRUCT>(run, kAccounts, p::kBase, p::kSize, [&](const unsigned char* o, ACCOUNTSTRUCT& r, FieldSetter<ACCOUNTSTRUCT>& set) {
    set(r.Name, p::kName.of(o));
    set(r.Host, p::kHost.of(o));
    set(r.RasProfile, p::kRasProfile.of(o));
    // "login;dial-up login" and "password;dial-up password".
    auto split = [&](const std::string& both, auto& first, auto& second) {
      size_t semi = both.find(';');
      set(first, both.substr(0, semi));
      if (semi != std::string::npos) set(second, both.substr(semi + 1));
    };
    split(p::kLogin.of(o), r.Login, r.RasLogin);
    split(p::kPassword.of(o), r.Password, r.RasPassword);
    const int32_t flags = p::kFlags.of(o);
    r.Flags = flags | AccountFlagDelete | AccountFlagGlobal;
    std::string schedule;
    const int32_t minutes = p::kInterval.of(o) / 60;
    // An interval under a minute (or none) names no periodic collection.
    if (!(flags & p::kFlagNoPeriodic) && minutes > 0) schedule = dbfiles::ScheduleText(1, minutes, ScheduleAllDays);
    if (flags & p::kFlagAtStartUp) schedule += (schedule.empty() ? "" : ";") + dbfiles::ScheduleText(0, 0, ScheduleAllDays);
    set(r.Schedule, schedule);
    return true;
  });
}

void ConvertRoutes(Run& run) {
  namespace s = old::route;
  ConvertTable<ROUTESTRUCT>(run, kRoutes, s::kBase, s::kSize, [&](const unsigned char* o, ROUTESTRUCT& r, FieldSetter<ROUTESTRUCT>& set) {
    const std::string recipients = s::kRecipients.of(o);
    std::string filter;
    if (!recipients.empty()) {
      filter = "OR ";
      bool first = true;
      size_t start = 0;
      while (start <= recipients.size()) {
        size_t semi = recipients.find(';', start);
        std::string one = recipients.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!one.empty()) {
          filter += (first ? "" : ";AND ") + std::string("Recip:=") + one;
          first = false;
        }
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
    }
    set(r.Filter, filter);
    const std::string target = s::kTarget.of(o);
    if (!target.empty()) {
      set(r.Destination, target);
      set(r.Name, "Route to " + target);
    }
    const int32_t type = s::kType.of(o);
    if (type == s::kTypeDomainAsHost) {
      r.Type = 1;
      r.Flags = RouteFlagDomainAsHost;
    } else {
      r.Type = type;
    }
    set(r.Schedule, dbfiles::ScheduleText(0, 0, ScheduleAllDays));
    return true;
  });
}

}  // namespace convert
