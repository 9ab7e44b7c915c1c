// New messages in a folder: COPY and APPEND.
#include <sys/stat.h>

#include "common/msgfiles.h"
#include "imapstore/folder_store.h"

NewFileResult ImapSaveMessage(const std::string& folderPath, int32_t flags, int64_t time,
                              const std::function<bool(int fd)>& write, std::string* path, NameWait wait,
                              name_turns::Ticket* ticket) {
  const int32_t mask = flags & ImapMessageFlags;
  const std::string extension = mask == 0 ? "in" : "i" + std::to_string(mask);
  return WriteNewMessageFile(
      folderPath, "", extension, false,
      [&](int fd, const std::string&, std::string&) {
        if (!write(fd)) return false;
        if (time <= 0) return true;
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        return futimens(fd, times) == 0;
      },
      path, wait, ticket);
}
