#include "smtp/expiry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/clock_floor.h"
#include "common/eventlog.h"
#include "common/mailbox_names.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/hand_on.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "mailproc/recipient_codec.h"
#include "mailproc/record_addresses.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/router.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"
#include "userdb/tvr_db.h"

namespace {

void Log(const std::string& text) {
  WriteLogLine(3, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// The local calendar date of `t` as a count of days (since 1970-01-01).
int64_t LocalDay(int64_t t) {
  const platform::LocalTime lt = platform::ToLocalTime(t);
  platform::LocalTime date;
  date.year = lt.year;
  date.month = lt.month;
  date.day = lt.day;
  const int64_t midnight = platform::FromUtcTime(date);
  return (midnight >= 0 ? midnight : midnight - 86399) / 86400;
}

// The most of what lies ahead one night's log line names by itself; the
// rest it counts.
constexpr size_t kAheadNamed = 50;

// What one night's run knows of its clock.
struct Night {
  int64_t now = 0;
  bool judges = true;  // false: the clock stands before any true time; nothing is aged
  // What the store holds stamped ahead of the clock (by a clock that ran
  // ahead, or this one before it was set back): passed over, and named
  // together once the night is done.
  std::vector<std::pair<std::string, int64_t>> ahead;
  size_t aheadCount = 0;
};

// A status-change time past the clock as it stands now (mail comes while
// the run goes on) by more than a step of a time service: the store holds
// what a later clock stamped.
bool Ahead(int64_t stamped) { return stamped > platform::Now() + kClockStepSeconds; }

// Passes over `path` when it is stamped ahead of the clock (noted for the
// night's line). True when it was.
bool PassedOverAhead(Night& night, const std::string& path, int64_t stamped) {
  if (!Ahead(stamped)) return false;
  if (night.ahead.size() < kAheadNamed) night.ahead.emplace_back(path, stamped);
  ++night.aheadCount;
  return true;
}

bool StampedAhead(Night& night, const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && PassedOverAhead(night, path, static_cast<int64_t>(st.st_ctime));
}

// One line a night for everything stamped ahead of its clock.
void TellWhatLiesAhead(const Night& night) {
  if (night.aheadCount == 0) return;
  std::string named;
  for (const auto& [path, stamped] : night.ahead)
    named += (named.empty() ? "" : ", ") + path + " (" + LogTimeText(stamped) + ")";
  if (night.aheadCount > night.ahead.size())
    named += " and " + std::to_string(night.aheadCount - night.ahead.size()) + " more";
  Log("Storage times are not applied tonight to what was stamped after the clock, which stands at " +
      LogTimeText(platform::Now()) + ": " + named + "; it is kept, and the rest is aged\r\n");
}

// The user's mailbox directory and the folder of it that the storage
// times apply to (an IMAP4 user's inbox); false for a user without one (a
// forward-only user's Mailbox holds an address; a name that would leave
// MailPath).
bool UserFolders(const USERSTRUCT& user, std::string& mailbox, std::string& folder) {
  if (user.Flags & UserFlagRemote) return false;
  if (user.Mailbox[0] == 0 || !MailboxPath(user.Mailbox, mailbox)) return false;
  folder = (user.Flags & UserFlagImap4) ? platform::FindNoCase(mailbox, "inbox") : mailbox;
  return true;
}

// Judges the night's clock before anything is aged: one before any true
// clock judges nothing. What the store holds stamped ahead of the clock -
// a folder's change, its record of names, the queue folder (a folder's
// change time follows every message that came, went or changed its name
// there, and no client sets it) - is named in the night's line; the
// messages are judged each by its own times.
void JudgeTheClock(Night& night, const std::string& forward) {
  if (!MayBeTrueTime(night.now)) {
    night.judges = false;
    Log("Storage times are not applied tonight: the clock stands at " + LogTimeText(night.now) +
        ", before any time a true clock shows; no message is deleted or forwarded\r\n");
    return;
  }
  StampedAhead(night, forward);
  USERSTRUCT user{};
  bool more = TVR_DB_GetFirstUser(MailDb(), &user, nullptr);
  while (more && !SmtpState().ServiceStopping.load()) {
    std::string mailbox, dir;
    if (UserFolders(user, mailbox, dir))
      for (const std::string& path : {dir, dir + "/" + mailbox_names::kRecordFileName}) StampedAhead(night, path);
    more = TVR_DB_GetNextUser(MailDb(), &user);
  }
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

// The copy of a message that is forwarded: in plain text, as the router
// copies message text as it finds it and a scrambled file would go out
// unreadable; and marked as mail the server sent on its own account
// (mailproc/auto_submitted.h), so that no responder where it arrives
// answers the administrator for old mail. Empty when it cannot be made;
// `name` receives its path.
platform::UniqueFd ForwardCopy(int file, std::string& name) {
  std::string dir = GetServerSettings()->TempPath;
  platform::UniqueFd copy(CreateTempFile(dir, name, "tmp"));
  if (!copy) return copy;
  const bool scrambled = IsScrambledFile(file);
  ::lseek(file, scrambled ? 1 : 0, SEEK_SET);  // past the marker byte
  char buffer[8192];
  bool copied = true;
  for (int32_t got = 1; copied && got > 0;) {
    int32_t written = 0;
    copied = ReadFileScrambled(file, buffer, sizeof buffer, &got, scrambled) &&
             (got == 0 || WriteFileScrambled(copy.get(), buffer, got, &written, false));
  }
  if (!copied || !MarkMessageFile(copy.get(), AutoSubmitted::Generated)) {
    copy.reset();
    ::unlink(name.c_str());
    return copy;
  }
  ::lseek(copy.get(), 0, SEEK_SET);
  return copy;
}

// Routes one old message to `to` (the user's ForwardOlderTo); the file goes
// once that is settled (mailproc/hand_on.h): every copy stored, kept for a
// later attempt or returned. A file that does not open stays for the next
// night, and so does one whose copy cannot be made, or whose forward
// gave up a copy it could neither store nor keep (a full disk): the
// message must not be lost. Settled when the file went.
HandOn ForwardFile(const Recipients& to, const std::string& path) {
  platform::UniqueFd file = platform::OpenFile(path, O_RDONLY);
  if (!file) return HandOn::Unsettled;
  auto g = GetServerSettings();
  std::string originator = g->AdministratorName + "@" + g->HostName;
  std::string copyName;
  platform::UniqueFd copy = ForwardCopy(file.get(), copyName);
  if (!copy) return HandOn::Unsettled;
  bool dueAtOnce = false;
  const HandOn forwarded = RouteHandingOn({.recipients = to,
                                           .originator = originator.c_str(),
                                           .spoolName = copyName.c_str(),
                                           .spoolFile = copy.get(),
                                           .local = true,
                                           .fullProcessing = true,
                                           .ruleFlag = true,
                                           .origin = MailOrigin::Forward},
                                          &dueAtOnce);
  copy.reset();
  ::unlink(copyName.c_str());
  file.reset();
  // A remote copy queued in a class that is due at once waits for a pass,
  // as after any other delivery.
  if (dueAtOnce) StartSmtpQueuePass();
  return RemoveHandedOnSource(path, forwarded) ? HandOn::Settled : HandOn::Unsettled;
}

void InformAdministrator(const USERSTRUCT& user) {
  auto g = GetServerSettings();
  std::string originator = g->AdministratorName + "@" + user.Domain;
  std::string extra = "---------------\r\nThe mailbox of user <" + std::string(user.Alias) + "@" +
                      user.Domain + "> contains messages older than " +
                      std::to_string(user.InfoOlder) + " days\r\n";
  WriteSystemNotice(NoticeMailboxInfo, originator.c_str(), "", &extra, -1);
}

void ExpireUserFiles(const USERSTRUCT& user, const std::string& dir, Night& night) {
  std::vector<std::string> names = platform::ListDir(dir, "*.i*");
  // The record is read back from the store: a ForwardOlderTo that is no
  // plain address (logged once) forwards nothing, and the old mail stays.
  const bool forwards = (user.Flags & UserFlagForwardOlder) != 0;
  bool forwardPassedOver = false;
  Recipients forwardTo;
  if (forwards && !names.empty() && user.ForwardOlderTo[0] != '\0') {
    forwardTo = StoredAddresses(user.ForwardOlderTo, AddressShape::One, UserNamed(user), "ForwardOlderTo", "s");
    forwardPassedOver = forwardTo.empty();
  }
  for (size_t i = 0; i < names.size() && night.judges; ++i) {
    const std::string& name = names[i];
    std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    const int64_t changed = static_cast<int64_t>(st.st_ctime);
    // Stamped by a later clock: no true age can be told; the rest is.
    if (PassedOverAhead(night, path, changed)) continue;
    int64_t arrived = 0;
    if (!LatestArrival(name, changed, static_cast<int64_t>(st.st_mtime), night.now, arrived)) {
      // Every time it has was given by a clock that was not true: its age
      // counts from tonight, the first true clock it meets. A change of
      // its mode stamps the file (its name and dates stay).
      if (::chmod(path.c_str(), st.st_mode & 07777) == 0)
        Log("Message file " + name + " of mailbox " + user.Mailbox +
            " has no time a true clock gave; it is kept and aged from now on\r\n");
      continue;
    }
    const int64_t age = AgeInDays(arrived, night.now);
    if ((user.Flags & UserFlagDeleteOlder) && age >= user.DeleteOlder) {
      // Said once it happened; a file the user took meanwhile needs no
      // word, a file that stays is named as staying.
      if (::unlink(path.c_str()) == 0)
        Log("Deleting message file " + name + " from mailbox " + user.Mailbox +
            "; The max. storage time has expired\r\n");
      else if (errno != ENOENT)
        Log("Cannot delete message file " + name + " from mailbox " + user.Mailbox + " (" +
            std::strerror(errno) + "); it stays in the mailbox and is deleted another night\r\n");
    } else if (forwards && age >= user.ForwardOlder) {
      if (forwardPassedOver) continue;
      // Said once it happened: a forward that could not be made now leaves
      // the message for the next night.
      const std::string to = EncodeRecipients(forwardTo);
      if (ForwardFile(forwardTo, path) == HandOn::Settled)
        Log("Forwarding message file " + name + " from mailbox " + user.Mailbox + " to " + to +
            "; The max. storage time has expired\r\n");
      else
        Log("Cannot forward message file " + name + " from mailbox " + user.Mailbox + " to " + to +
            " now; it stays in the mailbox and is forwarded another night\r\n");
    } else if ((user.Flags & UserFlagInfoOlder) && age >= user.InfoOlder && i == 0) {
      InformAdministrator(user);
    }
  }
}

void ExpireUser(const USERSTRUCT& user, Night& night) {
  std::string mailbox, dir;
  if (!UserFolders(user, mailbox, dir)) return;
  if (!FileExists(mailbox)) platform::MakeDirs(mailbox);
  if (night.judges && (user.Flags & (UserFlagDeleteOlder | UserFlagForwardOlder | UserFlagInfoOlder)))
    ExpireUserFiles(user, dir, night);
}

}  // namespace

bool ExpireMailboxes() {
  std::lock_guard<std::mutex> run(SmtpState().expiry.runMutex);
  Night night;
  night.now = platform::Now();
  std::string mailPath = GetServerSettings()->MailPath;
  std::string forward = platform::FindNoCase(mailPath, "forward");

  RemoveEmptyDirectories(forward, nullptr);
  if (!FileExists(forward)) CreateDirectoryPath(forward);
  RemoveEmptyDirectories(mailPath, "forward");
  JudgeTheClock(night, forward);

  USERSTRUCT user{};
  bool more = TVR_DB_GetFirstUser(MailDb(), &user, nullptr);
  while (more && !SmtpState().ServiceStopping.load()) {
    ExpireUser(user, night);
    PauseBetweenUsers();
    more = TVR_DB_GetNextUser(MailDb(), &user);
  }
  TellWhatLiesAhead(night);
  return true;
}

int64_t AgeInDays(int64_t arrived, int64_t now) { return LocalDay(now) - LocalDay(arrived); }

bool LatestArrival(const std::string& name, int64_t changed, int64_t modified, int64_t now, int64_t& arrived) {
  bool known = false;
  auto take = [&](int64_t t) {
    if (!MayBeTrueTime(t)) return;
    arrived = known ? std::max(arrived, t) : t;
    known = true;
  };
  take(changed);
  uint32_t word = 0;
  int64_t named = 0;
  if (!mailbox_names::MessageWord(name.c_str(), word) || !mailbox_names::IsNameWord(word)) {
    take(modified);  // a file named by hand: its name is no time
  } else if (mailbox_names::TimeOfName(word, now, changed, named)) {
    take(named);
  }
  return known;
}

bool DailyExpiryTick() {
  int64_t now = platform::Now();
  if (platform::ToLocalTime(now).hour != 3) return false;
  int64_t day = LocalDay(now);
  {
    SmtpServiceState::Expiry& e = SmtpState().expiry;
    std::lock_guard<std::mutex> lock(e.tickMutex);
    if (e.lastRunDay == day) return false;
    e.lastRunDay = day;
  }
  return ExpireMailboxes();
}

int32_t SetExpiryUserPauseMs(int32_t ms) { return SmtpState().expiry.userPauseMs.exchange(ms); }
