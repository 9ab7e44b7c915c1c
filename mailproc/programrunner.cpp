/*
 * Runs the program of a mail alias for one message and settles what follows from the run.
 * DeliverToProgram drives it: ExecuteProgram has StoreProgramCopy take the mailbox copy, picks the
 * account, fills the argument vector from the start of the message and waits for the program. The
 * outcome then decides whether the message is done, kept for later or returned to its sender.
 * ProgramSteps links one attempt to the next: its callbacks report the copy before the program
 * starts and the run right after it, and ProgramRunText and ProgramRunFromText carry a run through
 * one line of text. The account found for the programs is shared by all threads under a mutex.
 */
#include "mailproc/programrunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/hand_on.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/notices.h"
#include "platform/accounts.h"
#include "platform/program_run.h"

using namespace mailproc_internal;

namespace {

// The most bytes Replace puts in for one placeholder: a subject of 300 bytes arrives as its first
// 254. %%Message-Text%% does not go through Replace and has its own bound.
constexpr size_t kValueLimit = 254;

// `quoted` remembers that a double quote stood in the word, since the quotes themselves are gone
// from `text`. BuildProgramArguments needs it at the end to tell an intended empty argument from a
// placeholder that came out empty.
struct Word {
  std::string text;
  bool quoted = false;
};

// Splits an argument text the way the command lines of the tools are
// written: blanks separate words, double quotes group (and are removed).
std::vector<Word> SplitWords(const std::string& text) {
  // Quotes may open and close inside a word: -s "a b"c "" gives the words -s, a bc and an empty
  // quoted one. A quote left open groups up to the end of the text.
  std::vector<Word> words;
  Word current;
  bool inWord = false, inQuotes = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      // A quote alone begins a word, so "" yields an empty word instead of none.
      inWord = true;
      current.quoted = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(current);
      // A fresh Word also clears `quoted`; otherwise the next word would inherit it and be kept
      // when empty.
      current = Word();
      inWord = false;
    } else {
      current.text += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(current);
  return words;
}

bool Contains(const std::vector<Word>& words, const std::string& placeholder) {
  for (const Word& w : words)
    if (AsciiFindNoCase(w.text, placeholder) != std::string::npos) return true;
  return false;
}

// Fills one place only: the first one in the first word that has the placeholder. Later places
// stay as they were written.
void Replace(std::vector<Word>& words, const std::string& placeholder, std::string value) {
  if (value.size() > kValueLimit) value.resize(kValueLimit);
  for (Word& w : words)
    if (AsciiFindNoCase(w.text, placeholder) != std::string::npos) {
      ReplacePlaceholder(w.text, placeholder, value);
      return;
    }
}

// Text after the first place where `name` occurs in the header, blanks
// skipped, up to the next CR or LF.
std::string HeaderValue(const std::string& header, const std::string& name) {
  size_t at = AsciiFindNoCase(header, name);
  // A field that is absent and one without text both give an empty string, so the caller treats
  // them alike.
  if (at == std::string::npos) return std::string();
  size_t b = at + name.size();
  while (b < header.size() && header[b] == ' ') ++b;
  size_t e = header.find_first_of("\r\n", b);
  return header.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// One rule of an alias's keyword list: the text to look for in the message, the placeholder name
// its value fills, and the character that ends the value.
struct KeywordEntry {
  std::string keyword;
  std::string name;
  char delimiter = 0;
};

// Reads a sequence of keyword %%name%% and one delimiter character. "Order: %%one%%;Total:
// %%sum%%" gives Order:, one, ';' and then Total:, sum and no delimiter. An entry that lacks
// either pair of percent signs ends the reading; the entries before it are kept.
std::vector<KeywordEntry> ParseKeywords(const std::string& text) {
  std::vector<KeywordEntry> entries;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\r' || text[p] == '\n')) ++p;
    if (p >= text.size()) break;
    size_t open = text.find("%%", p);
    if (open == std::string::npos) break;
    KeywordEntry e;
    e.keyword = text.substr(p, open - p);
    while (!e.keyword.empty() && e.keyword.back() == ' ') e.keyword.pop_back();
    size_t n = open + 2;
    while (n < text.size() && text[n] == ' ') ++n;
    size_t close = text.find("%%", n);
    if (close == std::string::npos) break;
    e.name = text.substr(n, close - n);
    size_t d = close + 2;
    // NUL means that the list ended here: the value then runs to the end of its line. Whatever
    // else follows the closing signs is the delimiter, a blank included.
    e.delimiter = d < text.size() ? text[d] : '\0';
    entries.push_back(e);
    // Steps over the delimiter so that it does not become part of the next keyword.
    p = d + 1;
  }
  return entries;
}

}  // namespace

