#include "platform/version.h"

#include "platform/suite_version.h"
#include "platform/version_marker.h"

// "used" keeps the compiler from dropping the array although nothing reads
// it by name; every program is linked with this symbol asked for
// (platform/CMakeLists.txt), which makes the linker take this object.
extern "C" __attribute__((used)) const char tavrin_file_version_marker[] =
    TAVRIN_FILE_VERSION_PREFIX TAVRIN_SUITE_VERSION;

namespace platform {

const char* ProgramVersion() { return tavrin_file_version_marker + sizeof(TAVRIN_FILE_VERSION_PREFIX) - 1; }

}  // namespace platform
