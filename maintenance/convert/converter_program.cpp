/*
 * Turns command-line words into a ConvertRequest, checks its folders and hands it to ConvertMain,
 * reporting through a Prompter. RunCommandLine sorts the words first, then makes the paths
 * absolute, and only then compares and checks them, so the later steps all see the same form of a
 * path. Missing destinations are settled by questions in a run with messages and end the run
 * otherwise. RunConversion ties the conversion's own yes-or-no questions to the same Prompter, and
 * its code is finally mapped to an exit code.
 */
#include "maintenance/convert/converter_program.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "userdb/flatfile_index.h"

namespace convert {

namespace {

// Shows nothing and answers every question No (never asked: a silent run
// does not ask).
class Silent : public Prompter {
 public:
  void Error(const std::string&) override {}
  void Results(const std::string&, bool) override {}
  Answer Ask(const std::string&, bool) override { return Answer::No; }
};

// The comparison ignores case, so "-m" counts as well.
bool IsMessagesWord(const std::string& w) { return userdb::KeyEqual(w, "-M"); }

}  // namespace

void Prompter::Refused(const std::string& why) {
  std::fprintf(stderr, "tvconvert: %s\n%s", why.c_str(), CommandLineUsage());
}

const char* CommandLineUsage() {
  return "usage: tvconvert                 the conversion dialog\n"
         "       tvconvert [-M] SOURCEROOT SOURCECONFIG [DESTROOT [DESTCONFIG [F]]]\n"
         "  SOURCEROOT    the previous version's folder\n"
         "  SOURCECONFIG  its data folder (the old tables)\n"
         "  DESTROOT      where the converted files go (default SOURCEROOT)\n"
         "  DESTCONFIG    where the converted tables go (default SOURCECONFIG)\n"
         "  F             move the files the records name along\n"
         "  -M            ask about missing folders and show the results in message boxes\n";
}

std::string TrimOneSlash(std::string path) {
  // A lone "/" is kept, as removing it would leave an empty path. Only one slash goes: "a//"
  // becomes "a/".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void PreparePaths(ConvertRequest& r) {
  for (std::string* p : {&r.sourceRoot, &r.sourceData, &r.destRoot, &r.destData}) {
    if (p->empty()) continue;
    std::error_code ignored;  // no working directory: the path as given
    std::filesystem::path absolute = std::filesystem::absolute(*p, ignored);
    // Normalizing folds repeated slashes but keeps a trailing one, which the trim below removes:
    // with /h as working directory, "./Old/" becomes "/h/Old/" and then "/h/Old".
    if (!absolute.empty()) *p = absolute.lexically_normal().string();
    *p = TrimOneSlash(*p);
  }
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool RootsEqual(const std::string& a, const std::string& b) {
  // The texts come first so that equal paths match even when nothing exists there.
  if (TrimOneSlash(a) == TrimOneSlash(b)) return true;
  struct stat x, y;
  // Inode numbers are unique only within one device, so both must agree; this finds a folder
  // reached through a symbolic link.
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool SettleDestinations(ConvertRequest& r, Prompter& prompter, bool cancelStops) {
  // The path is a reference into the request, so answering No below changes the request itself.
  struct Destination {
    std::string& path;
    const std::string& source;
    const char* word;
  } destinations[] = {{r.destRoot, r.sourceRoot, "destroot"}, {r.destData, r.sourceData, "destconfig"}};
  for (Destination& d : destinations) {
    if (FolderExists(d.path)) continue;
    std::string question = std::string("The ") + d.word + " '" + d.path + "' does not exist\nCreate the directory ?\n";
    switch (prompter.Ask(question, true)) {
      case Prompter::Answer::Yes:
        CreateDirectoryTree(d.path);
        break;
      case Prompter::Answer::No:
        d.path = d.source;
        break;
      case Prompter::Answer::Cancel:
        // A root folder already created by a Yes to the first question stays on disk.
        if (cancelStops) return false;
        break;
    }
  }
  return true;
}

int RunConversion(ConvertRequest request, Prompter& prompter, bool showResults) {
  // Set on the by-value copy, so the caller's request keeps its empty handler. Every answer but
  // Yes counts as No.
  if (!request.askYesNo)
    request.askYesNo = [&prompter](const std::string& q) { return prompter.Ask(q, false) == Prompter::Answer::Yes; };
  std::string result;
  prompter.Busy(true);
  int code = ConvertMain(request, result);
  // The wait cursor ends before the results box opens.
  prompter.Busy(false);
  if (showResults && !result.empty()) prompter.Results(result, code < 0);
  return code;
}

int RunCommandLine(const std::vector<std::string>& words, Prompter* shown) {
  Silent silent;
  Prompter& prompter = shown ? *shown : silent;
  // "-M" is a switch, not a folder: it takes no position among the words.
  bool messages = false;
  std::vector<std::string> args;
  std::string unknown;
  // All words are read before anything is refused, so a "-M" at the very end still sends the
  // refusal to a box. A lone "-" is taken as a folder word.
  for (const std::string& w : words) {
    if (IsMessagesWord(w)) messages = true;
    else if (w.size() > 1 && w[0] == '-' && unknown.empty()) unknown = w;
    else args.push_back(w);
  }
  // Checked before the word count, so "--hlep" alone is reported as an unknown switch and not as
  // too few arguments.
  if (!unknown.empty()) {
    const std::string why = "unknown switch \"" + unknown + "\"";
    messages ? prompter.Error(why) : prompter.Refused(why);
    return kExitFailed;
  }
  if (args.size() < 2) {
    messages ? prompter.Error("To few parameter") : prompter.Refused("too few arguments");
    return kExitFailed;
  }
  ConvertRequest r;
  r.sourceRoot = args[0];
  r.sourceData = args[1];
  // Positions count without the switch: root, "-m", data, root, nowhere gives four words, and the
  // last is the destination data folder.
  r.destRoot = args.size() > 2 ? args[2] : args[0];
  r.destData = args.size() > 3 ? args[3] : args[1];
  r.includeFiles = args.size() > 4 && (args[4].find('F') != std::string::npos || args[4].find('f') != std::string::npos);
  r.messages = messages;
  PreparePaths(r);
  if (RootsEqual(r.sourceRoot, r.destRoot)) r.includeFiles = false;
  for (auto [path, word] : {std::pair{&r.sourceRoot, "sourceroot"}, std::pair{&r.sourceData, "sourceconfig"}}) {
    if (FolderExists(*path)) continue;
    const std::string why = std::string("The ") + word + " '" + *path + "' does not exist";
    messages ? prompter.Error(why + "\n\n") : prompter.Refused(why);
    return kExitFailed;
  }
  if (messages) {
    // With cancelStops false the result is always true and needs no check.
    SettleDestinations(r, prompter, false);
  } else {
    // Nobody is asked whether to make it: the run says why it stops.
    for (auto [path, word] : {std::pair{&r.destRoot, "destroot"}, std::pair{&r.destData, "destconfig"}}) {
      if (FolderExists(*path)) continue;
      prompter.Refused(std::string("The ") + word + " '" + *path +
                       "' does not exist (make it first, or give -M to be asked whether to make it)");
      return kExitFailed;
    }
  }
  int code = RunConversion(r, prompter, messages);
  // A table error also ends in kExitFailed, although the results were shown.
  return code == kConverted ? kExitDone : code == kNotInstalled ? kExitNotInstalled : kExitFailed;
}

}  // namespace convert
