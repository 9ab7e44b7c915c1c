#include "userdb/flatfile_reader.h"

#include "userdb/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "userdb/backend.h"
#include "userdb/flatfile_index.h"
#include "userdb/flatfile_io.h"

namespace userdb {

struct TableReader::Files {
  platform::UniqueFd dat, idx;
  dev_t datDev = 0, idxDev = 0;
  ino_t datIno = 0, idxIno = 0;
};

namespace {

// Idle pairs kept per table: enough for the threads that look up at the
// same moment; more would only hold descriptors.
constexpr size_t kIdlePerTable = 16;

std::mutex g_poolMutex;
std::unordered_map<std::string, std::vector<std::unique_ptr<TableReader::Files>>>& Pool() {
  static auto* pool = new std::unordered_map<std::string, std::vector<std::unique_ptr<TableReader::Files>>>();
  return *pool;  // never destroyed: readers may give pairs back during exit
}

// A child made by fork() must not use its parent's open files: their locks
// would be the parent's too. It starts with an empty pool.
void ForgetPoolInChild() {
  Pool().clear();
  g_poolMutex.unlock();
}

std::unique_ptr<TableReader::Files> Take(const std::string& table) {
  static std::once_flag forkHandlers;
  std::call_once(forkHandlers, [] {
    ::pthread_atfork([] { g_poolMutex.lock(); }, [] { g_poolMutex.unlock(); }, ForgetPoolInChild);
  });
  std::lock_guard<std::mutex> lock(g_poolMutex);
  auto it = Pool().find(table);
  if (it == Pool().end() || it->second.empty()) return std::make_unique<TableReader::Files>();
  std::unique_ptr<TableReader::Files> f = std::move(it->second.back());
  it->second.pop_back();
  return f;
}

void GiveBack(const std::string& table, std::unique_ptr<TableReader::Files> f) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  auto& idle = Pool()[table];
  if (idle.size() < kIdlePerTable) idle.push_back(std::move(f));
}

bool LockFd(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void Unlock(int fd) { LockFd(fd, LOCK_UN); }

bool OpenRead(const std::string& path, platform::UniqueFd& fd, dev_t& dev, ino_t& ino) {
  // Tables nobody made yet (lists, executables on many systems) are asked
  // for on every message: a look at the name is all they cost.
  // A file that is there but cannot be opened (no permission, an I/O
  // error) is a store that cannot answer, which the caller must not take
  // for "not found".
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) NoteStoreUnavailable();
    return false;
  }
  fd = platform::OpenFile(path, O_RDONLY);
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    if (errno != ENOENT) NoteStoreUnavailable();
    fd.reset();
    return false;
  }
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

enum class Named { Same, Replaced, Gone };

// Whether `path` still leads to the open file; `size` gets the file's size.
Named StillNamed(const std::string& path, dev_t dev, ino_t ino, int64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Named::Gone;
  if (st.st_dev != dev || st.st_ino != ino) return Named::Replaced;
  if (size) *size = static_cast<int64_t>(st.st_size);
  return Named::Same;
}

}  // namespace

TableReader::TableReader() = default;
TableReader::~TableReader() { Release(true); }

int TableReader::dat() const { return files_ ? files_->dat.get() : -1; }
int TableReader::idx() const { return files_ ? files_->idx.get() : -1; }

void TableReader::Release(bool keep) {
  if (!files_) return;
  if (files_->dat) Unlock(files_->dat.get());
  if (indexLocked_ && files_->idx) Unlock(files_->idx.get());
  indexLocked_ = false;
  if (keep && files_->dat && files_->idx) GiveBack(table_, std::move(files_));
  files_.reset();
}

bool TableReader::Open(const std::string& table, bool lockIndex) {
  Release(true);
  table_ = table;
  files_ = Take(table);
  Files& f = *files_;
  const std::string datPath = table + ".dat", idxPath = table + ".idx";
  // The maintenance tools rename new files over a table's while they hold
  // the lock: a file no name leads to any more is dropped for the new one.
  for (;;) {
    if (!f.dat && !OpenRead(datPath, f.dat, f.datDev, f.datIno)) break;
    if (!LockFd(f.dat.get(), LOCK_SH)) break;
    Named named = StillNamed(datPath, f.datDev, f.datIno, nullptr);
    if (named == Named::Same) {
      for (;;) {
        if (!f.idx && !OpenRead(idxPath, f.idx, f.idxDev, f.idxIno)) break;
        if (lockIndex && !LockFd(f.idx.get(), LOCK_SH)) break;
        indexLocked_ = lockIndex;
        int64_t size = 0;
        Named idxNamed = StillNamed(idxPath, f.idxDev, f.idxIno, &size);
        if (idxNamed == Named::Same) {
          entries_ = size / kIndexEntrySize;
          return true;
        }
        if (indexLocked_) Unlock(f.idx.get());
        indexLocked_ = false;
        f.idx.reset();
        if (idxNamed == Named::Gone) break;
      }
      break;
    }
    Unlock(f.dat.get());
    f.dat.reset();
    f.idx.reset();
    if (named == Named::Gone) break;
  }
  Release(false);
  return false;
}

}  // namespace userdb
