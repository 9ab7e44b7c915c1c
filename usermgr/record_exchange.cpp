/*
 * Exchanges the records of one type between the record tree and a pair of files, an index of
 * fixed-size entries and a data file of record images. The public import and export functions turn
 * the type value into a record struct and run a template for it, with small traits supplying node
 * kind, folder and key. Import decodes each record, saves it to the database and then adds its
 * node; export reads the nodes of one folder. Both return a count, or -1 for a file error.
 * Passwords follow the server's EncryptPasswords setting in both directions, so a file has to be
 * read under the setting it was written with.
 */
#include "usermgr/record_exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/ascii.h"
#include "common/record_paths.h"
#include "common/settings.h"
#include "guikit/string_table.h"
#include "platform/files.h"
#include "userdb/record_codec.h"
#include "usermgr/record_rules.h"
#include "usermgr/record_store.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

// The key's 51 bytes and a 4-byte offset into the data file: 51 + 4 = 55. The second entry thus
// starts at byte 55 and its offset at byte 106.
constexpr size_t kIndexEntrySize = 55;
constexpr size_t kIndexKeyWidth = 51;  // 50 characters and a NUL
constexpr size_t kNodeTextMax = 127;

// Indexed by ExchangeType, so the order here has to match the enum.
const char* const kBaseNames[kExchangeTypeCount] = {"tvruser", "tvrlist", "tvrauto", "tvrexec", "tvrrpop", "tvrroute"};

// What tells the six types apart: the node kind, the folder's image, the key.
template <class R>
struct Exchange;
// The key is written to the index on export. Import finds records by offset alone and does not
// read the key back.
template <>
struct Exchange<USERSTRUCT> {
  static constexpr uint32_t kKind = KindUser;
  static constexpr uint32_t kFolder = ImageGroup;
  static const char* Key(const USERSTRUCT& r) { return r.Alias; }
};
template <>
struct Exchange<LISTSTRUCT> {
  static constexpr uint32_t kKind = KindList;
  static constexpr uint32_t kFolder = ImageList;
  static const char* Key(const LISTSTRUCT& r) { return r.Alias; }
};
template <>
struct Exchange<AUTOSTRUCT> {
  static constexpr uint32_t kKind = KindAuto;
  static constexpr uint32_t kFolder = ImageResponder;
  static const char* Key(const AUTOSTRUCT& r) { return r.Name; }
};
template <>
struct Exchange<EXECSTRUCT> {
  static constexpr uint32_t kKind = KindExec;
  static constexpr uint32_t kFolder = ImageProgram;
  static const char* Key(const EXECSTRUCT& r) { return r.Alias; }
};
template <>
struct Exchange<ACCOUNTSTRUCT> {
  static constexpr uint32_t kKind = KindAccount;
  static constexpr uint32_t kFolder = ImageAccount;
  static const char* Key(const ACCOUNTSTRUCT& r) { return r.Name; }
};
template <>
struct Exchange<ROUTESTRUCT> {
  static constexpr uint32_t kKind = KindRoute;
  static constexpr uint32_t kFolder = ImageRoutes;
  static const char* Key(const ROUTESTRUCT& r) { return r.Name; }
};

// Responders and accounts may be global; with "Create automatically" they
// go to the global folders.
template <class R>
constexpr bool kMayBeGlobal = std::is_same_v<R, AUTOSTRUCT> || std::is_same_v<R, ACCOUNTSTRUCT>;

// The folder of `image` under `node`; null when the node has none.
TreeNode* FolderOf(TreeNode* node, uint32_t image) {
  // Null is accepted so that the result of a failed domain lookup can be passed straight in.
  // Getting the node itself back counts as not found; otherwise records would be placed directly
  // under the domain or server.
  if (node == nullptr) return nullptr;
  TreeNode* folder = RecordTree::FindChildNodeByImage(node, static_cast<int>(image));
  return folder == node ? nullptr : folder;
}

// An unloaded folder is loaded first, or its records would look absent and be imported a second
// time. The comparison ignores ASCII case.
bool FolderShows(RecordTree& tree, TreeNode* folder, const std::string& text) {
  if (folder->NeedsLoad()) tree.LoadNode(folder);
  for (const auto& child : folder->Children())
    if (AsciiEqualNoCase(child->Text().substr(0, kNodeTextMax), text)) return true;
  return false;
}

