#include "maintenance/convert/convert.h"

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>

#include "common/schedule.h"
#include "common/settings.h"
#include "maintenance/convert/convert_internal.h"
#include "maintenance/dbfiles/replacement.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "userdb/flatfile_index.h"
#include "userdb/flatfile_io.h"
#include "userdb/flatfile_store.h"
#include "userdb/save_scene.h"

namespace convert {

namespace {

const char kNotInstalledText[] = "Error: The service is not installed\n";
constexpr uint32_t kSmtpFlagScheduleAtStartUp = 0x4;
constexpr uint32_t kControlFlagInfoAdmin = 0x800;
constexpr uint32_t kControlFlagForwardUnknown = 0x1000;

// The private folder the new tables are written in, removed at the end.
class Staging {
 public:
  explicit Staging(const std::string& destData) {
    std::string pattern = destData + "/.tvconvert.XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Staging() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The domains of the settings, last to first.
void ConvertDomains(Run& run) {
  const std::string live = run.request.destData + "/tvrdom";
  run.domainTable = live;
  if (!ConfirmOverwrite(run, "tvrdom", "")) return;
  run.domainTable = run.staging + "/tvrdom";
  const std::string& list = run.control.domain;
  size_t end = list.size();
  for (;;) {
    size_t semi = end == 0 ? std::string::npos : list.rfind(';', end - 1);
    size_t start = semi == std::string::npos ? 0 : semi + 1;
    EnsureDomain(run, list.substr(start, end - start));
    if (semi == std::string::npos) break;
    end = semi;
  }
  // In place at once: the later tables add their domains to the live table.
  dbfiles::ReplacementFile idx, dat;
  idx.Adopt(run.domainTable + ".idx", live + ".idx");
  dat.Adopt(run.domainTable + ".dat", live + ".dat");
  // Both exist even without a domain: an empty table replaces the old one.
  platform::OpenFile(run.domainTable + ".idx", O_WRONLY | O_CREAT, 0600);
  platform::OpenFile(run.domainTable + ".dat", O_WRONLY | O_CREAT, 0600);
  userdb::LockedFile lock;
  std::string err;
  if (!lock.Open(live + ".dat", O_RDWR | O_CREAT, userdb::LockedFile::Lock::Exclusive) ||
      !dbfiles::ReplaceTable(&idx, &dat, err)) {
    run.errors += "Error: the domains were not converted: " + (err.empty() ? "cannot lock " + live + ".dat" : err) + "\n";
    run.counts[kDomains] = 0;
  }
  run.domainTable = live;
}


bool ConvertSmtpSchedule(Run& run) {
  const auto lm = platform::Hive::LocalMachine;
  if (!platform::RegKeyExists(lm, kSmtpParametersKey)) return false;
  std::string list;
  if (run.smtpFlags & kSmtpFlagScheduleAtStartUp) list = dbfiles::ScheduleText(0, 0, 0);
  uint32_t timer = 0;
  // Without a timer (or one under a minute) there is no periodic entry: an
  // interval of 0 minutes names no schedule.
  if (platform::RegReadDword(lm, kSmtpParametersKey, "SMTPTimer", timer) && timer >= 60)
    list += (list.empty() ? "" : ";") + dbfiles::ScheduleText(1, static_cast<int32_t>(timer / 60), ScheduleAllDays);
  if (!platform::RegWriteString(lm, kSmtpParametersKey, "SMTPSchedule", list))
    run.errors += "Error: the SMTP schedule could not be written\n";
  return true;
}

}  // namespace

std::string OverwriteQuestion(const std::string& newBase) {
  return "Found Tavrin 3.x files \n" + newBase + ".\n Do you want to overwrite the file(s)? ";
}

bool ConfirmOverwrite(const Run& run, const std::string& newBase, const std::string& oldBase) {
  if (!oldBase.empty() && platform::ListDir(run.request.sourceData, oldBase + ".*").empty()) return false;
  if (platform::ListDir(run.request.destData, newBase + ".*").empty()) return true;
  if (!run.request.messages) return true;
  return run.request.askYesNo && run.request.askYesNo(OverwriteQuestion(newBase));
}

namespace {

bool DomainHeld(const Run& run, const std::string& name) {
  return userdb::IndexFind(name, run.domainTable + ".idx", 0) >= 0;
}

// The record of a domain the run adds, and why it may not be added ("" when
// it may): judged whole, as the user database judges a new record.
std::string NewDomain(const Run& run, const std::string& name, DOMAINSTRUCT& d) {
  d = dbfiles::DomainTemplate(run.control, name);
  if (run.control.flags & kControlFlagForwardUnknown) d.Flags |= DomainFlagForwardUnknown;
  if (run.control.flags & kControlFlagInfoAdmin) d.Flags |= DomainFlagInfoAdmin;
  SetWholeField(d.ForwardUnknown, run.smtpForwardUnknown);  // read at most 259 characters wide
  return userdb::NewRecordFault(d, run.scene);
}

}  // namespace

std::string NewDomainFault(const Run& run, const std::string& name) {
  DOMAINSTRUCT d;
  return DomainHeld(run, name) ? std::string() : NewDomain(run, name, d);
}

bool EnsureDomain(Run& run, const std::string& name) {
  // An empty entry of the settings' list names no domain.
  if (name.empty() || DomainHeld(run, name)) return false;
  DOMAINSTRUCT d;
  if (std::string why = NewDomain(run, name, d); !why.empty()) {
    run.errors += "Error: the domain " + name + " was not converted: " + why + "\n";
    return false;
  }
  d.Id = run.nextId;
  if (userdb::FileAppend(d, run.domainTable, false, userdb::kInstallerInsert) < 0) {
    run.errors += "Error: the domain " + name + " could not be written\n";
    return false;
  }
  ++run.nextId;
  ++run.counts[kDomains];
  run.scene.domains.push_back(name);
  return true;
}

int ConvertMain(const ConvertRequest& request, std::string& result) {
  Run run;
  run.request = request;
  run.control = dbfiles::ReadControlValues();
  const auto lm = platform::Hive::LocalMachine;
  if (!run.control.installed || !platform::RegKeyExists(lm, kSmtpParametersKey)) {
    result = kNotInstalledText;
    return kNotInstalled;
  }
  if (!platform::RegReadDword(lm, kSmtpParametersKey, "Flags", run.smtpFlags)) run.smtpFlags = 0;
  if (!platform::RegReadString(lm, kSmtpParametersKey, "ForwardUnknown", 260, run.smtpForwardUnknown))
    run.smtpForwardUnknown.clear();

  Staging staging(request.destData);
  run.staging = staging.path();
  if (run.staging.empty()) {
    result = "Error: cannot write into " + request.destData + "\n";
    return kConvertedWithErrors;
  }
  // Each record is judged as the user database judges every door's save:
  // a file a record names lies in the destination's configuration folder,
  // where the services read it, or the record is not converted and the
  // result says why - a record naming a file elsewhere (the older
  // installation's, or any file of the machine) is one no service could
  // use, and a file the control port refuses to anyone.
  run.scene = userdb::EmptyFolderScene(request.destData);
  ConvertDomains(run);
  ConvertUsers(run);
  ConvertLists(run);
  ConvertResponders(run);
  ConvertExecutables(run);
  ConvertAccounts(run);
  ConvertRoutes(run);
  if (!ConvertSmtpSchedule(run)) {
    result = kNotInstalledText;
    return kNotInstalled;
  }
  char summary[400];
  std::snprintf(summary, sizeof summary,
                "Results:\nLocal domains: %d\nUsers: %d\nLists: %d\nAutoresponders: %d\nExecutables: %d\nAccounts: "
                "%d\nRoutes: %d\n\n",
                run.counts[kDomains], run.counts[kUsers], run.counts[kLists], run.counts[kResponders],
                run.counts[kExecutables], run.counts[kAccounts], run.counts[kRoutes]);
  result += summary;
  if (!run.errors.empty()) result += run.errors + "\n";
  return run.errors.empty() ? kConverted : kConvertedWithErrors;
}

}  // namespace convert
