// The nine record-type handlers of tvruser. Each carries out one command
// (ADD, EDIT, DELETE or SHOW) with the options of its parameter text on the
// open user database and reports on the context's output: one line per
// problem, "Write ... OK" / "Delete ... OK" or the records shown.
//
// A command that fails leaves the database as it was (a domain deletion
// keeps what it deleted before a failure). EDIT starts from the stored
// record and changes only the fields its options give.
//
// Results: 0 done, -1 after an error message, kRefusedValue after a value
// that its rule refused (a count that is no number, a name with characters
// no name takes; the program then exits 2). One thread: the handlers use
// the process's TVR_DB_ listing cursors.
#pragma once

#include <string>
#include <string_view>

#include "maintenance/toolbase/console.h"
#include "maintenance/tvruser/words.h"

namespace tvruser {

inline constexpr int kRefusedValue = -2;

struct Context {
  int db = 0;              // the TVR_DB_ handle
  std::string configPath;  // folder of the default list member and file index files
  toolbase::ToolOutput* out = nullptr;
};

int ConfigureUser(Context& c, Command command, std::string_view parameters);
int ConfigureDomain(Context& c, Command command, std::string_view parameters);
int ConfigureListMember(Context& c, Command command, std::string_view parameters);
int ConfigureListFile(Context& c, Command command, std::string_view parameters);
int ConfigureList(Context& c, Command command, std::string_view parameters);
int ConfigureAuto(Context& c, Command command, std::string_view parameters);
int ConfigureExec(Context& c, Command command, std::string_view parameters);
int ConfigureAccount(Context& c, Command command, std::string_view parameters);
int ConfigureRoute(Context& c, Command command, std::string_view parameters);

// The handler of a record type (None: null).
using Handler = int (*)(Context&, Command, std::string_view);
Handler HandlerOf(RecordType type);

}  // namespace tvruser
