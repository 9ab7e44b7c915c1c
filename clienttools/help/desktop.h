// The client utilities run without a display as every desktop tool does
// (guikit/display_fallback.h): console messages instead of boxes.
#pragma once

#include "guikit/display_fallback.h"

namespace clienttools {

using guikit::PrepareDisplay;
using guikit::UseConsoleBoxesOffscreen;

}  // namespace clienttools
