// Program aliases: a mail address that runs a program. The runner can first
// store the message in a mailbox, then builds the program's argument vector
// from the alias's `Application` and `Arguments`, fills placeholders
// ("%%Subject:%%", "%%Messagefile-Name%%", keyword values ...) and runs the
// program, waiting for its exit code.
//
// The program is started with an argument vector, never through a shell:
// `Application` is the program, `Arguments` is split into words (blanks
// separate, double quotes group) BEFORE any placeholder is filled, and each
// value lands inside the one word that held its placeholder. Text from a
// message can therefore never add, remove or split arguments, nor choose
// the program; double quotes in a value become blanks, as they always did.
//
// The program never runs with the service's rights: a service started as
// root runs it as the account the control key's ProgramAccount names (by
// default "nobody"; never root), with that account's group and no other,
// and lets that group read the stored message file it names. A service
// not started as root runs it as itself. The account is looked up once per
// process (an account that does not exist is asked for again at the next
// run, and until then no program runs).
//
// Threads: any; blocks the delivering thread until the program ends, at
// most ProgramTimeLimit seconds: then it is ended with every process it
// started (in its group or not) and the run has failed. What a program
// leaves running when it ends by itself is ended then (platform/
// program_run.h); the log says how many processes were ended with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class DeliveryContext;
struct EXECSTRUCT;

// What became of one run of a program alias's program.
struct ProgramRun {
  enum class Outcome {
    Ended,       // it ran and ended by itself: `exitCode` is its code
    NotStarted,  // it could not be started
    NoAccount,   // the account it must run as does not exist (or is root)
    TimedOut,    // it ran past ProgramTimeLimit and was ended
    Stopped,     // the service's stop ended it (or came first): nothing is decided
  };
  Outcome outcome = Outcome::NotStarted;
  // The exit code (128 + signal number when a signal ended it); -1 when it
  // did not end by itself.
  int exitCode = -1;
  // Why it failed, naming the program, for the event log.
  std::string reason;
  // Processes the program had started that still ran at the end of the
  // run, ended with it.
  int others = 0;
};

// The parts of a program alias's delivery as the delivery that runs it
// knows them. The mailbox copy it keeps (ExecFlagMailbox): stored by an
// earlier attempt of the same delivery (one the service's stop cut off
// while the program ran), or to be stored now - and then told to `stored`
// before the program starts, so that a later attempt runs only the
// program. The run: ended in an earlier attempt (one a crash cut off
// before its delivery was recorded), and then not run again; or run now,
// and told to `ran` as soon as it ends (unless the stop ended it), before
// anything else is done about it.
//
// A copy that cannot be stored now (a full disk, a file in the place of its
// folder, a folder that takes no more messages just now) is handed to
// `keep`, which keeps it for a later attempt of its own as the router keeps
// any mailbox copy (true), or leaves it to the delivery's owner, which
// keeps the whole message (false). A copy kept, or one the store sent back
// to the sender (its folder leaves the mail store), is settled: told to
// `stored` with no file name, so that no later attempt stores it again.
// The program runs either way; it is then given no file name.
struct ProgramSteps {
  // The context of the delivery the run belongs to: a return of the
  // message, or of its copy, is routed there (mailproc/delivery_context.h).
  DeliveryContext* context = nullptr;
  std::optional<std::string> storedBefore;  // its file's name ("" when that is unknown)
  std::function<void(const std::string& file)> stored;
  std::function<bool()> keep;
  // StoreProgramCopy took the copy's part: `storedBefore` then names the
  // file the program is given (none: the copy failed, nothing keeps it).
  bool copyTaken = false;
  std::optional<ProgramRun> ranBefore;
  std::function<void(const ProgramRun& run)> ran;
};

// The copy's part of a program alias's delivery, before its run (and
// apart from it: a delivery whose copy failed does that part again, not
// the run): with ExecFlagMailbox the message is stored unless `steps` say
// an earlier attempt stored it, and what became of the copy is told as
// ProgramSteps says. Once only (copyTaken).
void StoreProgramCopy(const EXECSTRUCT& alias, int messageFile, const char* originator, ProgramSteps& steps);

// Runs the alias's program for the message in `messageFile` (storing it
// first with ExecFlagMailbox, unless `copy` took that part already or says
// it was stored before).
ProgramRun ExecuteProgram(EXECSTRUCT alias, int messageFile, const char* originator,
                          const ProgramSteps* copy = nullptr);

// A run that ended as one line of text (no line break), and back: none
// for a text that is no such line.
std::string ProgramRunText(const ProgramRun& run);
std::optional<ProgramRun> ProgramRunFromText(const std::string& text);

// The delivery of a message to a program alias, as every router makes it:
// logs the start and the exit code under the alias's name (its program
// when it has none) into the event log of `logPrefix`. A run that failed
// is a failed delivery: logged with its reason, and the message goes back
// to its originator as a delivery problem. False when the service's stop
// ended the program (or came before it): the message neither reached it
// nor failed; and when the return of a failed run could not be made now
// (a full disk): the run is recorded as ended (`steps`), the return is
// owed. Either way the caller keeps the message for a later delivery
// attempt. A run that ended in an earlier attempt (`steps`) is not run
// again: its end is logged as such, and a failure is handled as after a
// run.
[[nodiscard]] bool DeliverToProgram(const EXECSTRUCT& alias, int messageFile, const char* originator, const char* logPrefix,
                      const ProgramSteps* steps = nullptr);

// Replaces the first occurrence (without regard to case) of `placeholder`
// in `text` by `value`, with every double quote of the value turned into a
// blank. Nothing happens when the placeholder is absent.
void ReplacePlaceholder(std::string& text, const std::string& placeholder, std::string value);

// The argument vector the runner would start (exposed for tests and the
// tools): argv[0] is the application, the rest the filled words.
std::vector<std::string> BuildProgramArguments(const EXECSTRUCT& alias, const std::string& message,
                                               const char* originator,
                                               const std::string& storedFileName);
