// The shared library as other programs load it: it exports the TVR_DB_
// functions and nothing else, and it runs on the program's own copy of the
// common and platform libraries (one clock, one settings block per process).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/settings.h"
#include "platform/clock.h"
#include "userdb/flatfile_index.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = ::dlopen(TVRUSRDB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    platform::ClearClock();
    if (lib_) ::dlclose(lib_);
  }
  template <class F>
  F* Sym(const char* name) {
    return reinterpret_cast<F*>(::dlsym(lib_, name));
  }
  // What the library resolves the symbol of `fn` (a function of this
  // program) to: the library itself and the libraries it needs are searched.
  void* AsTheLibrarySeesIt(void* fn) {
    Dl_info info{};
    if (!::dladdr(fn, &info) || !info.dli_sname) return nullptr;
    return ::dlsym(lib_, info.dli_sname);
  }
  void* lib_ = nullptr;
  tavrin_test::TempHome home_;
};

TEST_F(SharedLibrary, ExportsTheInterfaceAndWorksOnItsOwn) {
  auto init = Sym<decltype(TVR_DB_InitDatabase)>("TVR_DB_InitDatabase");
  auto save = Sym<decltype(TVR_DB_SaveUser)>("TVR_DB_SaveUser");
  auto get = Sym<decltype(TVR_DB_GetUser)>("TVR_DB_GetUser");
  auto close = Sym<decltype(TVR_DB_CloseDatabase)>("TVR_DB_CloseDatabase");
  ASSERT_TRUE(init && save && get && close);
  // The user database's internals stay hidden, so they never clash with a
  // program (such as this test) that links them directly.
  EXPECT_EQ(::dlsym(lib_, "_ZN6userdb10KeyCompareESt17basic_string_viewIcSt11char_traitsIcEES3_"), nullptr);

  ASSERT_EQ(init(BackendFiles, home_.path().c_str(), 0, true), 1);
  USERSTRUCT u = Kind<USERSTRUCT>::Make("bob", "x.org");
  ASSERT_EQ(save(1, &u), 0);
  USERSTRUCT out{};
  char domain[128] = "";
  ASSERT_TRUE(get(1, "bob", domain, &out));
  EXPECT_STREQ(out.Password, u.Password);
  EXPECT_STREQ(domain, "x.org");
  close(nullptr);
  // The user database's own state is the library's: this program's directly
  // linked copy was never opened.
  EXPECT_FALSE(TVR_DB_GetUser(1, "bob", nullptr, &out));
}

// One clock and one settings block per process: a clock this program sets
// is the clock the library makes its record Ids from, and the settings the
// library would read are this program's.
TEST_F(SharedLibrary, SharesTheProgramsClockAndSettings) {
  auto init = Sym<decltype(TVR_DB_InitDatabase)>("TVR_DB_InitDatabase");
  auto save = Sym<decltype(TVR_DB_SaveDomain)>("TVR_DB_SaveDomain");
  auto close = Sym<decltype(TVR_DB_CloseDatabase)>("TVR_DB_CloseDatabase");
  ASSERT_TRUE(init && save && close);

  platform::SetClock(1262430245);  // 2010-01-02 11:04:05 UTC, far from the real time
  tavrin_test::TempHome other;
  const int32_t programsId = userdb::NewRecordId(other.path()).value();

  ASSERT_EQ(init(BackendFiles, home_.path().c_str(), 0, false), 1);
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("clock.test", "");
  ASSERT_EQ(save(1, &d), 0);
  close(nullptr);
  EXPECT_EQ(d.Id, programsId) << "the library made its Id from a clock of its own";

  void* settings = reinterpret_cast<void*>(&GetServerSettings);
  EXPECT_EQ(AsTheLibrarySeesIt(settings), settings);
  void* clock = reinterpret_cast<void*>(&platform::Now);
  EXPECT_EQ(AsTheLibrarySeesIt(clock), clock);
}

}  // namespace
}  // namespace userdb_test
