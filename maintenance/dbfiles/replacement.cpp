/*
 * Replaces files by writing a temporary one and renaming it over the final name. A ReplacementFile
 * is filled through Create and Append, or takes over a finished file through Adopt; Finish must
 * succeed before Install, and a temporary file never installed is removed on destruction.
 * ReplaceTable runs these steps for an index and data pair and undoes the index if the data file
 * cannot follow.
 */
#include "maintenance/dbfiles/replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dbfiles {

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Reads errno, so it must run before another call can change it.
std::string Failure(const char* step, const std::string& path) {
  return std::string(step) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Create(const std::string& tempPath, const std::string& finalPath) {
  Discard();
  temp_ = tempPath;
  final_ = finalPath;
  installed_ = false;
  fd_ = platform::OpenFile(tempPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
  return static_cast<bool>(fd_);
}

// Leaves fd_ empty: Append then fails, and Finish syncs the file by its path.
void ReplacementFile::Adopt(const std::string& tempPath, const std::string& finalPath) {
  Discard();
  temp_ = tempPath;
  final_ = finalPath;
  installed_ = false;
}

bool ReplacementFile::Append(const void* data, size_t size) { return fd_ && platform::WriteAll(fd_.get(), data, size); }

bool ReplacementFile::Finish() {
  if (fd_) return platform::SyncFile(fd_.get()) && fd_.Close();
  return platform::SyncPath(temp_);
}

bool ReplacementFile::Install() {
  if (!platform::RenameFile(temp_, final_)) return false;
  installed_ = true;
  return true;
}

void ReplacementFile::Discard() {
  fd_.reset();
  // After Install the temporary name is no longer ours, so it is left alone.
  if (!temp_.empty() && !installed_) ::unlink(temp_.c_str());
  temp_.clear();
  final_.clear();
}

bool ReplaceTable(ReplacementFile* index, ReplacementFile* data, std::string& err) {
  if (!index && !data) return true;
  // Both files reach the disk before either rename, so a failure here leaves the old table whole.
  for (ReplacementFile* f : {index, data}) {
    if (f && !f->Finish()) {
      err = Failure("cannot write", f->tempPath());
      return false;
    }
  }
  // The old index, to put back should the data file stay the old one.
  std::string oldIndex;
  bool hadIndex = false;
  if (index && data) {
    hadIndex = platform::ReadFile(index->finalPath(), oldIndex);
    // A missing index is normal for a new table; any other read failure stops here, as the old
    // index could not be put back.
    if (!hadIndex && errno != ENOENT) {
      err = Failure("cannot read", index->finalPath());
      return false;
    }
  }
  if (index && !index->Install()) {
    err = Failure("cannot replace", index->finalPath());
    return false;
  }
  if (data && !data->Install()) {
    // The message is built before the index is restored, since restoring may change errno.
    err = Failure("cannot replace", data->finalPath());
    if (index) {
      bool restored = hadIndex ? platform::WriteFileAtomic(index->finalPath(), oldIndex, 0600)
                               : ::unlink(index->finalPath().c_str()) == 0;
      if (!restored) err += "; the index no longer matches it, rebuild it with tvreorg -r";
    }
    return false;
  }
  const std::string& any = data ? data->finalPath() : index->finalPath();
  // Makes the renames themselves durable; one sync covers both only when the two files share a
  // folder.
  platform::SyncPath(DirectoryOf(any));
  return true;
}

}  // namespace dbfiles
