#include "smtp/queue_hand_over.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/eventlog.h"
#include "common/left_files.h"
#include "common/service_skeleton.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/temp_folders.h"
#include "platform/file_holds.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/sender.h"

namespace {

constexpr const char* kAsideExtension = ".hnd";

std::mutex g_hookMutex;
std::function<void()> g_hook;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The part of a file's name before its first dot.
std::string Stem(const std::string& name) { return name.substr(0, name.find('.')); }

void LogQueueLine(int level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// True when an envelope beside a spool of stem `spoolStem` names `aside`.
bool NamedByEnvelope(const std::string& spoolStem, const std::string& aside) {
  for (const std::string& dir : TempFolders()) {
    std::string text;
    PendingEnvelope envelope;
    if (platform::ReadFile(dir + "/" + spoolStem + ".spl.env", text) && ParsePendingEnvelope(text, envelope) &&
        envelope.replaces == aside)
      return true;
  }
  return false;
}

}  // namespace

bool HandOverInPlaceOfQueueFile(QueueFileAtWork* source, int messageFile, const DeferredWrite& owed) {
  if (!source || source->handedOver_) return HandOverDelivery(nullptr, messageFile, owed);
  std::string aside;
  auto moveAside = [&](const std::string& spool, std::string& replaces) {
    const std::string name = Stem(BaseName(source->path_)) + "." + Stem(BaseName(spool)) + kAsideExtension;
    const std::string path = FolderOf(source->path_) + "/" + name;
    if (!platform::RenameNoReplace(source->path_, path)) return false;
    aside = path;
    replaces = name;
    // On disk before the envelope that names it: else a power cut could
    // bring back the queue file beside the pending message.
    platform::SyncPath(FolderOf(path));
    return true;
  };
  platform::UniqueFd hold;
  const bool ok = HandOverDelivery(nullptr, messageFile, owed, moveAside, &hold);
  if (ok) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(g_hookMutex);
      hook = g_hook;
    }
    if (hook) hook();
    ::unlink(aside.c_str());
    source->handedOver_ = true;
  } else if (!aside.empty() && !platform::RenameNoReplace(aside, source->path_)) {
    // The next start puts it back: no envelope names it.
    LogQueueLine(1, "Cannot put back queue file " + source->path_ + "; it is queued again at the next start\r\n");
  }
  // Held until now: the kept-delivery retry takes it up only once the
  // queue file is gone.
  hold.reset();
  return ok;
}

int SettleHandedOverQueueFiles(const std::string& folder) {
  int restored = 0;
  for (const std::string& name : platform::ListDir(folder, std::string("*") + kAsideExtension)) {
    const std::string path = folder + "/" + name;
    const size_t first = name.find('.');
    const size_t last = name.rfind('.');
    if (first == last) continue;  // not a name this module gives
    const std::string spoolStem = name.substr(first + 1, last - first - 1);
    // A hand-over holds its spool from before it moves its file aside until
    // the envelope names it. One at work settles its file itself; under
    // this start's own hold, neither the file aside nor its envelope
    // changes but by this start.
    std::vector<std::unique_ptr<platform::SweepHold>> holds;
    bool atWork = false;
    for (const std::string& dir : TempFolders()) {
      const std::string spool = dir + "/" + spoolStem + ".spl";
      if (::access(spool.c_str(), F_OK) != 0) continue;
      holds.push_back(std::make_unique<platform::SweepHold>(spool));
      atWork = atWork || holds.back()->heldByAnother();
    }
    if (atWork) continue;
    if (NamedByEnvelope(spoolStem, name)) {
      RemoveLeftFile(kSmtpSkeleton, folder, name, "a queue file whose message a pending delivery holds");
      continue;
    }
    if (!RequeueHeldFile(path, false, folder + "/" + name.substr(0, first) + ".ou$").empty()) {
      ++restored;
      LogQueueLine(3, "Queue file " + name + " was not handed over; queued again\r\n");
    }
  }
  return restored;
}

void SetQueueHandOverHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}
