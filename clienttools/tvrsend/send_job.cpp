/*
 * Small helpers that fill a send job's length-limited fields and write its temporary files.
 */
#include "clienttools/tvrsend/send_job.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/files.h"

namespace tvrsend {

void SetLimited(std::string& field, std::string_view value, size_t limit) {
  field.assign(value.substr(0, limit));
}

void AppendWord(std::string& list, std::string_view word, size_t limit) {
  if (word.empty()) return;
  if (!list.empty()) list += ' ';
  list.append(word);
  // With limit 5, "ab" plus "cdef" gives "ab cd".
  if (list.size() > limit) list.resize(limit);
}

std::string SystemTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Returns the new file's path, or an empty string after removing a partly written file; a failed
// close counts as a failed write.
std::string WriteTempFile(const std::string& folder, std::string_view data) {
  std::string path;
  platform::UniqueFd fd = platform::CreateUniqueFile(folder, "TVR", path);
  if (!fd) return {};
  if (!platform::WriteAll(fd.get(), data) || !fd.Close()) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace tvrsend
