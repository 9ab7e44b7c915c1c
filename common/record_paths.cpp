/*
 * Rewrites the path fields of list, responder and list-file records in place, or reports on them.
 * EachList and EachAuto hand each path field and its name to a callback, and Store, Resolve, Fault
 * and TakeHome do the work on one field. A LISTFILE has a single path, so it goes to its helper
 * directly. Storing and resolving need the same folder, or a relative name would come back as a
 * different file.
 */
#include "common/record_paths.h"

#include <cstring>

#include "common/address.h"
#include "common/field_text.h"
#include "common/home_folders.h"
#include "platform/home_paths.h"

namespace {

// N is deduced from the array, so each field is bounded by its own size; strnlen stops at N even
// when a field has no terminating NUL.
template <size_t N>
void Store(char (&field)[N], const std::string& folder) {
  const std::string stored = platform::StoredPathIn(folder, std::string(field, strnlen(field, N)));
  CopyBounded(field, stored.c_str(), N);
}

template <size_t N>
void Resolve(char (&field)[N], const std::string& folder) {
  const std::string path = platform::PathIn(folder, std::string(field, strnlen(field, N)));
  // A path of N characters leaves no room for the NUL, so it is skipped whole: a cut path would
  // name a different file.
  if (path.size() < N) CopyBounded(field, path.c_str(), N);
}

template <size_t N>
std::string Fault(const char* name, const char (&field)[N], const std::string& owner) {
  const std::string fault = OtherHomeFault(name, std::string(field, strnlen(field, N)));
  // An empty result stays empty, without the owner, because the callers test for emptiness to
  // detect a fault.
  return fault.empty() ? fault : owner + ": " + fault;
}

template <size_t N>
void TakeHome(const char* name, char (&field)[N], const std::string& owner, std::vector<std::string>& told,
              std::string& tooLong) {
  const std::string path(field, strnlen(field, N));
  const std::string other = platform::OtherHomeOf(path);
  if (other.empty()) return;
  const std::string own = platform::InThisHome(path);
  // With N = 260, a path of 259 characters fits and one of 260 is refused.
  if (own.size() >= N) {
    // Only the first misfit is told, and text already in tooLong on entry counts as one. Fields
    // moved earlier stay changed, so a record may be half converted when tooLong is set.
    if (tooLong.empty())
      tooLong = owner + ": " + TooLongReason(std::string(name) + " " + own + " (the same file of this home)", N - 1);
    return;
  }
  told.push_back(owner + ": " + name + " " + path + " (in the home " + other + ") is " + own + " now");
  CopyBounded(field, own.c_str(), N);
}

std::string ListName(const LISTSTRUCT& r) { return std::string("the list ") + r.Alias + "@" + r.Domain; }
std::string AutoName(const AUTOSTRUCT& r) {
  return std::string("the responder ") + r.Name + (r.Domain[0] ? std::string("@") + r.Domain : std::string());
}

// The path fields of each kind by their names, for every walk above.
template <class R, class F>
void EachList(R& r, F&& f) {
  // This order decides which field's fault is reported first.
  f("MemberFile", r.MemberFile);
  f("Responder", r.Responder);
  f("IndexFile", r.IndexFile);
  f("LogFile", r.LogFile);
  f("HeaderFile", r.HeaderFile);
  f("FooterFile", r.FooterFile);
}
template <class R, class F>
void EachAuto(R& r, F&& f) {
  f("FileName", r.FileName);
  f("LogFile", r.LogFile);
}

}  // namespace

void StoreRecordPaths(LISTSTRUCT& r, const std::string& folder) {
  EachList(r, [&](const char*, auto& field) { Store(field, folder); });
}
void StoreRecordPaths(AUTOSTRUCT& r, const std::string& folder) {
  EachAuto(r, [&](const char*, auto& field) { Store(field, folder); });
}
void StoreRecordPaths(LISTFILE& r, const std::string& folder) { Store(r.Path, folder); }

void ResolveRecordPaths(LISTSTRUCT& r, const std::string& folder) {
  EachList(r, [&](const char*, auto& field) { Resolve(field, folder); });
}
void ResolveRecordPaths(AUTOSTRUCT& r, const std::string& folder) {
  EachAuto(r, [&](const char*, auto& field) { Resolve(field, folder); });
}
void ResolveRecordPaths(LISTFILE& r, const std::string& folder) { Resolve(r.Path, folder); }

std::string RecordOtherHomeFault(const LISTSTRUCT& r) {
  std::string fault;
  const std::string owner = ListName(r);
  EachList(r, [&](const char* name, const auto& field) {
    if (fault.empty()) fault = Fault(name, field, owner);
  });
  return fault;
}

std::string RecordOtherHomeFault(const AUTOSTRUCT& r) {
  std::string fault;
  const std::string owner = AutoName(r);
  EachAuto(r, [&](const char* name, const auto& field) {
    if (fault.empty()) fault = Fault(name, field, owner);
  });
  return fault;
}

std::vector<std::string> TakeRecordPathsHome(LISTSTRUCT& r, std::string& tooLong) {
  std::vector<std::string> told;
  const std::string owner = ListName(r);
  EachList(r, [&](const char* name, auto& field) { TakeHome(name, field, owner, told, tooLong); });
  return told;
}

std::vector<std::string> TakeRecordPathsHome(AUTOSTRUCT& r, std::string& tooLong) {
  std::vector<std::string> told;
  const std::string owner = AutoName(r);
  EachAuto(r, [&](const char* name, auto& field) { TakeHome(name, field, owner, told, tooLong); });
  return told;
}
