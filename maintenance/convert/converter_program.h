// What the converter program (tvconvert) does around the conversion, for
// its dialog and its command line alike: the words of the command line, the
// paths made ready (absolute, one trailing "/" removed, the include flag
// cleared when both roots are one folder), the questions about missing destination
// folders, and the command-line run. Everything the program shows goes
// through a Prompter: message boxes in the graphical program, nothing in a
// silent run, a script in tests.
//
// One thread.
#pragma once

#include <string>
#include <vector>

#include "maintenance/convert/convert.h"

namespace convert {

class Prompter {
 public:
  enum class Answer { Yes, No, Cancel };
  virtual ~Prompter() = default;
  // A box captioned "Error".
  virtual void Error(const std::string& text) = 0;
  // The result text, captioned "Convert Tavrin 3.0 files complete", or
  // "Error" when the conversion could not run.
  virtual void Results(const std::string& text, bool failed) = 0;
  // A question captioned "Question": Yes and No, and Cancel when asked for.
  virtual Answer Ask(const std::string& text, bool withCancel) = 0;
  // The wait cursor on or off.
  virtual void Busy(bool) {}
  // A command line run without "-M" that cannot start: `why`, then the
  // usage, on stderr (the silent run's only output).
  virtual void Refused(const std::string& why);
};

// The command line's usage text.
const char* CommandLineUsage();

inline constexpr const char* kResultsCaption = "Convert Tavrin 3.0 files complete";

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNotInstalled = 1;
inline constexpr int kExitFailed = 2;  // nothing converted, or a table reported an error

std::string TrimOneSlash(std::string path);
// The four folders of `request` as the conversion takes them: a relative
// one taken from the working directory and made absolute ("." and ".."
// resolved in the text), as the records the conversion writes name files
// by these paths and the services that read them run elsewhere; one
// trailing "/" removed. An empty path stays empty.
void PreparePaths(ConvertRequest& request);
// The same folder: equal texts, or one folder on disk.
bool RootsEqual(const std::string& a, const std::string& b);
bool FolderExists(const std::string& path);

// The destination folders: a missing one is asked about ("The destroot ...",
// "The destconfig ..."): Yes creates it, No takes the source folder instead,
// Cancel stops (false) when `cancelStops`, else keeps the path as given.
bool SettleDestinations(ConvertRequest& request, Prompter& prompter, bool cancelStops);

// The command line: `args` are the words after the program name. A word
// "-M" (either case) anywhere asks the questions and shows the results; the
// other words by position are the source root, the source data folder, the
// destination root, the destination data folder, and a word holding "F"
// (either case) that moves the files records name. Any other word starting
// with "-" is refused, as are too few words and a missing source folder:
// with "-M" in a box, else through Prompter::Refused. `prompter` null:
// silent but for a refusal.
int RunCommandLine(const std::vector<std::string>& args, Prompter* prompter);

// The conversion with the wait cursor; shows the result text when
// `showResults` and returns ConvertMain's code.
int RunConversion(ConvertRequest request, Prompter& prompter, bool showResults);

}  // namespace convert