// A missing index means nothing to import and gives 0, while an index without its data file gives
// -1. An error halfway also gives -1, but records saved before it stay in the database and the
// tree.
template <class R>
int ImportType(ExchangeType type, RecordTree& tree, const ExchangeRun& run) {
  using X = Exchange<R>;
  std::string index, data;
  if (!platform::ReadFile(ExchangeIndexPath(run.directory, type), index)) return 0;
  if (!platform::ReadFile(ExchangeDataPath(run.directory, type), data)) return -1;
  TreeNode* server = tree.Server();
  if (server == nullptr) return 0;

  // The one target folder, or none when each record's own domain decides.
  TreeNode* target = nullptr;
  bool perRecord = false;
  // Routes belong to no domain, so they go to the server's folder whatever the run asks for.
  if constexpr (std::is_same_v<R, ROUTESTRUCT>) {
    target = FolderOf(server, X::kFolder);
  } else if (run.createAutomatically && kMayBeGlobal<R>) {
    target = FolderOf(server, X::kFolder);
  } else if (run.createAutomatically) {
    perRecord = true;
  } else {
    target = FolderOf(FindOrCreateDomainNode(tree, run.domain), X::kFolder);
  }
  if (target == nullptr && !perRecord) return 0;

  bool encrypted = GetServerSettings()->EncryptPasswords != 0;
  int count = 0;
  // An index of 120 bytes yields two entries, at 0 and 55; at 110 only 10 bytes are left, and the
  // import ends with -1.
  for (size_t at = 0; at < index.size(); at += kIndexEntrySize) {
    // A cut entry or record is a read error: its missing bytes are unknown.
    if (index.size() - at < kIndexEntrySize) return -1;
    uint32_t offset = static_cast<uint32_t>(
        userdb::GetInt32(reinterpret_cast<const unsigned char*>(index.data() + at + kIndexKeyWidth)));
    // The offset is compared with the size first, so the subtraction cannot wrap around. A
    // negative offset became a very large unsigned number in the cast and is rejected here as
    // well.
    if (offset >= data.size() || data.size() - offset < static_cast<size_t>(userdb::kImageSize<R>)) return -1;
    R r{};
    userdb::DecodeRecord(reinterpret_cast<const unsigned char*>(data.data() + offset), r);
    if (encrypted) userdb::UnscramblePasswordFields(r);

    TreeNode* folder = target;
    if constexpr (!std::is_same_v<R, ROUTESTRUCT>) {
      // The domain chosen for the run replaces the one in the file, so records can be imported
      // into another domain than they came from.
      if (!run.createAutomatically) {
        SetField(r.Domain, run.domain);
      } else if constexpr (std::is_same_v<R, AUTOSTRUCT>) {
        r.Flags |= AutoFlagGlobal;
      } else if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) {
        r.Flags |= AccountFlagGlobal;
      } else {
        // A record with an empty domain gets no folder here and is skipped below.
        folder = FolderOf(FindOrCreateDomainNode(tree, FieldText(r.Domain)), X::kFolder);
      }
    }
    if (folder == nullptr) continue;
    RecordPtr record = std::make_shared<RecordValue>(r);
    std::string text = RecordTree::RecordText(X::kKind, *record, RecordTree::RecordDomain(*record));
    // A record already shown is skipped without being counted or listed as refused. Because
    // imported records get nodes at once, this also catches a repeat within the same file.
    if (FolderShows(tree, folder, text.substr(0, kNodeTextMax))) continue;

    // Stored first: a record the database refused is neither shown nor
    // counted.
    std::get<R>(*record).Id = 0;
    if (SaveToDatabase(*record) < 0) {
      if (run.refusals) run.refusals->push_back(text + ": " + StoreRefusalText());
      continue;
    }
    tree.AddRecordNode(folder, X::kKind, record);
    ++count;
  }
  return count;
}

