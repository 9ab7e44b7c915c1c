// New messages in a folder: COPY and APPEND.
#include <sys/stat.h>

#include "common/msgfiles.h"
#include "imapstore/folder_store.h"

namespace {

// The extension that carries a new message's flags.
std::string ExtensionOf(int32_t flags) {
  const int32_t mask = flags & ImapMessageFlags;
  return mask == 0 ? "in" : "i" + std::to_string(mask);
}

// The file's time, the message's INTERNALDATE (none when `time` is not
// above 0: the time it is written).
bool SetTime(int fd, int64_t time) {
  if (time <= 0) return true;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return futimens(fd, times) == 0;
}

}  // namespace

NewFileResult ImapSaveMessage(const std::string& folderPath, int32_t flags, int64_t time,
                              const std::function<bool(int fd)>& write, std::string* path, NameWait wait,
                              name_turns::Ticket* ticket, const PlacedInFolder& placed) {
  return WriteNewMessageFile(
      folderPath, "", ExtensionOf(flags), false,
      [&](int fd, const std::string&, std::string&) { return write(fd) && SetTime(fd, time); }, path, wait,
      ticket, placed);
}

NewFileResult ImapSaveMessages(const std::string& folderPath, const std::vector<NewMessage>& messages,
                               const std::function<bool(size_t index, int fd)>& write,
                               std::vector<std::string>& paths, name_turns::Ticket& ticket) {
  std::vector<std::string> extensions;
  extensions.reserve(messages.size());
  for (const NewMessage& m : messages) extensions.push_back(ExtensionOf(m.flags));
  return WriteNewMailboxFiles(
      folderPath, extensions, [&](size_t i, int fd) { return write(i, fd) && SetTime(fd, messages[i].time); },
      paths, ticket);
}
