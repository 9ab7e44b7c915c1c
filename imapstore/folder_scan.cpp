// Scanning a folder into the message table, and the folder attribute file.
// A message's UID is its name turned by the folder's rotation
// (common/mailbox_names.h); UIDVALIDITY is folder_identity.cpp's.
//
// Linux hands out directory entries in no stable order, and the table's
// order is what gives a message its sequence number, so the table is sorted
// by UID with a fixed tie-break (two files of one UID can exist when two
// writers took the same second): base name, then mask.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/mailbox_names.h"
#include "common/stored_message.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/header_cache.h"
#include "imapstore/message_finder.h"
#include "imapstore/scan_cache.h"
#include "imapstore/store_internal.h"
#include "imapstore/store_scan_internal.h"
#include "imapstore/waiting.h"
#include "platform/clock.h"
#include "platform/directory_names.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/io_workers.h"
#include "platform/shortage.h"

namespace {

// "flags.<digits>" (any case): true with the mask.
bool AttributeFileMask(const char* name, int32_t& mask) {
  if (strncasecmp(name, "flags.", 6) != 0) return false;
  const char* digits = name + 6;
  if (*digits == 0 || std::strspn(digits, "0123456789") != std::strlen(digits)) return false;
  mask = static_cast<int32_t>(std::strtol(digits, nullptr, 10));
  return true;
}

// The attribute file of a folder: its name (empty when none) and mask.
// The first in name order counts when a race left two.
void FindAttributeFile(const std::string& folderPath, std::string& name, int32_t& mask) {
  name.clear();
  mask = ImapDefaultFolderAttributes;
  DIR* d = opendir(folderPath.c_str());
  if (d == nullptr) {
    platform::NoteShortage(errno);
    return;
  }
  while (struct dirent* e = readdir(d)) {
    int32_t m;
    if (!AttributeFileMask(e->d_name, m)) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.empty() || name > e->d_name) {
      name = e->d_name;
      mask = m;
    }
  }
  closedir(d);
}

void SetFileFacts(MessageTableEntry& entry, uint32_t size, int64_t time) {
  entry.size = size;
  entry.time = time;
  entry.date = platform::DosDate(platform::ToUtcTime(entry.time));
}

void SetFileFacts(MessageTableEntry& entry, const struct stat& st) {
  SetFileFacts(entry, static_cast<uint32_t>(st.st_size), st.st_mtim.tv_sec);
  entry.inode = st.st_ino;
}

MessageTableEntry MakeEntry(const std::string& base, int32_t mask, int rotation, const struct stat& st) {
  MessageTableEntry entry;
  entry.flags = mask;
  entry.uid = mailbox_names::UidOfName(UidFromBaseName(base), rotation);
  entry.baseName = base;
  SetFileFacts(entry, st);
  return entry;
}

bool EntryBefore(const MessageTableEntry& a, const MessageTableEntry& b) {
  if (a.uid != b.uid) return a.uid < b.uid;
  if (a.baseName != b.baseName) return a.baseName < b.baseName;
  return a.flags < b.flags;
}

// A name as the directory lists it, before its file was looked at: small,
// as 100,000 of them are sorted.
struct Listed {
  uint32_t uid = 0;
  int32_t mask = 0;
  uint32_t name = 0;        // index into the names read
  uint32_t baseLength = 0;  // the base name is the name's first baseLength bytes
  bool known = false;       // size and time looked at (an untyped name)
  uint32_t size = 0;
  int64_t time = 0;
};

// A name whose file is looked at when a size or time is first asked for.
struct Unread {
  uint64_t inode = 0;
  uint32_t index = 0;  // in the table
  uint32_t name = 0;   // in the names read
};

void SetUnservedFile(MessageTableEntry& entry) {
  entry.served = false;
  entry.size = 0;
  entry.time = 0;
  entry.date = 0;
}

