#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/msgfiles.h"
#include "common/settings.h"
#include "mailproc/mailio_internal.h"
#include "platform/files.h"

namespace mailproc_internal {

bool WriteAll(int fd, const char* data, size_t size) {
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadUpTo(int fd, std::string& out, size_t size) {
  out.assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out.data() + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

int64_t FileSize(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t Tell(int fd) { return fd < 0 ? -1 : ::lseek(fd, 0, SEEK_CUR); }

bool SeekTo(int fd, int64_t pos) { return fd >= 0 && ::lseek(fd, pos, SEEK_SET) == pos; }

bool CopyRest(int source, int target) {
  std::string block;
  while (true) {
    if (!ReadUpTo(source, block, 32768)) return false;
    if (block.empty()) return true;
    if (!WriteAll(target, block)) return false;
  }
}

void AppendLogLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  (void)WriteAll(fd, line);
  ::close(fd);
}

TempMessage::TempMessage() {
  std::string dir = GetServerSettings()->TempPath;
  fd_ = CreateTempFile(dir, name_, nullptr);
}

TempMessage::~TempMessage() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlink(name_.c_str());
}

void TempMessage::Write(const std::string& text) {
  if (!WriteAll(fd_, text)) failed_ = true;
}

void TempMessage::Rewind() { SeekTo(fd_, 0); }

PendingMessageFile::~PendingMessageFile() { Abort(); }

bool PendingMessageFile::Begin(const std::string& directory, const std::string& subdirectory,
                               const std::string& extension, bool dated) {
  Abort();
  directory_ = directory;
  subdirectory_ = subdirectory;
  extension_ = extension;
  dated_ = dated;
  MakeMessageFileName(directory, subdirectory, extension, name_, dated);
  size_t slash = name_.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : name_.substr(0, slash);
  std::string pattern = folder + "/.tvrpart.XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  ::fchmod(fd_, 0600);
  temp_ = pattern;
  return true;
}

bool PendingMessageFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (!ok) {
    Abort();
    return false;
  }
  // link() refuses an existing name, so a message another writer placed
  // under the same name meanwhile is never replaced.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::link(temp_.c_str(), name_.c_str()) == 0) {
      ::unlink(temp_.c_str());
      temp_.clear();
      size_t slash = name_.rfind('/');
      if (slash != std::string::npos) platform::SyncPath(name_.substr(0, slash));
      return true;
    }
    if (errno != EEXIST) break;
    MakeMessageFileName(directory_, subdirectory_, extension_, name_, dated_);
  }
  Abort();
  return false;
}

void PendingMessageFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace mailproc_internal

namespace mailproc_internal {

bool LineReader::Fill() {
  if (eof_) return false;
  std::string more;
  if (!ReadUpTo(fd_, more, 16384) || more.empty()) {
    eof_ = true;
    return false;
  }
  buf_.erase(0, pos_);
  pos_ = 0;
  buf_ += more;
  return true;
}

bool LineReader::Next(std::string& line) {
  while (true) {
    size_t e = buf_.find_first_of("\r\n", pos_);
    // A CR at the very end of the buffer may be the first half of a CRLF.
    if (e != std::string::npos && !(buf_[e] == '\r' && e + 1 == buf_.size() && !eof_)) {
      line = buf_.substr(pos_, e - pos_);
      pos_ = e + 1;
      if (buf_[e] == '\r' && pos_ < buf_.size() && buf_[pos_] == '\n') ++pos_;
      terminated_ = true;
      return true;
    }
    if (!Fill()) {
      if (e != std::string::npos) continue;  // the lone CR at the end is a line end
      if (pos_ >= buf_.size()) return false;
      line = buf_.substr(pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buf_.size();
      terminated_ = false;
      return true;
    }
  }
}

bool ReplaceFileContent(int file, int source) {
  if (!SeekTo(source, 0) || !SeekTo(file, 0)) return false;
  bool ok = CopyRest(source, file);
  int64_t end = Tell(file);
  if (ok && end >= 0) ok = ::ftruncate(file, end) == 0;
  SeekTo(file, 0);
  return ok;
}

}  // namespace mailproc_internal
