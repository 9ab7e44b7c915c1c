// Shared by the userdb tests: a fresh database directory opened on the flat
// files, and per-kind access to the TVR_DB_ calls so one test body can
// drive every record kind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace userdb_test {

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

// A TAVRIN_HOME with "<home>/config" opened as the flat-file database.
class FlatDb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_ / "config";
    ::mkdir(dir_.c_str(), 0755);
    ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, dir_.c_str(), 0, Scramble()), 1);
    ROUTESTRUCT r;
    TVR_DB_GetFirstRoute(1, &r);  // empties the shared filter left by another test
  }
  void TearDown() override { TVR_DB_CloseDatabase(nullptr); }
  virtual bool Scramble() const { return false; }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  long FileSize(const std::string& name) const {
    struct stat st;
    return ::stat(File(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }

  tavrin_test::TempHome home_;
  std::string dir_;
};

template <class R>
struct Kind;

template <>
struct Kind<DOMAINSTRUCT> {
  static constexpr long kSize = kDomainRecordSize;
  static constexpr const char* kName = "domain";
  static constexpr const char* kFile = "tvrdom";
  static constexpr bool kHasDomain = false;
  static DOMAINSTRUCT Make(const std::string& key, const std::string&) {
    DOMAINSTRUCT r{};
    Set(r.Name, key);
    Set(r.Description, "first");
    return r;
  }
  static char* Key(DOMAINSTRUCT& r) { return r.Name; }
  static char* Domain(DOMAINSTRUCT&) { return nullptr; }
  static char* Changeable(DOMAINSTRUCT& r) { return r.Description; }
  static bool First(DOMAINSTRUCT* o, const char*) { return TVR_DB_GetFirstDomain(1, o); }
  static bool Next(DOMAINSTRUCT* o) { return TVR_DB_GetNextDomain(1, o); }
  static bool Pos(int p, const char*, DOMAINSTRUCT* o) { return TVR_DB_GetDomainPos(1, p, o); }
  static bool Get(const char* k, char*, DOMAINSTRUCT* o) { return TVR_DB_GetDomain(1, k, o); }
  static int Save(DOMAINSTRUCT* r) { return TVR_DB_SaveDomain(1, r); }
  static int Delete(DOMAINSTRUCT* r) { return TVR_DB_DeleteDomain(1, r); }
};

template <>
struct Kind<USERSTRUCT> {
  static constexpr long kSize = kUserRecordSize;
  static constexpr const char* kName = "user";
  static constexpr const char* kFile = "tvruser";
  static constexpr bool kHasDomain = true;
  static USERSTRUCT Make(const std::string& key, const std::string& domain) {
    USERSTRUCT r{};
    Set(r.Alias, key);
    Set(r.Domain, domain);
    Set(r.Account, key);
    Set(r.Password, "pw-" + key);
    Set(r.Name, "first");
    r.InfoOlder = 7;
    return r;
  }
  static char* Key(USERSTRUCT& r) { return r.Alias; }
  static char* Domain(USERSTRUCT& r) { return r.Domain; }
  static char* Changeable(USERSTRUCT& r) { return r.Name; }
  static bool First(USERSTRUCT* o, const char* d) { return TVR_DB_GetFirstUser(1, o, d); }
  static bool Next(USERSTRUCT* o) { return TVR_DB_GetNextUser(1, o); }
  static bool Pos(int p, const char* d, USERSTRUCT* o) { return TVR_DB_GetUserPos(1, p, d, o); }
  static bool Get(const char* k, char* d, USERSTRUCT* o) { return TVR_DB_GetUser(1, k, d, o); }
  static int Save(USERSTRUCT* r) { return TVR_DB_SaveUser(1, r); }
  static int Delete(USERSTRUCT* r) { return TVR_DB_DeleteUser(1, r); }
};

template <>
struct Kind<LISTSTRUCT> {
  static constexpr long kSize = kListRecordSize;
  static constexpr const char* kName = "list";
  static constexpr const char* kFile = "tvrlist";
  static constexpr bool kHasDomain = true;
  static LISTSTRUCT Make(const std::string& key, const std::string& domain) {
    LISTSTRUCT r{};
    Set(r.Alias, key);
    Set(r.Domain, domain);
    Set(r.Name, "first");
    r.MaxRecip = 9;
    return r;
  }
  static char* Key(LISTSTRUCT& r) { return r.Alias; }
  static char* Domain(LISTSTRUCT& r) { return r.Domain; }
  static char* Changeable(LISTSTRUCT& r) { return r.Name; }
  static bool First(LISTSTRUCT* o, const char* d) { return TVR_DB_GetFirstList(1, o, d); }
  static bool Next(LISTSTRUCT* o) { return TVR_DB_GetNextList(1, o); }
  static bool Pos(int p, const char* d, LISTSTRUCT* o) { return TVR_DB_GetListPos(1, p, d, o); }
  static bool Get(const char* k, char* d, LISTSTRUCT* o) { return TVR_DB_GetList(1, k, d, o); }
  static int Save(LISTSTRUCT* r) { return TVR_DB_SaveList(1, r); }
  static int Delete(LISTSTRUCT* r) { return TVR_DB_DeleteList(1, r); }
};

template <>
struct Kind<AUTOSTRUCT> {
  static constexpr long kSize = kAutoRecordSize;
  static constexpr const char* kName = "auto";
  static constexpr const char* kFile = "tvrauto";
  static constexpr bool kHasDomain = true;
  static AUTOSTRUCT Make(const std::string& key, const std::string& domain) {
    AUTOSTRUCT r{};
    Set(r.Name, key);
    Set(r.Domain, domain);
    Set(r.ResText, "first");
    r.BeginDate = 9825;
    return r;
  }
  static char* Key(AUTOSTRUCT& r) { return r.Name; }
  static char* Domain(AUTOSTRUCT& r) { return r.Domain; }
  static char* Changeable(AUTOSTRUCT& r) { return r.ResText; }
  static bool First(AUTOSTRUCT* o, const char* d) { return TVR_DB_GetFirstAuto(1, o, d); }
  static bool Next(AUTOSTRUCT* o) { return TVR_DB_GetNextAuto(1, o); }
  static bool Pos(int p, const char* d, AUTOSTRUCT* o) { return TVR_DB_GetAutoPos(1, p, d, o); }
  static bool Get(const char* k, char* d, AUTOSTRUCT* o) { return TVR_DB_GetAuto(1, k, d, o); }
  static int Save(AUTOSTRUCT* r) { return TVR_DB_SaveAuto(1, r); }
  static int Delete(AUTOSTRUCT* r) { return TVR_DB_DeleteAuto(1, r); }
};

template <>
struct Kind<EXECSTRUCT> {
  static constexpr long kSize = kExecRecordSize;
  static constexpr const char* kName = "exec";
  static constexpr const char* kFile = "tvrexec";
  static constexpr bool kHasDomain = true;
  static EXECSTRUCT Make(const std::string& key, const std::string& domain) {
    EXECSTRUCT r{};
    Set(r.Alias, key);
    Set(r.Domain, domain);
    Set(r.Name, "first");
    Set(r.Application, "/bin/true");
    return r;
  }
  static char* Key(EXECSTRUCT& r) { return r.Alias; }
  static char* Domain(EXECSTRUCT& r) { return r.Domain; }
  static char* Changeable(EXECSTRUCT& r) { return r.Name; }
  static bool First(EXECSTRUCT* o, const char* d) { return TVR_DB_GetFirstExec(1, o, d); }
  static bool Next(EXECSTRUCT* o) { return TVR_DB_GetNextExec(1, o); }
  static bool Pos(int p, const char* d, EXECSTRUCT* o) { return TVR_DB_GetExecPos(1, p, d, o); }
  static bool Get(const char* k, char* d, EXECSTRUCT* o) { return TVR_DB_GetExec(1, k, d, o); }
  static int Save(EXECSTRUCT* r) { return TVR_DB_SaveExec(1, r); }
  static int Delete(EXECSTRUCT* r) { return TVR_DB_DeleteExec(1, r); }
};

template <>
struct Kind<ACCOUNTSTRUCT> {
  static constexpr long kSize = kAccountRecordSize;
  static constexpr const char* kName = "account";
  static constexpr const char* kFile = "tvrrpop";
  static constexpr bool kHasDomain = true;
  static ACCOUNTSTRUCT Make(const std::string& key, const std::string& domain) {
    ACCOUNTSTRUCT r{};
    Set(r.Name, key);
    Set(r.Domain, domain);
    Set(r.Host, "first");
    Set(r.Password, "remote-pw");
    Set(r.RasPassword, "dial-pw");
    return r;
  }
  static char* Key(ACCOUNTSTRUCT& r) { return r.Name; }
  static char* Domain(ACCOUNTSTRUCT& r) { return r.Domain; }
  static char* Changeable(ACCOUNTSTRUCT& r) { return r.Host; }
  static bool First(ACCOUNTSTRUCT* o, const char* d) { return TVR_DB_GetFirstAccount(1, o, d); }
  static bool Next(ACCOUNTSTRUCT* o) { return TVR_DB_GetNextAccount(1, o); }
  static bool Pos(int p, const char* d, ACCOUNTSTRUCT* o) { return TVR_DB_GetAccountPos(1, p, d, o); }
  static bool Get(const char* k, char* d, ACCOUNTSTRUCT* o) { return TVR_DB_GetAccount(1, k, d, o); }
  static int Save(ACCOUNTSTRUCT* r) { return TVR_DB_SaveAccount(1, r); }
  static int Delete(ACCOUNTSTRUCT* r) { return TVR_DB_DeleteAccount(1, r); }
};

template <>
struct Kind<ROUTESTRUCT> {
  static constexpr long kSize = kRouteRecordSize;
  static constexpr const char* kName = "route";
  static constexpr const char* kFile = "tvrroute";
  static constexpr bool kHasDomain = false;
  static ROUTESTRUCT Make(const std::string& key, const std::string&) {
    ROUTESTRUCT r{};
    Set(r.Name, key);
    Set(r.Destination, "first");
    Set(r.EtrnNode, "node");
    Set(r.RasPassword, "dial-pw");
    r.Type = RouteTypeHost;
    return r;
  }
  static char* Key(ROUTESTRUCT& r) { return r.Name; }
  static char* Domain(ROUTESTRUCT&) { return nullptr; }
  static char* Changeable(ROUTESTRUCT& r) { return r.Destination; }
  static bool First(ROUTESTRUCT* o, const char*) { return TVR_DB_GetFirstRoute(1, o); }
  static bool Next(ROUTESTRUCT* o) { return TVR_DB_GetNextRoute(1, o); }
  static bool Pos(int p, const char*, ROUTESTRUCT* o) { return TVR_DB_GetRoutePos(1, p, o); }
  static bool Get(const char* k, char*, ROUTESTRUCT* o) { return TVR_DB_GetRoute(1, k, o); }
  static int Save(ROUTESTRUCT* r) { return TVR_DB_SaveRoute(1, r); }
  static int Delete(ROUTESTRUCT* r) { return TVR_DB_DeleteRoute(1, r); }
};

// Keys of a whole listing (first call with `domain`, then next calls).
template <class R>
std::vector<std::string> ListKeys(const char* domain) {
  std::vector<std::string> keys;
  R r;
  for (bool ok = Kind<R>::First(&r, domain); ok; ok = Kind<R>::Next(&r)) keys.push_back(Kind<R>::Key(r));
  return keys;
}

}  // namespace userdb_test