// Looks at the files of the names the scan did not know, in inode order,
// which on a cold cache reads the inode tables in one pass instead of
// jumping about them; a large folder's are looked at by several threads at
// once, each on its own run of inodes. Each gets its size and time; one
// that is no stored message (common/stored_message.h: a second hard link,
// say) is marked unserved instead, as no service serves it. A message
// another session renamed since (its flags) is looked at under its new
// name; one removed since keeps size and time 0, as a message removed
// after any scan is still in its table (and answers as gone).
// The files are looked at in the directory that was read (`device`,
// `inode`), wherever its name leads by then: through the asking command's
// folder when that is it, else by its name while that still leads to it.
ScanEntries::Completion ReadLater(const std::string& folderPath, uint64_t device, uint64_t inode,
                                  std::vector<Unread> unread, std::vector<platform::DirectoryName> names) {
  if (unread.empty()) return nullptr;
  return [folderPath, device, inode, unread = std::move(unread),
          names = std::move(names)](std::vector<MessageTableEntry>& entries, MessageFinder* finder) mutable {
    std::sort(unread.begin(), unread.end(), [](const Unread& a, const Unread& b) { return a.inode < b.inode; });
    const bool asked = finder != nullptr && finder->dir() && finder->dir()->Is(device, inode);
    const std::shared_ptr<const FolderDir> held = asked ? finder->dir() : FolderDir::Open(folderPath);
    if (!held || !held->Is(device, inode)) return;
    const int dir = held->fd();
    auto take = [](MessageTableEntry& entry, const struct stat& st) {
      if (IsStoredMessage(st)) SetFileFacts(entry, st);
      else SetUnservedFile(entry);
    };
    // Each piece writes only its own entries; the names not found are
    // looked for afterwards, by this thread alone.
    std::vector<char> missing(unread.size(), 0);
    constexpr size_t kPiece = 256;
    const unsigned helpers = unread.size() >= 4 * kPiece ? 7 : 0;
    platform::ForPiecesInParallel(unread.size(), kPiece, helpers, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        struct stat st;
        if (fstatat(dir, names[unread[k].name].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          missing[k] = 1;
          continue;
        }
        take(entries[unread[k].index], st);
      }
    });
    std::optional<MessageFinder> own;
    MessageFinder* renamed = asked ? finder : nullptr;
    for (size_t k = 0; k < unread.size(); ++k) {
      if (!missing[k]) continue;
      if (renamed == nullptr) renamed = &own.emplace(held);
      MessageTableEntry& entry = entries[unread[k].index];
      // The table's flags stay as scanned: what changed is for each
      // session to be told.
      int32_t mask = entry.flags;
      struct stat st;
      bool looked = false;
      renamed->Find(entry.baseName, mask, [&](int32_t m) {
        looked = fstatat(dir, MessageFileName(entry.baseName, m).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        return looked || errno != ENOENT;
      });
      if (looked) take(entry, st);
    }
  };
}

// A folder of at least two pieces of names is taken apart by this thread
// and up to kScanHelpers more.
constexpr size_t kListPiece = 16384;
constexpr unsigned kScanHelpers = 7;

// The records of one piece of a directory's names, and the attribute file
// among them.
struct ListedPiece {
  std::vector<Listed> listed;
  std::string attributeFile;
  int32_t attributes = ImapDefaultFolderAttributes;
};

