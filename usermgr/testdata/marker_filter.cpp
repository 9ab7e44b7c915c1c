// A filter library whose constructor leaves a file (named by the variable
// TAVRIN_TEST_MARKER): a user manager that checks the library must not
// load it into its own process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMarker() {
  const char* path = std::getenv("TAVRIN_TEST_MARKER");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t TVRFilterProc(void*) { return 0; }
