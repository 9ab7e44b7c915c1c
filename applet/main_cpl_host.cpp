// A host that is no program of this suite (as a desktop's control panel
// is): it loads the applet library with every symbol bound at once and
// calls its entry. It links nothing of the suite, so whatever the library
// needs must come with the library and the libraries it names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "applet/cpl.h"

namespace {

using Entry = int32_t (*)(void*, unsigned, intptr_t, intptr_t);

TEST(AppletInAnyHost, LoadsWithEverySymbolBoundAndAnswersItsHost) {
  void* handle = dlopen(TAVRIN_APPLET_CPL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "CPlApplet"));
  ASSERT_NE(entry, nullptr) << dlerror();
  EXPECT_EQ(entry(nullptr, applet::CPL_INIT, 0, 0), 1);
  EXPECT_EQ(entry(nullptr, applet::CPL_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(entry(nullptr, applet::CPL_EXIT, 0, 0), 0);
}

}  // namespace