void ListNames(int dirFd, const std::vector<platform::DirectoryName>& names, size_t begin, size_t end,
               int rotation, ListedPiece& out) {
  out.listed.reserve(end - begin);
  std::string base;
  for (size_t i = begin; i < end; ++i) {
    const std::string& name = names[i].name;
    // Only regular files count; a name the file system did not type is
    // looked at now.
    const unsigned char type = names[i].type;
    if (type != DT_REG && type != DT_UNKNOWN) continue;
    struct stat st;
    const bool untyped = type == DT_UNKNOWN;
    if (untyped && (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
      continue;
    int32_t mask;
    if (AttributeFileMask(name.c_str(), mask)) {
      if (out.attributeFile.empty() || out.attributeFile > name) {
        out.attributeFile = name;
        out.attributes = mask;
      }
      continue;
    }
    if (!ParseMessageFileName(name, base, mask)) continue;
    if (untyped && !IsStoredMessage(st)) continue;
    Listed l;
    l.uid = mailbox_names::UidOfName(UidFromBaseName(base), rotation);
    l.mask = mask;
    l.name = static_cast<uint32_t>(i);
    l.baseLength = static_cast<uint32_t>(base.size());
    if (untyped) {
      l.known = true;
      l.size = static_cast<uint32_t>(st.st_size);
      l.time = st.st_mtim.tv_sec;
    }
    out.listed.push_back(l);
  }
}

// The base names of `last` that `now` lacks (both in the table's order, of
// one rotation): messages gone since.
std::vector<std::string> GoneSince(const MessageTable& last, const MessageTable::Entries& now) {
  std::vector<std::string> gone;
  size_t i = 0;
  for (size_t j = 0; j < last.size(); ++j) {
    const MessageTableEntry& k = last.Known(j);
    while (i < now.size() && (now[i].uid < k.uid || (now[i].uid == k.uid && now[i].baseName < k.baseName))) ++i;
    if (i < now.size() && now[i].uid == k.uid && now[i].baseName == k.baseName) continue;
    if (gone.empty() || gone.back() != k.baseName) gone.push_back(k.baseName);
  }
  return gone;
}

// Reads the directory's names into `out`, for the folder's identity
// `uidValidity` and `rotation`. Names the last complete scan `last` of the
// same folder had (base name, mask and inode: the same file, as message
// files never change in place) take its size and time, and the headers
// kept of the messages it had that are gone now are forgotten; the other
// files are looked at only when a size or time is first asked for (a
// SELECT reads names only). A file of `unservedFiles` (what earlier scans
// of the folder found to be no stored message, common/stored_message.h: a
// second hard link, say; in the table's order) is left out while its name
// leads to the same file and that file is still none (looked at again),
// and noted in out.unserved for the next scan;
// one not looked at yet is found out when it is (ReadLater), and no
// service ever opens it as a message.
bool ReadMessageDirectory(const std::string& folderPath, const MessageTable* last,
                          const std::vector<MessageTableEntry>& unservedFiles, uint32_t uidValidity, int rotation,
                          CachedFolderScan& out) {
  out = CachedFolderScan{};
  out.attributes = ImapDefaultFolderAttributes;
  out.rotation = rotation;
  out.uidValidity = uidValidity;
  const std::shared_ptr<const FolderDir> held =
      FolderDir::Adopt(folderPath, platform::OpenFile(folderPath, O_RDONLY | O_DIRECTORY));
  struct stat dirStatus;
  if (!held || fstat(held->fd(), &dirStatus) != 0) return false;
  std::vector<platform::DirectoryName> names;
  // Read while no message takes or changes a name: the reading is the
  // folder at one moment, so it never shows a UID without those below it.
  // The lock is the one of the directory opened, not of one made under
  // its name since.
  auto read = [&] { return platform::ReadDirectoryNames(held->fd(), names); };
  if (!mailbox_names::UnderSharedFolderLock(held->HeldPath(), read)) return false;
  // A large folder's names are taken apart, and its table filled in, by
  // several threads, each over its own piece.
  const bool large = names.size() >= 2 * kListPiece;
  std::vector<ListedPiece> pieces((names.size() + kListPiece - 1) / kListPiece);
  platform::ForPiecesInParallel(names.size(), kListPiece, large ? kScanHelpers : 0, [&](size_t begin, size_t end) {
    ListNames(held->fd(), names, begin, end, rotation, pieces[begin / kListPiece]);
  });
  std::vector<Listed> listed;
  listed.reserve(names.size());
  for (ListedPiece& p : pieces) {
    if (!p.attributeFile.empty() && (out.attributeFile.empty() || out.attributeFile > p.attributeFile)) {
      out.attributeFile = p.attributeFile;
      out.attributes = p.attributes;
    }
    listed.insert(listed.end(), p.listed.begin(), p.listed.end());
  }
  // The table's order (EntryBefore): UID, base name, mask.
  auto baseOf = [&](const Listed& l) { return std::string_view(names[l.name].name).substr(0, l.baseLength); };
  std::sort(listed.begin(), listed.end(), [&](const Listed& a, const Listed& b) {
    if (a.uid != b.uid) return a.uid < b.uid;
    const int c = baseOf(a).compare(baseOf(b));
    if (c != 0) return c < 0;
    return a.mask < b.mask;
  });
  if (last != nullptr && !last->Completed()) last = nullptr;
  MessageTable::Entries table(listed.size());
  // Pieces fill in their own entries and list their own unread names; the
  // names the last scan knew are matched in one walk of both tables, in
  // order, by this thread.
  struct FilledPiece {
    std::vector<Unread> unread;
    int32_t unseen = 0;
  };
  std::vector<FilledPiece> filled((listed.size() + kListPiece - 1) / kListPiece);
  platform::ForPiecesInParallel(listed.size(), kListPiece, large ? kScanHelpers : 0, [&](size_t begin, size_t end) {
    FilledPiece& piece = filled[begin / kListPiece];
    for (size_t i = begin; i < end; ++i) {
      const Listed& l = listed[i];
      MessageTableEntry& entry = table[i];
      entry.flags = l.mask;
      entry.uid = l.uid;
      entry.baseName = baseOf(l);
      entry.inode = names[l.name].inode;
      if (l.known) SetFileFacts(entry, l.size, l.time);
      if ((entry.flags & ImapFlagSeen) == 0) ++piece.unseen;
      if (!l.known && last == nullptr)
        piece.unread.push_back(Unread{names[l.name].inode, static_cast<uint32_t>(i), l.name});
    }
  });
  std::vector<Unread> unread;
  for (FilledPiece& piece : filled) {
    out.unseen += piece.unseen;
    unread.insert(unread.end(), piece.unread.begin(), piece.unread.end());
  }
  // Files an earlier scan found to be no stored message are left out now.
  std::vector<char> unserved;
  if (last != nullptr) {
    size_t j = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
      const Listed& l = listed[i];
      if (l.known) continue;
      MessageTableEntry& entry = table[i];
      while (j < last->size() && EntryBefore(last->Known(j), entry)) ++j;
      if (j < last->size() && !EntryBefore(entry, last->Known(j)) && last->Known(j).inode == entry.inode) {
        const MessageTableEntry& k = last->Known(j);
        entry.size = k.size;
        entry.time = k.time;
        entry.date = k.date;
      } else {
        unread.push_back(Unread{names[l.name].inode, static_cast<uint32_t>(i), l.name});
      }
    }
  }
  if (!unservedFiles.empty()) {
    size_t j = 0;
    for (size_t i = 0; i < table.size(); ++i) {
      while (j < unservedFiles.size() && EntryBefore(unservedFiles[j], table[i])) ++j;
      if (j < unservedFiles.size() && !EntryBefore(table[i], unservedFiles[j]) &&
          unservedFiles[j].inode == table[i].inode) {
        // Looked at again: the other link may be gone by now (removed, or
        // one a writer's link and unlink had for a moment), and the file
        // is then this folder's message as any other.
        struct stat st;
        if (fstatat(held->fd(), names[listed[i].name].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<uint64_t>(st.st_ino) == table[i].inode && IsStoredMessage(st)) {
          SetFileFacts(table[i], st);
          continue;
        }
        if (unserved.empty()) unserved.resize(table.size(), 0);
        unserved[i] = 1;
        out.unserved.push_back(unservedFiles[j]);
      }
    }
  }
  if (!unserved.empty()) {
    // The names still to be looked at follow their entries.
    std::vector<uint32_t> moved(table.size());
    size_t kept = 0;
    for (size_t i = 0; i < table.size(); ++i) {
      if (unserved[i]) {
        if ((table[i].flags & ImapFlagSeen) == 0) --out.unseen;
        continue;
      }
      moved[i] = static_cast<uint32_t>(kept);
      if (kept != i) table[kept] = std::move(table[i]);
      ++kept;
    }
    table.resize(kept);
    std::vector<Unread> left;
    for (const Unread& u : unread)
      if (!unserved[u.index]) left.push_back(Unread{u.inode, moved[u.index], u.name});
    unread = std::move(left);
  }
  if (last != nullptr) ForgetCachedHeaders(folderPath, GoneSince(*last, table));
  ScanEntries::Completion later =
      ReadLater(folderPath, dirStatus.st_dev, dirStatus.st_ino, std::move(unread), std::move(names));
  out.table = MessageTable(std::make_shared<const ScanEntries>(std::move(table), std::move(later)));
  return true;
}

// Adds to `out` the files `scan` found, or was told, to be no stored message.
void UnservedFiles(const CachedFolderScan& scan, std::vector<MessageTableEntry>& out) {
  out.insert(out.end(), scan.unserved.begin(), scan.unserved.end());
  if (!scan.table.FoundUnserved()) return;
  for (size_t i = 0; i < scan.table.size(); ++i)
    if (!scan.table.Known(i).served) out.push_back(scan.table.Known(i));
}

// The scan of a folder of the identity `uidValidity` (0: not known) and
// `rotation`: the kept one while the folder is unchanged, else a new one
// (kept for the sessions after), read once for all the sessions that want
// it at the same time. A kept scan of another identity (the folder turned
// since, or another made under its name) is read again, and lends nothing.
bool ScanFolder(const std::string& folderPath, uint32_t uidValidity, int rotation, CachedFolderScan& scan) {
  auto same = [&](const CachedFolderScan& s) { return s.rotation == rotation && s.uidValidity == uidValidity; };
  // A kept scan in which a file proved to be no stored message is read
  // again (the folder unchanged, every other size is taken from it), so
  // that sessions are told it is gone.
  auto serves = [&](const CachedFolderScan& s) { return same(s) && !s.table.FoundUnserved(); };
  FolderStamp stamp;
  if (ReadFolderStamp(folderPath, stamp) && FindCachedScan(folderPath, stamp, scan) && serves(scan)) return true;
  if (WouldWait()) return false;
  const bool read = ShareFolderReading(folderPath, [&](CachedFolderScan& reading) {
    // The folder as it is now, when this reading begins.
    FolderStamp now;
    const bool stamped = ReadFolderStamp(folderPath, now);
    CachedFolderScan last, latest;
    if (stamped && FindCachedScan(folderPath, now, reading, &last)) {
      if (serves(reading)) return true;
      last = same(reading) ? reading : CachedFolderScan{};
    }
    if (uidValidity == 0 || !same(last)) last = CachedFolderScan{};
    // What the scans kept found of files that are no stored message, the
    // latest too, trusted or not (a folder's stamp does not change with
    // the links of a file in it); each is looked at again.
    std::vector<MessageTableEntry> unserved;
    if (uidValidity != 0) {
      UnservedFiles(last, unserved);
      if (FindLastScan(folderPath, latest) && same(latest)) UnservedFiles(latest, unserved);
      std::sort(unserved.begin(), unserved.end(), EntryBefore);
    }
    const int64_t started = FolderStampClockNs();
    if (!ReadMessageDirectory(folderPath, last.table.empty() ? nullptr : &last.table, unserved, uidValidity,
                              rotation, reading))
      return false;
    if (stamped) KeepCachedScan(folderPath, now, started, reading);
    return true;
  }, scan);
  if (!read || same(scan)) return read;
  // Shared with a session that read the folder under another identity.
  return ReadMessageDirectory(folderPath, nullptr, {}, uidValidity, rotation, scan);
}

}  // namespace

bool ScanMessageDirectory(const std::string& folderPath, std::vector<MessageTableEntry>& table,
                          std::string* attributeFile, int32_t* attributes, int rotation, uint32_t uidValidity) {
  CachedFolderScan scan;
  if (!ScanFolder(folderPath, uidValidity, rotation, scan)) return false;
  // Every size is read here (what lists the folder shows them): so every
  // file that is no stored message is found out, and left out.
  table.clear();
  table.reserve(scan.table.size());
  for (const MessageTableEntry& e : scan.table)
    if (e.served) table.push_back(e);
  if (attributeFile) *attributeFile = scan.attributeFile;
  if (attributes) *attributes = scan.attributes;
  return true;
}

bool ReadMessageEntry(const std::string& path, MessageTableEntry& entry, int rotation) {
  size_t slash = path.rfind('/');
  std::string base;
  int32_t mask;
  if (!ParseMessageFileName(path.substr(slash == std::string::npos ? 0 : slash + 1), base, mask)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !IsStoredMessage(st)) return false;
  entry = MakeEntry(base, mask, rotation, st);
  return true;
}

uint32_t ImapUidNext(const ImapFolderScan& scan) { return scan.uidNext; }

int64_t ImapFolderTotalSize(const ImapFolderScan& scan) {
  int64_t total = 0;
  for (const MessageTableEntry& e : scan.table) total += e.size;
  return total;
}

bool ImapScanFolder(const std::string& mailbox, const std::string& folder, ImapFolderScan& scan) {
  std::string box, path;
  if (!ImapFolderPath(mailbox, folder, path, &box)) return false;
  ImapFolderScan s;
  FolderIdentity id;
  CachedFolderScan shared;
  // The identity is read before the names and looked at again after them:
  // a folder turned meanwhile (once in sixteen years) is read again in its
  // new order, so a table never mixes two.
  // The record's last name after the names were read (0 when not read).
  uint32_t lastAfter = 0;
  for (int attempt = 0;; ++attempt) {
    lastAfter = 0;
    // The directory is held from before its identity is read: while the
    // name still leads to it after the names were read, identity and names
    // are its own, and the session works through it from here on.
    s.dir = FolderDir::Open(path);
    if (!s.dir) return false;
    if (!ImapFolderIdentity(box, path, id)) return false;
    if (!ScanFolder(path, id.uidValidity, id.rotation, shared)) return false;
    if (!s.dir->At(path)) {
      // Renamed away, or another folder made under the name meanwhile.
      if (attempt >= 2) return false;
      continue;
    }
    mailbox_names::FolderRecord after;
    if (attempt >= 2) break;
    if (!mailbox_names::ReadFolderRecord(path, after, WaitingAllowed())) {
      // Held by a writer: only a look that may wait can tell.
      if (errno == EWOULDBLOCK && WouldWait()) return false;
      break;
    }
    if (after.rotation == id.rotation && after.uidValidity == id.uidValidity) {
      if (after.haveLast) lastAfter = after.last;
      break;
    }
  }
  s.uidValidity = id.uidValidity;
  s.rotation = id.rotation;
  s.table = std::move(shared.table);
  // Above every UID given: the record's last name (its message may be
  // gone) and the folder's highest. Names given later only lie above.
  const uint64_t given = static_cast<uint64_t>(mailbox_names::UidOfName(id.lastName, id.rotation)) + 1;
  const uint64_t held = s.table.empty() ? 0 : static_cast<uint64_t>(s.table.Known(s.table.size() - 1).uid) + 1;
  // A name above the record's last (a file copied in by hand): names are
  // given from the record alone, so it is raised before a client sees it.
  // (A writer's name read before its record was is below the record after.)
  if (held > given &&
      (lastAfter == 0 || held > static_cast<uint64_t>(mailbox_names::UidOfName(lastAfter, id.rotation)) + 1)) {
    if (WouldWait()) return false;
    mailbox_names::RaiseLastName(path, mailbox_names::NameOfUid(static_cast<uint32_t>(held - 1), id.rotation),
                                 id.rotation);
  }
  s.uidNext = static_cast<uint32_t>(std::min<uint64_t>(std::max(given, held), UINT32_MAX));
  s.folderAttributes = shared.attributes;
  s.messageCount = static_cast<int32_t>(s.table.size());
  s.unseenCount = shared.unseen;
  s.recentCount = s.unseenCount;
  scan = std::move(s);
  return true;
}

int32_t ReadFolderAttributes(const std::string& folderPath) {
  std::string name;
  int32_t mask;
  FindAttributeFile(folderPath, name, mask);
  return mask;
}

bool WriteFolderAttributes(const std::string& folderPath, int32_t bits, bool clear) {
  // Renaming the one file from its old mask to its new one is atomic, so a
  // reader never sees the folder without attributes; a rename that finds its
  // source gone lost a race with another session and starts over from what
  // that session wrote.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name;
    int32_t mask;
    FindAttributeFile(folderPath, name, mask);
    int32_t wanted = clear ? (mask & ~bits) : (mask | bits);
    std::string target = "flags." + std::to_string(wanted);
    std::string targetPath = platform::JoinPath(folderPath, target);
    if (name.empty()) {
      platform::UniqueFd fd = platform::OpenFile(targetPath, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd) return true;
      if (errno == EEXIST) continue;
      return false;
    }
    if (name == target) return true;
    std::string from = platform::JoinPath(folderPath, name);
    if (platform::RenameNoReplace(from, targetPath)) return true;
    if (errno == ENOENT) continue;
    if (errno == EEXIST) {
      // The wanted file is there already: drop the stale one beside it.
      unlink(from.c_str());
      return true;
    }
    return false;
  }
  return false;
}

bool SetFolderAttributes(const ImapStoreSession& session, const std::string& folder, int32_t bits,
                         bool clear) {
  std::string path;
  if (!ImapFolderPath(session.mailbox, folder, path)) return false;
  return WriteFolderAttributes(path, bits, clear);
}

int32_t GetFolderAttributes(const ImapStoreSession& session, const std::string& folder) {
  std::string box, path;
  bool exists = false;
  if (!ImapMailboxDirectory(session.mailbox, box, false)) return -1;
  if (!ResolveFolderPath(box, folder, path, &exists) || !exists) return -1;
  return ReadFolderAttributes(path);
}

bool SelectedFolderReadOnly(const ImapStoreSession& session) {
  return (session.folder.folderAttributes & (ImapFolderExamined | ImapFolderReadOnly)) != 0;
}
