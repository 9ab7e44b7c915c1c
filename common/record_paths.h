// The fields of the user-database records that name files: a list's member
// file, file index, welcome text (Responder), log, header and footer, a responder's reply text and
// log, and the path of a file a list offers. They lie in the configuration
// folder, where the tools create them, and are stored relative to it
// (platform/home_paths.h: StoredPathIn, PathIn), so a home copied with
// cp -a names its own files; a relative name in a record has always meant
// a file there. Absolute names of older records are read as they are.
//
// The user database (userdb/) stores and reads every record through these;
// the tools that write record files directly (set-up, conversion) store
// through them too. Where such a file may lie, and which role it may serve,
// the user database judges on every save (userdb/save_checks.h).
//
// Pure text work; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/records.h"

// Each path field of `r` in its stored form (relative to `folder` where it
// lies in it) or as a program uses it (a relative name below `folder`; a
// name that would not fit its field stays as stored). Kinds without path
// fields are left as they are.
void StoreRecordPaths(LISTSTRUCT& r, const std::string& folder);
void StoreRecordPaths(AUTOSTRUCT& r, const std::string& folder);
void StoreRecordPaths(LISTFILE& r, const std::string& folder);
template <class R>
void StoreRecordPaths(R&, const std::string&) {}

void ResolveRecordPaths(LISTSTRUCT& r, const std::string& folder);
void ResolveRecordPaths(AUTOSTRUCT& r, const std::string& folder);
void ResolveRecordPaths(LISTFILE& r, const std::string& folder);
template <class R>
void ResolveRecordPaths(R&, const std::string&) {}

// "the list x@example.test: MemberFile /a/config/x.mls lies in the home
// /a, not in this home /b" for the first path field of `r` naming a file of
// another home (one holding a settings store of its own: a copy made while
// records held absolute paths); "" when none does.
std::string RecordOtherHomeFault(const LISTSTRUCT& r);
std::string RecordOtherHomeFault(const AUTOSTRUCT& r);

// Each path field of `r` that names a file of another home set to the same
// file of this home (platform::InThisHome): what tvrinit -ownfolders does
// for a copy. One line per change: "the list x@example.test: MemberFile
// /a/config/x.mls (in the home /a) is /b/config/x.mls now". A field whose
// file of this home would not fit it keeps its path, and the first such is
// told in `tooLong` ("the list x@example.test: Value too long: MemberFile
// /b/... (the same file of this home) takes at most 259 characters"); the
// caller refuses the record rather than keep the other home's file.
std::vector<std::string> TakeRecordPathsHome(LISTSTRUCT& r, std::string& tooLong);
std::vector<std::string> TakeRecordPathsHome(AUTOSTRUCT& r, std::string& tooLong);
