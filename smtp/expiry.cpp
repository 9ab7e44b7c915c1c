#include "smtp/expiry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/mailbox_names.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/router.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"
#include "userdb/tvr_db.h"

namespace {

constexpr int64_t kDaySeconds = 86400;


void Log(const std::string& text) {
  WriteLogLine(3, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// A local calendar date on the linear seconds scale; only differences count.
int64_t DaySeconds(int64_t t) {
  platform::LocalTime lt = platform::ToLocalTime(t);
  return DateToSeconds(lt.year - 1980, lt.month, lt.day, 0, 0, 0);
}

// The day the message file `name` came into its folder (smtp/expiry.h): its
// name's, else (a file named by hand) its modification time's. False when
// the file is gone.
bool FileDay(const std::string& path, const std::string& name, int64_t now, int64_t& day) {
  uint32_t word = 0;
  int64_t named = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const bool byName = mailbox_names::MessageWord(name.c_str(), word) && mailbox_names::TimeOfName(word, now, named);
  day = DaySeconds(byName ? named : static_cast<int64_t>(st.st_mtime));
  return true;
}

// Waits between two users; a stop ends the wait.
void PauseBetweenUsers() {
  int32_t left = SmtpState().expiry.userPauseMs.load();
  while (left > 0 && !SmtpState().ServiceStopping.load()) {
    int32_t step = left < 100 ? left : 100;
    platform::SleepMs(step);
    left -= step;
  }
}

// Removes every empty directory directly below `dir` except `keep`.
void RemoveEmptyDirectories(const std::string& dir, const char* keep) {
  for (const std::string& name : platform::ListDir(dir, "*", true)) {
    if (name == "." || name == "..") continue;
    if (keep && AsciiEqualNoCase(name, keep)) continue;
    // Only an empty directory goes; a mailbox's record of the names it
    // gave goes with it.
    mailbox_names::RemoveFolderIfEmpty(dir + "/" + name);
  }
}

// A copy of a scrambled message in plain text, so the router (which copies
// message text as it finds it) forwards readable mail. Empty when it cannot
// be made; `name` receives its path.
platform::UniqueFd PlainCopy(int file, std::string& name) {
  std::string dir = GetServerSettings()->TempPath;
  platform::UniqueFd copy(CreateTempFile(dir, name, "tmp"));
  if (!copy) return copy;
  ::lseek(file, 1, SEEK_SET);  // past the marker byte
  char buffer[8192];
  for (;;) {
    int32_t got = 0;
    int32_t written = 0;
    if (!ReadFileScrambled(file, buffer, sizeof buffer, &got, true) ||
        (got > 0 && !WriteFileScrambled(copy.get(), buffer, got, &written, false))) {
      copy.reset();
      ::unlink(name.c_str());
      return copy;
    }
    if (got == 0) break;
  }
  ::lseek(copy.get(), 0, SEEK_SET);
  return copy;
}

// Routes one old message to the user's ForwardOlderTo and deletes it. A file
// that does not open stays for the next day, and so does one whose plain
// copy cannot be made (the message must not be lost).
void ForwardFile(const USERSTRUCT& user, const std::string& path) {
  platform::UniqueFd file = platform::OpenFile(path, O_RDONLY);
  if (!file) return;
  auto g = GetServerSettings();
  std::string originator = g->AdministratorName + "@" + g->HostName;
  std::string spoolName = path;
  platform::UniqueFd plain;
  std::string copyName;
  if (IsScrambledFile(file.get())) {
    plain = PlainCopy(file.get(), copyName);
    if (!plain) return;
    spoolName = copyName;
  }
  bool dueAtOnce = RouteRecipients({.recipients = user.ForwardOlderTo,
                                    .originator = originator.c_str(),
                                    .spoolName = spoolName.c_str(),
                                    .spoolFile = plain ? plain.get() : file.get(),
                                    .local = true,
                                    .fullProcessing = true,
                                    .ruleFlag = true});
  if (plain) {
    plain.reset();
    ::unlink(copyName.c_str());
  }
  file.reset();
  ::unlink(path.c_str());
  // A remote copy queued in a class that is due at once waits for a pass,
  // as after any other delivery.
  if (dueAtOnce) StartSmtpQueuePass();
}

void InformAdministrator(const USERSTRUCT& user) {
  auto g = GetServerSettings();
  std::string originator = g->AdministratorName + "@" + user.Domain;
  std::string extra = "---------------\r\nThe mailbox of user <" + std::string(user.Alias) + "@" +
                      user.Domain + "> contains messages older than " +
                      std::to_string(user.InfoOlder) + " days\r\n";
  WriteSystemNotice(NoticeMailboxInfo, originator.c_str(), "", &extra, -1);
}

void ExpireUserFiles(const USERSTRUCT& user, const std::string& dir, int64_t now) {
  const int64_t today = DaySeconds(now);
  std::vector<std::string> names = platform::ListDir(dir, "*.i*");
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::string path = dir + "/" + name;
    int64_t day = 0;
    if (!FileDay(path, name, now, day)) continue;
    int64_t age = today - day;
    if ((user.Flags & UserFlagDeleteOlder) && age >= user.DeleteOlder * kDaySeconds) {
      Log("Deleting message file " + name + " from mailbox " + user.Mailbox +
          "; The max. storage time has expired\r\n");
      ::unlink(path.c_str());
    } else if ((user.Flags & UserFlagForwardOlder) && age >= user.ForwardOlder * kDaySeconds) {
      Log("Forwarding message file " + name + " from mailbox " + user.Mailbox + " to " +
          user.ForwardOlderTo + "; The max. storage time has expired\r\n");
      ForwardFile(user, path);
    } else if ((user.Flags & UserFlagInfoOlder) && age >= user.InfoOlder * kDaySeconds && i == 0) {
      InformAdministrator(user);
    }
  }
}

void ExpireUser(const USERSTRUCT& user, int64_t now) {
  // A forward-only user's Mailbox holds an address, not a directory.
  if (user.Flags & UserFlagRemote) return;
  std::string dir;
  if (user.Mailbox[0] == 0 || !MailboxPath(user.Mailbox, dir)) return;
  if (!FileExists(dir)) platform::MakeDirs(dir);
  if (user.Flags & UserFlagImap4) dir = platform::FindNoCase(dir, "inbox");
  if (user.Flags & (UserFlagDeleteOlder | UserFlagForwardOlder | UserFlagInfoOlder))
    ExpireUserFiles(user, dir, now);
}

}  // namespace

bool ExpireMailboxes() {
  std::lock_guard<std::mutex> run(SmtpState().expiry.runMutex);
  const int64_t now = platform::Now();
  std::string mailPath = GetServerSettings()->MailPath;
  std::string forward = platform::FindNoCase(mailPath, "forward");

  RemoveEmptyDirectories(forward, nullptr);
  if (!FileExists(forward)) CreateDirectoryPath(forward);
  RemoveEmptyDirectories(mailPath, "forward");

  USERSTRUCT user{};
  bool more = TVR_DB_GetFirstUser(MailDb(), &user, nullptr);
  while (more && !SmtpState().ServiceStopping.load()) {
    ExpireUser(user, now);
    PauseBetweenUsers();
    more = TVR_DB_GetNextUser(MailDb(), &user);
  }
  return true;
}

bool DailyExpiryTick() {
  int64_t now = platform::Now();
  if (platform::ToLocalTime(now).hour != 3) return false;
  int64_t day = DaySeconds(now);
  {
    SmtpServiceState::Expiry& e = SmtpState().expiry;
    std::lock_guard<std::mutex> lock(e.tickMutex);
    if (e.lastRunDay == day) return false;
    e.lastRunDay = day;
  }
  return ExpireMailboxes();
}

int32_t SetExpiryUserPauseMs(int32_t ms) { return SmtpState().expiry.userPauseMs.exchange(ms); }
