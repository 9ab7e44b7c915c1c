// The shared library as other programs load it: it exports the TVR_DB_
// functions and nothing else, and works on its own copy of the common code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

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
    if (lib_) ::dlclose(lib_);
  }
  template <class F>
  F* Sym(const char* name) {
    return reinterpret_cast<F*>(::dlsym(lib_, name));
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
  // Internals stay hidden, so they never clash with a program's own copy.
  EXPECT_EQ(::dlsym(lib_, "_ZN6userdb10KeyCompareESt17basic_string_viewIcSt11char_traitsIcEES3_"), nullptr);
  EXPECT_EQ(::dlsym(lib_, "_Z16ScramblePasswordPcib"), nullptr);

  ASSERT_EQ(init(BackendFiles, home_.path().c_str(), 0, true), 1);
  USERSTRUCT u = Kind<USERSTRUCT>::Make("bob", "x.org");
  ASSERT_EQ(save(1, &u), 0);
  USERSTRUCT out{};
  char domain[128] = "";
  ASSERT_TRUE(get(1, "bob", domain, &out));
  EXPECT_STREQ(out.Password, "pw-bob");
  EXPECT_STREQ(domain, "x.org");
  close(nullptr);
  // The library's state is its own: this program's copy was never opened.
  EXPECT_FALSE(TVR_DB_GetUser(1, "bob", nullptr, &out));
}

}  // namespace
}  // namespace userdb_test
