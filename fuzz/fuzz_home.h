// What the fuzz targets share: a scratch installation for the targets that
// touch files, and a check that stops the run with both sides shown.
//
// The home is made once per process below /dev/shm when the machine has it
// (a RAM file system keeps the spool's fsyncs cheap), set as TAVRIN_HOME,
// and removed at exit. The clock is fixed so every run of an input takes
// the same path.
#pragma once

#include <string>
#include <string_view>

#include "common/settings.h"

namespace fuzz_support {

struct FuzzHome {
  std::string path, mail, temp, log, config;
};

// The process's scratch home with mail/, temp/, log/ and config/ made.
const FuzzHome& MakeFuzzHome();

// Settings of a small installation in that home ("mail.test", log level
// 5 so every log line is formatted).
ServerSettingsBlock FuzzServerSettings();

// Removes every file below `dir` and keeps the folders, so what one input
// delivered or queued cannot pile up over a long run.
void RemoveFilesBelow(const std::string& dir);
// Cuts every file below `dir` to length 0 (an open log file keeps working).
void TruncateFilesBelow(const std::string& dir);

// Prints what differed and aborts (libFuzzer keeps the input as a crash).
[[noreturn]] void Fail(const char* what, std::string_view first, std::string_view second);

}  // namespace fuzz_support

#define FUZZ_CHECK_EQ(a, b, what)                                             \
  do {                                                                        \
    if (!((a) == (b))) ::fuzz_support::Fail(what, (a), (b));                  \
  } while (0)
#define FUZZ_CHECK(cond, what)                                                \
  do {                                                                        \
    if (!(cond)) ::fuzz_support::Fail(what, #cond, "");                       \
  } while (0)
