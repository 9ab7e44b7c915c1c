#include "userdb/save_scene.h"

#include <sys/stat.h>

#include <cstring>
#include <type_traits>

#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "userdb/flatfile_store.h"
#include "userdb/record_codec.h"

namespace userdb {

namespace {

// Reads every record of a kind from the open store.
struct StoreReader {
  const CurrentDb& db;
  template <class R>
  bool operator()(std::vector<R>& out) const {
    if (db.backend->ReadEvery(&out, TablePath(db, records::Kind<R>::kFile))) return true;
    NoteStoreUnavailable();
    return false;
  }
};

// Reads every record of a kind from the flat files of a folder.
struct FolderReader {
  const std::string& folder;
  template <class R>
  bool operator()(std::vector<R>& out) const {
    return FileReadEvery(out, folder + "/" + records::Kind<R>::kFile, false);
  }
};

// Whether `stored` is the record a save of `saved` changes.
template <class Stored, class Saved>
bool IsSaved(const Stored& stored, const Saved& saved) {
  if constexpr (std::is_same_v<Stored, Saved>) {
    return (saved.Id > 0 && stored.Id == saved.Id) || HoldsKeyOf(stored, saved);
  } else {
    return false;
  }
}

void AddUses(SaveScene& scene, const std::vector<FieldFile>& files) {
  for (const FieldFile& f : files) {
    FileIdentity id;
    if (!f.name.empty() && LocateRecordFile(scene.configFolder, f.name, id))
      scene.uses.push_back({id, f.role, f.holder});
  }
}

// The rows of a list's file index: the files it offers (texts). Only a
// plain file in the folder is read: a file index a stored record points
// elsewhere is none the list server would read either.
void AddOfferedFiles(SaveScene& scene, const LISTSTRUCT& list) {
  FileIdentity index;
  const std::string name(list.IndexFile, strnlen(list.IndexFile, sizeof list.IndexFile));
  if (name.empty() || !LocateRecordFile(scene.configFolder, name, index) || !index.exists ||
      !ReservedWhy(scene, index).empty())
    return;
  const std::string path = platform::PathIn(scene.configFolder, name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string rows;
  if (!platform::ReadFile(path, rows)) return;
  const std::string offeredBy = RecordName(list);
  for (size_t at = 0; at + kImageSize<LISTFILE> <= rows.size(); at += kImageSize<LISTFILE>) {
    LISTFILE row;
    DecodeRecord(reinterpret_cast<const unsigned char*>(rows.data() + at), row);
    if (row.FileName[0] != '\0') AddUses(scene, FieldFilesOf(row, offeredBy));
  }
}

// Files of the folder no record may name by their names (ReservedWhy),
// kept by their inodes, so a hard link to one is known for what it is.
void AddReserved(SaveScene& scene) {
  for (const std::string& name : platform::ListDir(scene.configFolder, "*")) {
    FileIdentity id;
    if (!LocateRecordFile(scene.configFolder, name, id) || !id.exists) continue;
    if (std::string why = ReservedWhy(scene, id); !why.empty()) scene.reserved.push_back({id, why});
  }
}

template <class R>
constexpr bool kHasFiles = std::is_same_v<R, LISTSTRUCT> || std::is_same_v<R, AUTOSTRUCT>;

// The scene of the records `read` gives, their files below `folder`;
// `saved` null for a row.
template <class R, class Read>
bool Gather(const Read& read, const std::string& folder, const R* saved, SaveScene& scene,
            std::vector<LISTSTRUCT>* lists) {
  scene = SaveScene();
  scene.configFolder = folder;
  scene.mailFolder = GetServerSettings()->MailPath;
  if constexpr (!kHasFiles<R> && !std::is_same_v<R, LISTFILE>) {
    if (saved != nullptr) return true;  // mailbox folders alone
  }
  std::vector<DOMAINSTRUCT> domains;
  std::vector<LISTSTRUCT> stored;
  std::vector<AUTOSTRUCT> autos;
  if (!read(domains) || !read(stored) || !read(autos)) return false;
  for (const DOMAINSTRUCT& d : domains) scene.domains.emplace_back(d.Name);
  AddReserved(scene);
  for (const LISTSTRUCT& l : stored) {
    AddOfferedFiles(scene, l);
    if (saved == nullptr || !IsSaved(l, *saved)) AddUses(scene, FieldFilesOf(l));
  }
  for (const AUTOSTRUCT& a : autos)
    if (saved == nullptr || !IsSaved(a, *saved)) AddUses(scene, FieldFilesOf(a));
  if (lists != nullptr) *lists = std::move(stored);
  return true;
}

}  // namespace

template <class R>
bool GatherScene(const CurrentDb& db, const R& saved, SaveScene& scene, std::vector<LISTSTRUCT>* lists) {
  return Gather(StoreReader{db}, RecordFolder(db), &saved, scene, lists);
}

bool GatherRowScene(const CurrentDb& db, SaveScene& scene, std::vector<LISTSTRUCT>* lists) {
  return Gather<LISTFILE>(StoreReader{db}, RecordFolder(db), nullptr, scene, lists);
}

bool GatherFolderScene(const std::string& folder, SaveScene& scene) {
  return Gather<LISTFILE>(FolderReader{folder}, folder, nullptr, scene, nullptr);
}

SaveScene EmptyFolderScene(const std::string& folder) {
  SaveScene scene;
  scene.configFolder = folder;
  scene.mailFolder = GetServerSettings()->MailPath;
  AddReserved(scene);
  return scene;
}

void AddRecordFiles(SaveScene& scene, const LISTSTRUCT& r) { AddUses(scene, FieldFilesOf(r)); }
void AddRecordFiles(SaveScene& scene, const AUTOSTRUCT& r) { AddUses(scene, FieldFilesOf(r)); }

template bool GatherScene<DOMAINSTRUCT>(const CurrentDb&, const DOMAINSTRUCT&, SaveScene&, std::vector<LISTSTRUCT>*);
template bool GatherScene<USERSTRUCT>(const CurrentDb&, const USERSTRUCT&, SaveScene&, std::vector<LISTSTRUCT>*);
template bool GatherScene<LISTSTRUCT>(const CurrentDb&, const LISTSTRUCT&, SaveScene&, std::vector<LISTSTRUCT>*);
template bool GatherScene<AUTOSTRUCT>(const CurrentDb&, const AUTOSTRUCT&, SaveScene&, std::vector<LISTSTRUCT>*);
template bool GatherScene<EXECSTRUCT>(const CurrentDb&, const EXECSTRUCT&, SaveScene&, std::vector<LISTSTRUCT>*);
template bool GatherScene<ACCOUNTSTRUCT>(const CurrentDb&, const ACCOUNTSTRUCT&, SaveScene&,
                                         std::vector<LISTSTRUCT>*);
template bool GatherScene<ROUTESTRUCT>(const CurrentDb&, const ROUTESTRUCT&, SaveScene&, std::vector<LISTSTRUCT>*);

}  // namespace userdb