void ReplacePlaceholder(std::string& text, const std::string& placeholder, std::string value) {
  size_t at = AsciiFindNoCase(text, placeholder);
  if (at == std::string::npos || placeholder.empty()) return;
  for (char& c : value)
    if (c == '"') c = ' ';
  text.replace(at, placeholder.size(), value);
}

std::vector<std::string> BuildProgramArguments(const EXECSTRUCT& alias, const std::string& message,
                                               const char* originator,
                                               const std::string& storedFileName) {
  std::vector<Word> words = SplitWords(alias.Arguments);

  std::string header;
  // Without an empty line the whole text counts as header and this stays 0, so the keyword search
  // and %%Message-Text%% then work from the start of the message.
  size_t bodyStart = 0;
  size_t end = message.find("\r\n\r\n");
  if (end != std::string::npos) {
    header = message.substr(0, end);
    bodyStart = end + 4;
  } else {
    header = message;
  }
  while (!header.empty() && (header.back() == '\r' || header.back() == '\n' ||
                             header.back() == '.' || header.back() == ' '))
    header.pop_back();

  if (alias.Flags & ExecFlagKeywords) {
    // Moves forward with each keyword found, so entries with the same keyword take its occurrences
    // one after the other. A keyword that is not found leaves it where it was.
    size_t search = bodyStart;
    for (const KeywordEntry& k : ParseKeywords(alias.Keywords)) {
      std::string placeholder = "%%" + k.name + "%%";
      // An entry whose placeholder the arguments do not use takes no occurrence; the next entry
      // with the same keyword gets it.
      if (!Contains(words, placeholder)) continue;
      std::string value;
      size_t at = k.keyword.empty() ? std::string::npos : AsciiFindNoCase(message, k.keyword, search);
      if (at != std::string::npos) {
        size_t b = at + k.keyword.size();
        // Line breaks are skipped as well, so the value may stand on the line below its keyword.
        while (b < message.size() &&
               (message[b] == ' ' || message[b] == '\r' || message[b] == '\n' || message[b] == '\t'))
          ++b;
        size_t e = k.delimiter ? message.find(k.delimiter, b) : std::string::npos;
        if (e == std::string::npos) e = message.size();
        value = message.substr(b, e - b);
        // A value stays on one line even when its delimiter comes later. With a blank as
        // delimiter, "222\r\nmore Order:" is first taken up to the blank after "more" and then cut
        // to 222.
        size_t cr = value.find_first_of("\r\n");
        if (cr != std::string::npos) value.resize(cr);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // The one more steps past the character that ended the value.
        search = b + value.size() + 1;
      }
      // Also done when nothing was found: the empty value removes the placeholder instead of
      // passing its name to the program.
      Replace(words, placeholder, value);
    }
  }

  // The names keep their colon because each serves twice: as the text searched for in the header
  // and, between percent signs, as the placeholder.
  static const char* const kFields[] = {"From:",         "To:",          "Subject:",
                                        "Date:",         "Message-ID:",  "Reply-To:",
                                        "MIME-Version:", "Content-Type:", "Content-Transfer-Encoding:",
                                        "X-Mailer:"};
  for (const char* field : kFields) {
    std::string placeholder = std::string("%%") + field + "%%";
    if (!Contains(words, placeholder)) continue;
    std::string value = HeaderValue(header, field);
    if (value.empty() && std::string(field) == "From:") value = originator ? originator : "";
    Replace(words, placeholder, value);
  }
  if (Contains(words, "%%Messagefile-Name%%")) Replace(words, "%%Messagefile-Name%%", storedFileName);
  if (Contains(words, "%%Message-Text%%")) {
    // At most 2048 bytes of the body. They are put in directly because Replace would cut them to
    // kValueLimit; the quotes are therefore turned into blanks here.
    std::string text = bodyStart < message.size() ? message.substr(bodyStart, 2048) : std::string();
    for (char& c : text)
      if (c == '"') c = ' ';
    for (Word& w : words) {
      size_t at = AsciiFindNoCase(w.text, "%%Message-Text%%");
      if (at == std::string::npos) continue;
      // 16 is the length of %%Message-Text%%, signs included, and must change with that name.
      w.text.replace(at, 16, text);
      break;
    }
  }

  std::vector<std::string> argv;
  // The application is not split into words: only blanks at its ends and one enclosing pair of
  // quotes are removed. "/opt/my tools/run" in quotes becomes the single argv[0] /opt/my
  // tools/run.
  std::string application = alias.Application;
  size_t b = application.find_first_not_of(' ');
  application = b == std::string::npos ? std::string() : application.substr(b);
  while (!application.empty() && application.back() == ' ') application.pop_back();
  if (application.size() >= 2 && application.front() == '"' && application.back() == '"')
    application = application.substr(1, application.size() - 2);
  argv.push_back(application);
  // A word that was only an unquoted placeholder and came out empty leaves
  // no argument, as an empty value in a command line would.
  for (const Word& w : words)
    if (!w.text.empty() || w.quoted) argv.push_back(w.text);
  return argv;
}

