// What the rules of a record's fields (userdb/save_checks.h, FieldFault)
// judge a save against, read from the open store: the stored domains, the
// files every other list, responder and list row names, and the files no
// record may name. Internal to userdb/ (the dispatch layer) and the tools
// that write the flat files directly.
//
// Threads: any; reads the store and the file system.
#pragma once

#include <string>
#include <vector>

#include "userdb/dispatch_state.h"
#include "userdb/save_checks.h"

namespace userdb {

// The scene of a save of `saved` (its stored copy - its Id, or its key -
// is left out: a record is not compared with itself). A kind without file
// fields reads nothing but the folders. False when the store could not
// answer (noted as such). `lists` (may be null) receives every stored list.
template <class R>
bool GatherScene(const CurrentDb& db, const R& saved, SaveScene& scene, std::vector<LISTSTRUCT>* lists = nullptr);

// The scene of a list row's save: nothing left out.
bool GatherRowScene(const CurrentDb& db, SaveScene& scene, std::vector<LISTSTRUCT>* lists);

// The scene of the flat files in `folder` (their records' files below it),
// for the tools that append records to them directly (the set-up library,
// the converter); nothing left out. False when a table cannot be read.
bool GatherFolderScene(const std::string& folder, SaveScene& scene);
// The scene of a folder whose tables are about to be replaced (the
// converter): its folders and the files no record may name, no records.
SaveScene EmptyFolderScene(const std::string& folder);

// A record such a tool writes: its files join the scene, so the next one
// is judged against it too. Kinds without files add nothing.
void AddRecordFiles(SaveScene& scene, const LISTSTRUCT& r);
void AddRecordFiles(SaveScene& scene, const AUTOSTRUCT& r);
template <class R>
void AddRecordFiles(SaveScene&, const R&) {}

}  // namespace userdb
