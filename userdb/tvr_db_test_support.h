// Shared by the userdb tests: a fresh database directory opened on the flat
// files, and per-kind access to the sample records and the TVR_DB_ calls so
// one test body can drive every record kind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/record_traits.h"
#include "common/record_walk.h"
#include "tests/support/sample_records.h"
#include "tests/support/temp_home.h"
#include "userdb/record_codec.h"
#include "userdb/tvr_db.h"
#include "userdb/tvr_db_kinds.h"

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

// Per-kind access for typed tests: the kind's sample record
// (tests/support/sample_records.h) under a key, its file, its key field and
// a text field every store keeps, and the TVR_DB_ calls of the kind.
template <class R>
constexpr auto kChangeable = nullptr;
template <>
constexpr auto kChangeable<DOMAINSTRUCT> = &DOMAINSTRUCT::Description;
template <>
constexpr auto kChangeable<USERSTRUCT> = &USERSTRUCT::Name;
template <>
constexpr auto kChangeable<LISTSTRUCT> = &LISTSTRUCT::Name;
template <>
constexpr auto kChangeable<AUTOSTRUCT> = &AUTOSTRUCT::ResText;
template <>
constexpr auto kChangeable<EXECSTRUCT> = &EXECSTRUCT::Name;
template <>
constexpr auto kChangeable<ACCOUNTSTRUCT> = &ACCOUNTSTRUCT::Host;
template <>
constexpr auto kChangeable<ROUTESTRUCT> = &ROUTESTRUCT::Filter;

template <class R>
struct Kind {
  static constexpr long kSize = userdb::kImageSize<R>;
  static constexpr const char* kFile = records::Kind<R>::kFile;
  static constexpr bool kHasDomain = records::HasDomain<R>;
  static R Make(const std::string& key, const std::string& domain) {
    return tavrin_test::SampleRecord<R>(key, domain);
  }
  static char* Key(R& r) { return records::KeyOf(r); }
  static char* Changeable(R& r) { return r.*kChangeable<R>; }
  static bool First(R* o, const char* d) { return tvrdb::GetFirst(1, o, d); }
  static bool Next(R* o) { return tvrdb::GetNext(1, o); }
  static bool Pos(int p, const char* d, R* o) { return tvrdb::GetPos(1, p, d, o); }
  static bool Get(const char* k, char* d, R* o) { return tvrdb::Get(1, k, d, o); }
  static int Save(R* r) { return tvrdb::Save(1, r); }
  static int Delete(R* r) { return tvrdb::Delete(1, r); }
};

// Keys of a whole listing (first call with `domain`, then next calls).
template <class R>
std::vector<std::string> ListKeys(const char* domain) {
  std::vector<std::string> keys;
  R r;
  for (bool ok = Kind<R>::First(&r, domain); ok; ok = Kind<R>::Next(&r)) keys.push_back(Kind<R>::Key(r));
  return keys;
}

// Every field of `a` equals that of `b` (texts up to their end: a store may
// leave bytes behind a text's NUL as it found them).
template <class R>
void ExpectSameRecord(const R& a, const R& b) {
  records::ForEachFieldOf<R>([&](auto field) {
    using F = decltype(field);
    if constexpr (F::kText) {
      EXPECT_EQ(std::string(a.*F::spec.member), std::string(b.*F::spec.member)) << F::spec.name;
    } else {
      EXPECT_EQ(a.*F::spec.member, b.*F::spec.member) << F::spec.name;
    }
  });
}

// TVR_DB_GetAddress against the four lookups it stands for, on the open
// database: domain "addr.test" is made here with a list "team", a program
// alias "run" and users "bob" and "team" (sample records, every field set);
// each address read gives the bits and the very records the separate
// lookups give.
inline void ExpectAddressReadsAsSeparateLookups() {
  DOMAINSTRUCT dom = tavrin_test::SampleRecord<DOMAINSTRUCT>("addr.test");
  LISTSTRUCT list = tavrin_test::SampleRecord<LISTSTRUCT>("team", "addr.test");
  EXECSTRUCT exec = tavrin_test::SampleRecord<EXECSTRUCT>("run", "addr.test");
  USERSTRUCT bob = tavrin_test::SampleRecord<USERSTRUCT>("bob", "addr.test");
  USERSTRUCT team = tavrin_test::SampleRecord<USERSTRUCT>("team", "addr.test");
  ASSERT_GE(TVR_DB_SaveDomain(1, &dom), 0);
  ASSERT_GE(TVR_DB_SaveList(1, &list), 0);
  ASSERT_GE(TVR_DB_SaveExec(1, &exec), 0);
  ASSERT_GE(TVR_DB_SaveUser(1, &bob), 0);
  ASSERT_GE(TVR_DB_SaveUser(1, &team), 0);
  const struct {
    const char* local;
    const char* domain;
    int bits;
  } cases[] = {
      {"bob", "addr.test", TvrAddrDomain | TvrAddrUser},
      {"BOB", "Addr.Test", TvrAddrDomain | TvrAddrUser},
      {"team", "addr.test", TvrAddrDomain | TvrAddrList | TvrAddrUser},
      {"run", "addr.test", TvrAddrDomain | TvrAddrExec},
      {"nobody", "addr.test", TvrAddrDomain},
      {"bob", "other.test", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + "@" + c.domain);
    DOMAINSTRUCT d, d1;
    LISTSTRUCT l, l1;
    EXECSTRUCT e, e1;
    USERSTRUCT u, u1;
    EXPECT_EQ(TVR_DB_GetAddress(1, c.local, c.domain, &d, &l, &e, &u), c.bits);
    EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);
    char buffer[128];
    auto separate = [&](auto get, auto* out) {
      std::memset(out, 0, sizeof *out);
      Set(buffer, c.domain);
      return get(1, c.local, buffer, out);
    };
    const bool domainFound = *c.domain && TVR_DB_GetDomain(1, c.domain, &d1);
    EXPECT_EQ(domainFound, (c.bits & TvrAddrDomain) != 0);
    EXPECT_EQ(separate(TVR_DB_GetList, &l1), (c.bits & TvrAddrList) != 0);
    EXPECT_EQ(separate(TVR_DB_GetExec, &e1), (c.bits & TvrAddrExec) != 0);
    EXPECT_EQ(separate(TVR_DB_GetUser, &u1), (c.bits & TvrAddrUser) != 0);
    if (!domainFound) std::memset(&d1, 0, sizeof d1);
    ExpectSameRecord(d, d1);
    ExpectSameRecord(l, l1);
    ExpectSameRecord(e, e1);
    ExpectSameRecord(u, u1);
  }
  // No domain, no address (a lookup without one would search them all).
  DOMAINSTRUCT d;
  LISTSTRUCT l;
  EXECSTRUCT e;
  USERSTRUCT u;
  EXPECT_EQ(TVR_DB_GetAddress(1, "bob", "", &d, &l, &e, &u), 0);
  EXPECT_EQ(u.Alias[0], '\0');
}

}  // namespace userdb_test