// Creates `path` for writing, empty and readable by its owner only (the
// records hold passwords): a file there before is replaced, not reused
// with its old mode.
platform::UniqueFd CreateExchangeFile(const std::string& path) {
  ::unlink(path.c_str());
  return platform::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

template <class R>
int ExportType(ExchangeType type, RecordTree& tree, const ExchangeRun& run) {
  using X = Exchange<R>;
  std::string indexPath = ExchangeIndexPath(run.directory, type);
  std::string dataPath = ExchangeDataPath(run.directory, type);
  TreeNode* server = tree.Server();
  // Never created here: an export reads, so a domain the tree does not
  // show has nothing to give.
  TreeNode* folder = nullptr;
  if constexpr (std::is_same_v<R, ROUTESTRUCT>)
    folder = FolderOf(server, X::kFolder);
  else
    folder = FolderOf(tree.FindExistingDomainNode(run.domain), X::kFolder);
  if (folder != nullptr && folder->NeedsLoad()) tree.LoadNode(folder);

  // One question covers both files and names the index if it exists. Without a callback the answer
  // counts as No, and the return comes before either file is touched.
  const std::string* existing = FileExists(indexPath) ? &indexPath : FileExists(dataPath) ? &dataPath : nullptr;
  if (existing != nullptr && !(run.confirmOverwrite && run.confirmOverwrite(*existing))) return 0;
  // Both files are created even when there is no folder or it is empty; the result is then a
  // valid, empty pair and a count of 0.
  platform::UniqueFd idx = CreateExchangeFile(indexPath);
  platform::UniqueFd dat = CreateExchangeFile(dataPath);
  if (!idx || !dat) return -1;

  bool encrypted = GetServerSettings()->EncryptPasswords != 0;
  int count = 0;
  uint32_t offset = 0;
  if (folder != nullptr)
    for (const auto& child : folder->Children()) {
      const R* stored = child->Data() ? RecordAs<R>(*child->Data()) : nullptr;
      if (stored == nullptr) continue;
      // Paths and passwords are changed below for the file only, so the work is done on a copy and
      // the tree's record keeps its values.
      R copy = *stored;
      // The files it names as the store keeps them (relative to the
      // configuration folder): the exchange names no folder of this home.
      StoreRecordPaths(copy, State().ServerConfigPath);
      if (encrypted) userdb::ScramblePasswordFields(copy);
      userdb::RecordImage<R> image = userdb::EncodeRecord(copy);
      unsigned char entry[kIndexEntrySize] = {};
      // The first 50 characters of the key; the rest of its 51 bytes NUL.
      const char* key = X::Key(copy);
      std::memcpy(entry, key, strnlen(key, kIndexKeyWidth - 1));
      userdb::PutInt32(entry + kIndexKeyWidth, static_cast<int32_t>(offset));
      // The image is written before its index entry, so a failed write does not leave an entry
      // pointing at an image that was never written.
      if (!platform::WriteAll(dat.get(), image.data(), image.size()) ||
          !platform::WriteAll(idx.get(), entry, sizeof entry))
        return -1;
      offset += static_cast<uint32_t>(image.size());
      ++count;
    }
  return count;
}

// The struct passed to f is empty and serves only to carry its type; an unknown type value gives 0
// without calling f.
template <class F>
int ForType(ExchangeType type, F&& f) {
  switch (type) {
    case ExchangeUsers: return f(USERSTRUCT{});
    case ExchangeLists: return f(LISTSTRUCT{});
    case ExchangeResponders: return f(AUTOSTRUCT{});
    case ExchangeExecutables: return f(EXECSTRUCT{});
    case ExchangeAccounts: return f(ACCOUNTSTRUCT{});
    case ExchangeRoutes: return f(ROUTESTRUCT{});
    default: return 0;
  }
}

}  // namespace

// The type is used as an array index without a check, so it must be one of the six. Import and
// export get here through ForType, which lets no other value pass.
std::string ExchangeIndexPath(const std::string& directory, ExchangeType type) {
  return directory + "/" + kBaseNames[type] + ".idx";
}
std::string ExchangeDataPath(const std::string& directory, ExchangeType type) {
  return directory + "/" + kBaseNames[type] + ".dat";
}

int ImportRecords(ExchangeType type, RecordTree& tree, const ExchangeRun& run) {
  return ForType(type, [&](auto r) { return ImportType<decltype(r)>(type, tree, run); });
}

int ExportRecords(ExchangeType type, RecordTree& tree, const ExchangeRun& run) {
  return ForType(type, [&](auto r) { return ExportType<decltype(r)>(type, tree, run); });
}

// Returns null for an empty name or when the database refuses the new domain, so callers must be
// ready for null.
TreeNode* FindOrCreateDomainNode(RecordTree& tree, const std::string& name) {
  if (name.empty()) return nullptr;
  if (TreeNode* node = tree.FindExistingDomainNode(name)) return node;
  DOMAINSTRUCT d{};
  SetField(d.Name, name);
  SetField(d.AdminAlias, "postmaster");
  SetField(d.AdminMailbox, "admin");
  SetField(d.ListservAlias, "listserv");
  auto record = std::make_shared<RecordValue>(d);
  // A domain the database did not take gets no node: its records could not
  // be placed anywhere the services look.
  if (SaveToDatabase(*record) < 0) return nullptr;
  return tree.AddDomainNode(record);
}

// A negative result prints as 0 with the error mark: results 3 and -1 give a line with 3 and no
// mark, then one with 0 and the mark. The string ids from TextExchangeUsers on must follow the
// order of the types, and each format must take an int and then a string.
std::string ExchangeResultText(const int (&results)[kExchangeTypeCount], const std::vector<std::string>& refusals) {
  std::string mark = Strings().Get(TextExchangeError);
  std::string text;
  for (int t = 0; t < kExchangeTypeCount; ++t) {
    char line[256];
    std::snprintf(line, sizeof line, Strings().Get(TextExchangeUsers + t).c_str(), results[t] < 0 ? 0 : results[t],
                  results[t] < 0 ? mark.c_str() : "");
    text += line;
  }
  if (!refusals.empty()) text += Strings().Get(TextExchangeRefused);
  for (const std::string& why : refusals) text += why + "\n";
  return text;
}

}  // namespace usermgr