namespace {

// The account programs run as, when the service is root; `why` names the
// setting and the account when there is none to run as.
std::mutex g_accountMutex;
std::string g_accountName;          // guarded by g_accountMutex; empty: none looked up yet
platform::RunAccount g_account;     // guarded by g_accountMutex

// Only an account that passed both checks is remembered, under the name it was asked for. A
// changed setting therefore leads to a new lookup, and a name that failed is looked up again at
// the next run. On false, `out` is untouched and `why` holds the reason.
bool ProgramAccount(const std::string& name, platform::RunAccount& out, std::string& why) {
  std::lock_guard<std::mutex> lock(g_accountMutex);
  if (!g_accountName.empty() && g_accountName == name) {
    out = g_account;
    return true;
  }
  platform::AccountInfo info;
  if (name.empty() || !platform::LookupUser(name, info)) {
    why = "the account '" + name + "' (ProgramAccount) does not exist";
    return false;
  }
  if (info.uid == 0) {
    why = "the account '" + name + "' (ProgramAccount) is root's, and programs never run as root";
    return false;
  }
  g_account = {info.name, info.uid, info.gid, info.homeDir};
  g_accountName = name;
  out = g_account;
  return true;
}

// The stored file is the service's (mode 0600): the program's group may
// read it, and nobody but the service change it.
void LetGroupRead(const std::string& file, unsigned gid) {
  // Both changes go through one descriptor, so they hit the same file even if its name is replaced
  // in between. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  platform::UniqueFd fd = platform::OpenFile(file, O_RDONLY | O_NOFOLLOW);
  // The group comes first, and the mode follows only if that worked: 0640 on a file with its
  // former group would open it to that group instead. The uid of -1 leaves the owner as it is.
  if (fd && ::fchown(fd.get(), static_cast<uid_t>(-1), gid) == 0) ::fchmod(fd.get(), 0640);
}

// Text for an errno value: ENOENT gives "No such file or directory".
std::string ErrorText(int code) { return std::error_code(code, std::generic_category()).message(); }

// How the log names a program alias: its name, else its program.
std::string ProgramLabel(const EXECSTRUCT& alias) {
  if (alias.Name[0]) return alias.Name;
  if (alias.Application[0]) return alias.Application;
  return std::string(alias.Alias) + "@" + alias.Domain;
}

void Log(int32_t level, const std::string& text, const char* prefix) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, prefix, nullptr, false);
}

}  // namespace

void StoreProgramCopy(const EXECSTRUCT& alias, int messageFile, const char* originator, ProgramSteps& steps) {
  if (steps.copyTaken) return;
  // Set before the flag is looked at, so the part counts as taken also for an alias that keeps no
  // copy.
  steps.copyTaken = true;
  if (!(alias.Flags & ExecFlagMailbox)) return;
  if (steps.storedBefore) {
    // Stored by an earlier attempt: not again. Its name only while the
    // file is there (its user may have taken it meanwhile).
    if (!steps.storedBefore->empty() && ::access(steps.storedBefore->c_str(), F_OK) != 0) steps.storedBefore = "";
    return;
  }
  // Its callers run on threads that others' mail needs: a flooded mailbox
  // is waited for only within the bounds.
  std::string stored;
  const LocalStoreResult r = StoreLocalMessageResult(alias.Mailbox, alias.Alias, alias.Domain, originator,
                                                     messageFile, false, &stored, 0, nullptr, nullptr,
                                                     NameWait::Bounded, nullptr, true, steps.context);
  if (r == LocalStoreResult::Stored) {
    // Told before returning, and so before the program can start: an attempt cut off during the
    // run then knows that the copy exists.
    if (steps.stored) steps.stored(stored);
    steps.storedBefore = stored;
    return;
  }
  // Kept for later, or back with its sender: settled, with no file. A copy
  // nothing keeps is left to the delivery, which keeps the message.
  const bool mayPass = r == LocalStoreResult::Failed || r == LocalStoreResult::NoName;
  // Leaves `storedBefore` without a value while `copyTaken` is set. That pair tells the delivery
  // that the copy is still owed; an empty name would say it is settled.
  if (mayPass && !(steps.keep && steps.keep())) return;
  if (steps.stored) steps.stored("");
  steps.storedBefore = "";
}

