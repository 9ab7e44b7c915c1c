#include "userdb/flatfile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/scramble.h"
#include "common/server_files.h"
#include "common/settings.h"
#include "platform/home.h"
#include "userdb/backend.h"
#include "userdb/flatfile_index.h"
#include "userdb/flatfile_io.h"
#include "userdb/flatfile_reader.h"
#include "userdb/record_codec.h"
#include "userdb/save_checks.h"
#include "userdb/tvr_db.h"

namespace userdb {

namespace {

using records::DomainOf;
using records::KeyOf;

std::string DataPath(const std::string& table) { return table + ".dat"; }
std::string IndexPath(const std::string& table) { return table + ".idx"; }
// The folder below which a list's row file is opened without following a
// link: the configuration folder, where the services read and write the
// member files and file indexes (a link put there after the list was
// stored must not lead a SUBSCRIBE's write, or a reader, out of it). A
// file elsewhere (a tool's own folder) is opened as named.
std::string RowFolder(const char* file) {
  const std::string config = GetServerSettings()->ConfigPath;
  std::string rest;
  return !config.empty() && platform::PathBelow(file, config, rest) ? config : std::string();
}

// Opens a list's row file as RowFolder says, and only one that may serve
// as a file a record names (common/server_files.h): a member file that has
// become a second name of a table of this store is neither read as rows
// nor written to (EPERM).
bool OpenRowFile(LockedFile& f, const char* file, int flags, LockedFile::Lock lock) {
  if (!f.Open(file, flags, lock, RowFolder(file))) return false;
  if (RecordFileUsable(f.fd())) return true;
  f.Close();
  errno = EPERM;
  return false;
}

std::string DirectoryOf(const std::string& table) {
  size_t slash = table.rfind('/');
  return slash == std::string::npos ? std::string(".") : table.substr(0, slash);
}

}  // namespace

template <class R>
bool ScrambleForStore(R& r) {
  return ScramblePasswordFields(r);
}

namespace {

template <class R>
void UnscrambleFromStore(R& r) {
  UnscramblePasswordFields(r);
}

template <class R>
bool ReadRecord(int fd, int64_t offset, R& r) {
  RecordImage<R> image;
  if (!ReadExact(fd, image.data(), image.size(), offset)) return false;
  DecodeRecord(image.data(), r);
  return true;
}

// Data-file records read at once by a walk through a whole table.
constexpr int64_t kRecordsPerRead = 64;

// Whether a listing gives a record whose key this is: a deleted record has
// none, and a key beginning with "~" is hidden.
bool ListedKey(std::string_view key) { return !key.empty() && key[0] != '~'; }

template <class R>
bool Admits(const R& r, const char* filter) {
  if (!ListedKey(KeyOf(r))) return false;
  if constexpr (records::Kind<R>::kAddress) {
    if (DomainOf(r)[0] == '\0') return false;
  }
  if constexpr (records::HasDomain<R>) {
    if (filter && filter[0] && !KeyEqual(DomainOf(r), filter)) return false;
  }
  return true;
}

template <class R>
bool WithinLimit(const R& stored, const char* domainLimit) {
  if (!domainLimit) return true;
  const char* text = records::OwnerDomainOf(stored);
  return !text || KeyEqual(text, domainLimit);
}

// Length of the data file rounded down to whole records: a record torn by
// a crash while appending is overwritten by the next append.
int64_t AppendOffset(const LockedFile& f, int64_t recordSize) {
  int64_t size = f.Size();
  if (size < 0) return -1;
  return size - size % recordSize;
}

// The index of a table, opened for a writer that holds the table lock.
platform::UniqueFd OpenIndex(const std::string& table) {
  return platform::OpenFile(IndexPath(table), O_RDWR | O_CREAT, kStoreFileMode);
}

// Appends `image` at the end of the locked data file and enters `key` for
// it in the index open as `idx`: both or neither. A record without its
// entry would be found by no lookup, yet a later rebuild of the index would
// bring it back beside the record a retried save stored; so the index is
// open before the record is written (a process out of descriptors fails
// there, having written nothing), and a record whose entry could not be
// written is cut off again.
int64_t AppendLocked(const LockedFile& dat, int idx, const unsigned char* image, int64_t size, const std::string& key,
                     IndexInsertForm form) {
  if (key.empty() && !form.allowEmptyKey) return -1;
  int64_t offset = AppendOffset(dat, size);
  if (offset < 0) return -1;
  if (WriteExact(dat.fd(), image, static_cast<size_t>(size), offset) && IndexInsertIn(idx, key, offset, form))
    return offset;
  // A partial record would be taken for a whole one by a later reader, and
  // a whole one without its entry is the record nobody can find.
  if (::ftruncate(dat.fd(), static_cast<off_t>(offset)) != 0) {
    // AppendOffset rounds a torn tail away at the next append all the same.
  }
  return -1;
}

bool PasswordMatches(const char* given, const char* stored) {
  if (std::strcmp(given, EmptyPasswordToken) == 0) return stored[0] == '\0';
  return KeyEqual(given, stored);
}

}  // namespace

template <class R>
int FileGetPos(R* out, const std::string& table, int pos, const char* filter, bool scramble) {
  if (pos < 0) return -1;
  TableReader files;
  if (!files.Open(table, true)) return -1;
  for (int64_t e = pos;; ++e) {
    IndexEntry entry;
    if (e >= files.indexEntries() || !ReadIndexEntry(files.idx(), e, entry)) return -1;
    R r;
    if (!ReadRecord(files.dat(), entry.offset, r)) return -1;
    if (!Admits(r, filter)) continue;
    if (scramble) UnscrambleFromStore(r);
    *out = r;
    return static_cast<int>(e);
  }
}

template <class R>
bool FileGet(R* out, const std::string& table, const char* key, char* domain, bool scramble) {
  if (!key) return false;
  TableReader files;
  if (!files.Open(table, false)) return false;
  const int64_t size = kImageSize<R>;
  bool indexed = true;
  int n = 0;
  int64_t at = 0;
  for (;;) {
    if (indexed) {
      int64_t offset = IndexFindIn(files.idx(), files.indexEntries(), key, n);
      if (offset < 0) return false;
      // An entry at offset 0 sends the lookup on a plain walk through the
      // whole data file: other writers of the format rely on finding
      // records that way. The walk starts at the first record, which that
      // entry names, whatever equal entries were tried before it.
      if (offset > 0) {
        at = offset;
      } else {
        at = 0;
        indexed = false;
      }
    }
    R r;
    if (!ReadRecord(files.dat(), at, r)) return false;
    at += size;
    bool match = KeyEqual(KeyOf(r), key);
    if constexpr (records::HasDomain<R>) {
      if (match && domain) {
        const char* d = DomainOf(r);
        match = domain[0] == '\0' || CompareDomainPattern(d, domain) == 0;
        if (match) {
          size_t len = strnlen(d, 127);
          std::memcpy(domain, d, len);
          domain[len] = '\0';
        }
      }
    }
    if (match) {
      if (scramble) UnscrambleFromStore(r);
      *out = r;
      return true;
    }
    if (indexed) ++n;
  }
}

namespace {

// The stored record whose Id is `id` (a record with a key: a deleted one
// keeps its Id but has none), read from the whole data file: its offset,
// or -1.
template <class R>
int64_t FindById(int fd, int32_t id, R& out) {
  const int64_t size = kImageSize<R>;
  std::vector<unsigned char> block(static_cast<size_t>(kRecordsPerRead * size));
  for (int64_t at = 0;; at += kRecordsPerRead * size) {
    ssize_t got;
    do {
      got = ::pread(fd, block.data(), block.size(), static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return -1;
    const int64_t records = got / size;
    for (int64_t i = 0; i < records; ++i) {
      const unsigned char* image = block.data() + i * size;
      if (GetInt32(image) != id) continue;
      R r;
      DecodeRecord(image, r);
      if (KeyOf(r)[0] == '\0') continue;
      out = r;
      return at + i * size;
    }
    if (records < kRecordsPerRead) return -1;
  }
}

}  // namespace

template <class R>
bool FileReadEvery(std::vector<R>& out, const std::string& table, bool scramble) {
  out.clear();
  LockedFile dat;
  if (!dat.Open(DataPath(table), O_RDONLY, LockedFile::Lock::Shared)) return errno == ENOENT;  // no table yet
  const int64_t size = kImageSize<R>;
  std::vector<unsigned char> block(static_cast<size_t>(kRecordsPerRead * size));
  for (int64_t at = 0;; at += kRecordsPerRead * size) {
    ssize_t got;
    do {
      got = ::pread(dat.fd(), block.data(), block.size(), static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    const int64_t records = got / size;
    for (int64_t i = 0; i < records; ++i) {
      R r;
      DecodeRecord(block.data() + i * size, r);
      if (KeyOf(r)[0] == '\0') continue;  // deleted
      if (scramble) UnscrambleFromStore(r);
      out.push_back(r);
    }
    if (records < kRecordsPerRead) return true;
  }
}

template <class R>
int FileSaveReplacing(R* record, const std::string& table, bool scramble, const char* domainLimit, R* replaced) {
  R stored = *record;
  if (scramble && !ScrambleForStore(stored)) return -1;
  RecordImage<R> image = EncodeRecord(stored);

  LockedFile dat;
  if (!dat.Open(DataPath(table), O_RDWR | O_CREAT, LockedFile::Lock::Exclusive)) return -1;
  // One descriptor of the index for the whole save: an index that cannot be
  // opened is no table without the key (a process out of descriptors would
  // then add a second record of it), and the entry a new record gets is
  // written where its key was looked up.
  platform::UniqueFd idx = OpenIndex(table);
  struct stat st;
  if (!idx || ::fstat(idx.get(), &st) != 0) return -1;
  const int64_t entries = st.st_size / kIndexEntrySize;
  const std::string key = KeyOf(*record);
  const int64_t size = kImageSize<R>;

  // What the table holds of the key, and of the Id, decides (save_checks.h);
  // read under the lock the save is made under, so two saves of one new key
  // never both add it.
  HeldKey held;
  int64_t changeAt = -1;
  R before;  // the record at changeAt, as stored
  for (int n = 0; changeAt < 0; ++n) {
    int64_t offset = IndexFindIn(idx.get(), entries, key, n);
    if (offset < 0) break;
    R old;
    if (!ReadRecord(dat.fd(), offset, old)) return -1;
    if (!HoldsKeyOf(old, *record)) continue;
    if (!held.held) held.firstId = old.Id;
    held.held = true;
    if (old.Id == record->Id && WithinLimit(old, domainLimit)) {
      held.withId = true;
      changeAt = offset;
      before = old;
    }
  }
  R byId;
  const R* idHolder = nullptr;
  if (NeedsIdHolder(*record, held)) {
    int64_t at = FindById(dat.fd(), record->Id, byId);
    if (at >= 0) {
      idHolder = &byId;
      changeAt = at;
      before = byId;
    }
  }
  const SaveVerdict verdict = JudgeSave(*record, held, idHolder, domainLimit);
  if (verdict.way == SaveWay::Refuse) {
    NoteStoreRefusal(verdict.refusal);
    return -1;
  }
  if (verdict.way == SaveWay::Change) {
    if (!WriteExact(dat.fd(), image.data(), image.size(), changeAt)) return -1;
    if (replaced != nullptr) {
      if (scramble) UnscrambleFromStore(before);
      *replaced = before;
    }
    return static_cast<int>(changeAt / size);
  }

  // No Id unique across the processes that save (the sequence file cannot
  // be used): nothing is stored.
  const std::optional<int32_t> id = NewRecordId(DirectoryOf(table));
  if (!id) return -1;
  PutInt32(image.data(), *id);
  const int64_t offset = AppendLocked(dat, idx.get(), image.data(), size, key, kStoreInsert);
  if (offset < 0) return -1;
  record->Id = *id;
  return static_cast<int>(offset / size);
}

template <class R>
int FileSave(R* record, const std::string& table, bool scramble, const char* domainLimit) {
  return FileSaveReplacing<R>(record, table, scramble, domainLimit, nullptr);
}

template <class R>
int64_t FileAppend(const R& record, const std::string& table, bool scramble, IndexInsertForm form) {
  R stored = record;
  if (scramble && !ScrambleForStore(stored)) return -1;
  RecordImage<R> image = EncodeRecord(stored);
  LockedFile dat;
  if (!dat.Open(DataPath(table), O_RDWR | O_CREAT, LockedFile::Lock::Exclusive)) return -1;
  platform::UniqueFd idx = OpenIndex(table);
  if (!idx) return -1;
  return AppendLocked(dat, idx.get(), image.data(), kImageSize<R>, KeyOf(record), form);
}

template <class R>
int FileDelete(R* record, const std::string& table, const char* domainLimit) {
  LockedFile dat;
  if (!dat.Open(DataPath(table), O_RDWR, LockedFile::Lock::Exclusive)) return 0;
  const std::string index = IndexPath(table);
  const std::string key = KeyOf(*record);
  for (int n = 0;; ++n) {
    int64_t offset = IndexFind(key, index, n);
    if (offset < 0) return 0;
    R old;
    if (!ReadRecord(dat.fd(), offset, old)) return 0;
    if (old.Id != record->Id || !WithinLimit(old, domainLimit)) continue;
    R tomb = *record;
    KeyOf(tomb)[0] = '\0';
    ForEachPasswordField(tomb, [](auto& field) { field[0] = '\0'; });
    RecordImage<R> image = EncodeRecord(tomb);
    // The record first: an entry left by a failed removal leads to a record
    // without a key, which every lookup passes over, where an entry removed
    // before a failed write would hide a record that a rebuilt index
    // brings back.
    if (!WriteExact(dat.fd(), image.data(), image.size(), offset)) return 0;
    IndexRemove(key, index, n);
    KeyOf(*record)[0] = '\0';
    return 1;
  }
}

namespace {

// Index entries read at once.
constexpr int64_t kEntriesPerRead = 1024;

// Whether a user record's image is one a listing admits (Admits, without a
// filter) whose login name is `account`: decided on the raw image, before
// any decoding.
bool ImageIsUserByAccount(const unsigned char* image, std::string_view account) {
  using Kind = records::Kind<USERSTRUCT>;
  static_assert(Kind::kAddress);
  return ListedKey(ImageText<Kind::kKey>(image)) && !ImageText<Kind::kDomain>(image).empty() &&
         KeyEqual(ImageText<&USERSTRUCT::Account>(image), account);
}

// Every user whose login name is `account` (ignoring case), in listing
// order, as the positioned reads would give them one by one (FileGetPos
// from 0 on), each passed to `take` until it returns false.
//
// A login looks users up this way before the login guard decides, so its
// cost is every attempt's, an attacker's too: one shared lock for the whole
// walk, the data file read in large blocks with only the login name of each
// record looked at, and only a record that matches decoded. The index then
// gives the listing order. As the positioned reads do, the walk stops at
// the first entry whose record cannot be read whole, and an entry that
// leads into the middle of a record (a damaged index) reads the record
// there.
template <class Take>
void ForEachUserByAccount(const std::string& table, const char* account, bool scramble, Take take) {
  TableReader files;
  if (!files.Open(table, true)) return;
  const int64_t size = kImageSize<USERSTRUCT>;
  const std::string_view name(account);

  // The whole records whose login name it is, by offset; `end` is where the
  // data file ends (or could no longer be read).
  std::vector<int64_t> matches;
  int64_t end = 0;
  {
    std::vector<unsigned char> block(static_cast<size_t>(kRecordsPerRead * size));
    int64_t whole = 0;  // bytes of whole records read
    for (;;) {
      ssize_t got;
      do {
        got = ::pread(files.dat(), block.data(), block.size(), static_cast<off_t>(whole));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) break;
      end = whole + got;
      const int64_t records = got / size;
      for (int64_t i = 0; i < records; ++i)
        if (ImageIsUserByAccount(block.data() + i * size, name)) matches.push_back(whole + i * size);
      if (records == 0) break;  // a record torn at the end of the file
      whole += records * size;
    }
  }

  std::vector<unsigned char> entries(static_cast<size_t>(kEntriesPerRead * kIndexEntrySize));
  for (int64_t first = 0; first < files.indexEntries(); first += kEntriesPerRead) {
    const int64_t count = std::min(kEntriesPerRead, files.indexEntries() - first);
    if (!ReadExact(files.idx(), entries.data(), static_cast<size_t>(count * kIndexEntrySize),
                   first * kIndexEntrySize))
      return;
    for (int64_t e = 0; e < count; ++e) {
      IndexEntry entry;
      DecodeIndexEntry(entries.data() + e * kIndexEntrySize, entry);
      const int64_t at = entry.offset;
      if (at < 0 || at + size > end) return;
      const bool aligned = at % size == 0;
      if (aligned && !std::binary_search(matches.begin(), matches.end(), at)) continue;
      RecordImage<USERSTRUCT> image;
      if (!ReadExact(files.dat(), image.data(), image.size(), at)) return;
      if (!aligned && !ImageIsUserByAccount(image.data(), name)) continue;
      USERSTRUCT u;
      DecodeRecord(image.data(), u);
      if (scramble) UnscrambleFromStore(u);
      if (!take(u)) return;
    }
  }
}

bool FindUserByAccount(USERSTRUCT* out, const std::string& table, const char* account,
                       const char* password, bool scramble) {
  if (!account) return false;
  auto accepts = [&](const USERSTRUCT& u) {
    return KeyEqual(u.Account, account) && (!password || PasswordMatches(password, u.Password));
  };
  USERSTRUCT u;
  if (FileGet(&u, table, account, nullptr, scramble) && accepts(u)) {
    *out = u;
    return true;
  }
  bool found = false;
  ForEachUserByAccount(table, account, scramble, [&](const USERSTRUCT& candidate) {
    if (!accepts(candidate)) return true;
    *out = candidate;
    found = true;
    return false;
  });
  return found;
}

}  // namespace

bool FileAuthenticateUser(USERSTRUCT* out, const std::string& table, const char* account,
                          const char* password, bool scramble) {
  if (!password) return false;
  return FindUserByAccount(out, table, account, password, scramble);
}

bool FileGetUserByAccount(USERSTRUCT* out, const std::string& table, const char* account, bool scramble) {
  return FindUserByAccount(out, table, account, nullptr, scramble);
}

int FileGetUsersByAccount(USERSTRUCT* out, int max, const std::string& table, const char* account, bool scramble) {
  if (!account || max <= 0) return 0;
  int found = 0;
  ForEachUserByAccount(table, account, scramble, [&](const USERSTRUCT& u) {
    out[found++] = u;
    return found < max;
  });
  return found;
}

template <class Row>
bool FileGetRowPos(Row* out, const char* file, int pos) {
  if (!file || pos < 0) return false;
  LockedFile f;
  if (!OpenRowFile(f, file, O_RDONLY, LockedFile::Lock::Shared)) {
    // A file that is there but cannot be opened is no end of the rows.
    if (errno != ENOENT) NoteStoreUnavailable();
    return false;
  }
  const int64_t size = kImageSize<Row>;
  for (int64_t i = pos;; ++i) {
    Row r;
    if (!ReadRecord(f.fd(), i * size, r)) {
      // Nor is a read that failed (a disk error, a directory in the file's
      // place): only the end of the file ends the rows.
      if (errno != 0) NoteStoreUnavailable();
      return false;
    }
    if (KeyOf(r)[0] != '\0') {
      *out = r;
      return true;
    }
  }
}

template <class Row>
bool FileAddRow(const Row* row, const char* file) {
  if (!file) return false;
  LockedFile f;
  if (!OpenRowFile(f, file, O_WRONLY | O_CREAT, LockedFile::Lock::Exclusive)) return false;
  RecordImage<Row> image = EncodeRecord(*row);
  int64_t offset = AppendOffset(f, kImageSize<Row>);
  return offset >= 0 && WriteExact(f.fd(), image.data(), image.size(), offset);
}

template <class Row>
int FileDeleteRow(const Row* row, const char* file) {
  if (!file) return 0;
  LockedFile f;
  if (!OpenRowFile(f, file, O_RDWR, LockedFile::Lock::Exclusive)) return 0;
  const int64_t size = kImageSize<Row>;
  int64_t bytes = f.Size();
  if (bytes < 0) return 0;
  int64_t count = bytes / size;
  for (int64_t i = 0; i < count; ++i) {
    Row r;
    if (!ReadRecord(f.fd(), i * size, r)) return 0;
    if (!KeyEqual(KeyOf(r), KeyOf(*row))) continue;
    std::vector<unsigned char> tail(static_cast<size_t>((count - i - 1) * size));
    if (!ReadExact(f.fd(), tail.data(), tail.size(), (i + 1) * size)) return 0;
    if (!WriteExact(f.fd(), tail.data(), tail.size(), i * size)) return 0;
    return ::ftruncate(f.fd(), static_cast<off_t>((count - 1) * size)) == 0 ? 1 : 0;
  }
  return 1;
}

#define TAVRIN_FLATFILE_TABLE(R)                                                              \
  template int FileGetPos<R>(R*, const std::string&, int, const char*, bool);                 \
  template bool FileGet<R>(R*, const std::string&, const char*, char*, bool);                 \
  template int FileSave<R>(R*, const std::string&, bool, const char*);                        \
  template int FileSaveReplacing<R>(R*, const std::string&, bool, const char*, R*);           \
  template int FileDelete<R>(R*, const std::string&, const char*);                            \
  template bool ScrambleForStore<R>(R&);                                                      \
  template bool FileReadEvery<R>(std::vector<R>&, const std::string&, bool);                  \
  template int64_t FileAppend<R>(const R&, const std::string&, bool, IndexInsertForm);
TAVRIN_FLATFILE_TABLE(DOMAINSTRUCT)
TAVRIN_FLATFILE_TABLE(USERSTRUCT)
TAVRIN_FLATFILE_TABLE(LISTSTRUCT)
TAVRIN_FLATFILE_TABLE(AUTOSTRUCT)
TAVRIN_FLATFILE_TABLE(EXECSTRUCT)
TAVRIN_FLATFILE_TABLE(ACCOUNTSTRUCT)
TAVRIN_FLATFILE_TABLE(ROUTESTRUCT)
#undef TAVRIN_FLATFILE_TABLE

template bool FileGetRowPos<LISTMEMBER>(LISTMEMBER*, const char*, int);
template bool FileAddRow<LISTMEMBER>(const LISTMEMBER*, const char*);
template int FileDeleteRow<LISTMEMBER>(const LISTMEMBER*, const char*);
template bool FileGetRowPos<LISTFILE>(LISTFILE*, const char*, int);
template bool FileAddRow<LISTFILE>(const LISTFILE*, const char*);
template int FileDeleteRow<LISTFILE>(const LISTFILE*, const char*);

}  // namespace userdb
