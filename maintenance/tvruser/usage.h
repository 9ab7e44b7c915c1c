// The usage texts of tvruser.
#pragma once

#include "maintenance/tvruser/words.h"

namespace tvruser {

// "Usage:   tvruser <TYP> <COMMAND> <-PARAMETERS>\n" ...
const char* GeneralUsage();
// The usage text of one record type ("" for None).
const char* UsageOf(RecordType type);

}  // namespace tvruser