ProgramRun ExecuteProgram(EXECSTRUCT alias, int messageFile, const char* originator, const ProgramSteps* copy) {
  ProgramRun run;
  auto settings = GetServerSettings();
  std::string stored;
  if (alias.Flags & ExecFlagMailbox) {
    ProgramSteps own;
    // `copy` is const, so the copy's part is taken on a local duplicate. Its callbacks are still
    // the caller's, but `copyTaken` and `storedBefore` change only here, and the file name is
    // saved in `stored` before the duplicate goes out of scope.
    if (!copy || !copy->copyTaken) {
      if (copy) own = *copy;
      StoreProgramCopy(alias, messageFile, originator, own);
      copy = &own;
    }
    stored = copy->storedBefore.value_or(std::string());
  }
  platform::RunAccount account;
  const bool asAccount = ::geteuid() == 0;
  // Comes after the copy was taken: a missing account stops the program, but the message has
  // already had its chance to reach the mailbox.
  if (asAccount) {
    if (!ProgramAccount(settings->ProgramAccount, account, run.reason)) {
      run.outcome = ProgramRun::Outcome::NoAccount;
      run.reason += "; its program " + std::string(alias.Application) + " is not run";
      return run;
    }
    if (!stored.empty()) LetGroupRead(stored, account.gid);
  }
  std::string block;
  // Arguments are filled from at most the first 4095 bytes; header fields and keywords further on
  // are not seen. The rewind is needed because the descriptor may have been read before.
  SeekTo(messageFile, 0);
  ReadUpTo(messageFile, block, 4095);
  std::vector<std::string> args = BuildProgramArguments(alias, block, originator, stored);
  const std::string program = args.empty() ? std::string() : args[0];

  const int32_t limit = settings->ProgramTimeLimit;
  platform::ProgramEnd end =
      platform::RunProgram(args, asAccount ? &account : nullptr, std::chrono::seconds(limit));
  run.others = end.others;
  // What else was ended with it, as the log says it.
  const std::string others =
      end.others == 0 ? std::string()
                      : ", with the " + (end.others == 1 ? std::string("process") : std::to_string(end.others) + " processes") +
                            " it had started";
  // Only a program that ended by itself sets `exitCode`; in the other cases it keeps its initial
  // -1.
  switch (end.kind) {
    case platform::ProgramEnd::Kind::Exited:
      run.outcome = ProgramRun::Outcome::Ended;
      run.exitCode = end.code;
      break;
    case platform::ProgramEnd::Kind::NotStarted:
      run.outcome = ProgramRun::Outcome::NotStarted;
      run.reason = "its program " + program + " could not be started (" + ErrorText(end.code) + ")";
      break;
    case platform::ProgramEnd::Kind::TimedOut:
      run.outcome = ProgramRun::Outcome::TimedOut;
      run.reason = "its program " + program + " ran longer than " + std::to_string(limit) +
                   " seconds (ProgramTimeLimit) and was ended" + others;
      break;
    case platform::ProgramEnd::Kind::Stopped:
      run.outcome = ProgramRun::Outcome::Stopped;
      // EAGAIN here means that nothing was started. It still counts as Stopped, not NotStarted, so
      // the message is kept for a later attempt instead of going back to its sender.
      run.reason = end.code == EAGAIN ? "its program " + program + " was not started: no program launcher started it"
                                      : "its program " + program + " was ended by the service's stop" + others;
      break;
  }
  return run;
}

namespace {

// Indexed by the value of ProgramRun::Outcome, so its letters must keep the order of the enum.
// Changing a letter or the order changes how lines written earlier are read.
constexpr char kRunOutcomes[] = "ENAT";  // Ended, NotStarted, NoAccount, TimedOut

}  // namespace

std::string ProgramRunText(const ProgramRun& run) {
  const auto outcome = static_cast<size_t>(run.outcome);
  // A clean end with code 7 becomes "E 7 0 " with a blank at its end, which the reader requires
  // even without a reason. Stopped has no letter: it is written as '?', which reads back as no
  // run.
  std::string text = std::string(1, outcome < sizeof kRunOutcomes - 1 ? kRunOutcomes[outcome] : '?') + " " +
                     std::to_string(run.exitCode) + " " + std::to_string(run.others) + " " + run.reason;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::optional<ProgramRun> ProgramRunFromText(const std::string& text) {
  const char* letter = text.empty() ? nullptr : std::strchr(kRunOutcomes, text[0]);
  // strchr also finds the closing NUL of kRunOutcomes, so a text that begins with a NUL needs the
  // test of *letter.
  if (!letter || *letter == 0 || text.size() < 2 || text[1] != ' ') return std::nullopt;
  ProgramRun run;
  run.outcome = static_cast<ProgramRun::Outcome>(letter - kRunOutcomes);
  char* end = nullptr;
  run.exitCode = static_cast<int>(std::strtol(text.c_str() + 2, &end, 10));
  // `end` still at the start means there was no number; a character other than a blank after it
  // means the line has another form.
  if (end == text.c_str() + 2 || *end != ' ') return std::nullopt;
  const char* others = end + 1;
  run.others = static_cast<int>(std::strtol(others, &end, 10));
  if (end == others || *end != ' ') return std::nullopt;
  // The rest of the line is the reason, blanks included, so it has to stay the last field.
  run.reason = end + 1;
  return run;
}

bool DeliverToProgram(const EXECSTRUCT& alias, int messageFile, const char* originator, const char* logPrefix,
                      const ProgramSteps* steps) {
  const std::string label = ProgramLabel(alias);
  const std::optional<ProgramRun> before = steps ? steps->ranBefore : std::nullopt;
  ProgramRun run;
  if (before) {
    // A crash came between its end and the record of its delivery.
    run = *before;
    if (run.outcome == ProgramRun::Outcome::Ended) {
      Log(1, "Execution of '" + label + "' ended in an earlier attempt; Return code " +
                 std::to_string(run.exitCode) + "; not run again\r\n",
          logPrefix);
      return true;
    }
    Log(3, "Execution of '" + label + "' ended in an earlier attempt; not run again\r\n", logPrefix);
  } else {
    Log(3, "Performing execution of '" + label + "'\r\n", logPrefix);
    if (!alias.Application[0]) {
      Log(1, "Cannot execute '" + label + "'; Invalid filename\r\n", logPrefix);
      return true;
    }
    run = ExecuteProgram(alias, messageFile, originator, steps);
    // Recorded before anything is logged or returned: a crash from here on leads to an attempt
    // that does not run the program twice. A stopped run is left out because the next attempt must
    // run it.
    if (run.outcome != ProgramRun::Outcome::Stopped && steps && steps->ran) steps->ran(run);
  }
  if (run.outcome == ProgramRun::Outcome::Ended) {
    Log(1, "Execution of '" + label + "' succesful; Return code " + std::to_string(run.exitCode) + "\r\n",
        logPrefix);
    // Nothing a program starts outlives it.
    if (run.others > 0)
      Log(1, "Execution of '" + label + "': " +
                 (run.others == 1 ? std::string("1 process left running by its program was")
                                  : std::to_string(run.others) + " processes left running by its program were") +
                 " ended\r\n",
          logPrefix);
    return true;
  }
  if (run.outcome == ProgramRun::Outcome::Stopped) {
    Log(1, "Execution of '" + label + "' not completed; " + run.reason + "\r\n", logPrefix);
    return false;
  }
  // Reached by a run that failed just now and by one recorded as failed earlier; the recorded
  // reason makes both log lines alike.
  Log(1, "Execution of '" + label + "' failed; " + run.reason + "\r\n", logPrefix);
  // The sender learns that the mail was not handled, not how the server
  // is set up: the reason in the log names programs and accounts.
  const std::string text = run.outcome == ProgramRun::Outcome::TimedOut
                               ? "The program of this address ran longer than its time limit and was ended.\r\n"
                               : "The program of this address could not be run.\r\n";
  const std::string address = std::string(alias.Alias) + "@" + alias.Domain;
  const std::string sender = originator ? originator : "";
  // The run read from this descriptor, so it is set back to the start before the message is
  // attached to the return.
  SeekTo(messageFile, 0);
  if (ReturnToSender(sender, address, text, messageFile, steps ? steps->context : nullptr) == HandOn::Settled)
    return true;
  // Neither handled nor returned: the caller keeps the message, and its
  // next attempt finds the run ended and only returns it.
  Log(1, "Cannot return the message for <" + address + "> back to sender <" + sender + "> now\r\n", logPrefix);
  return false;
}
