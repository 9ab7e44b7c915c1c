#include "maintenance/tvruser/program.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/odbc.h"
#include "maintenance/toolbase/console.h"
#include "maintenance/toolbase/tool_settings.h"
#include "maintenance/tvruser/handlers.h"
#include "maintenance/tvruser/usage.h"
#include "platform/files.h"
#include "platform/program_switches.h"
#include "userdb/tvr_db.h"

namespace tvruser {

namespace {

bool IsRegularFile(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool OnlyLineEnds(std::string_view text) { return text.find_first_not_of("\r\n") == std::string_view::npos; }

// A word that names no record type, or no command: said with the word and
// the words there are.
void PrintBadType(Context& c, std::string_view word) {
  c.out->Printf("Bad typ: \"%.*s\" is no record type (USER, DOMAIN, LIST, LISTMEM, LISTFILE, AUTO, EXEC, ACCOUNT "
                "or ROUTE)\n\n",
                static_cast<int>(word.size()), word.data());
}
void PrintBadCommand(Context& c, std::string_view word) {
  c.out->Printf("Bad command: \"%.*s\" is no command (ADD, EDIT, DELETE or SHOW)\n\n", static_cast<int>(word.size()),
                word.data());
}

int RunBatch(Context& c, const char* path) {
  std::string content;
  if (!platform::ReadFile(path, content)) {
    c.out->Printf("Error: cannot open file %s\n", path);
    return 1;
  }
  int code = 0;
  std::string_view rest(content);
  while (!OnlyLineEnds(rest)) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string typeWord = NextArgument(line);
    RecordType type = TypeOfWord(typeWord);
    if (type == RecordType::None) {
      PrintBadType(c, typeWord);
      return 1;
    }
    const std::string commandWord = NextArgument(line);
    Command command = CommandOfWord(commandWord);
    if (command == Command::None) {
      PrintBadCommand(c, commandWord);
      return 1;
    }
    if (line.find(" -") == std::string_view::npos) {
      c.out->Printf("No parameter is given\n\n");
      return 1;
    }
    // The rest of the line, so that "ALL" before the first option counts.
    // A refused command does not end the batch, but the run's exit code
    // tells that one was refused: 2 when a value was refused by its rule.
    const int result = HandlerOf(type)(c, command, line);
    if (result == kRefusedValue) code = 2;
    else if (result < 0 && code == 0) code = 1;
  }
  return code;
}

}  // namespace

int UserConfigMain(int argc, const char* const* argv, toolbase::ToolOutput& out) {
  out.Printf("TAVRIN User Configuration Utility (Version 3.0)\n\n");
  if (argc < 2 || platform::AsksForUsage(argv[1])) {
    out.Printf("%s", GeneralUsage());
    return 0;
  }
  if (platform::NamesUnknownSwitch("tvruser", argv[1])) {
    out.Printf("%s", GeneralUsage());
    return 2;
  }
  const RecordType type = TypeOfWord(argv[1]);
  if (argc <= 3 && type != RecordType::None) {
    out.Printf("%s", UsageOf(type));
    return 0;
  }
  // A command whose first word names no type is refused before anything is
  // opened (one word alone names a batch file).
  if (argc >= 3 && type == RecordType::None) {
    Context words;
    words.out = &out;
    PrintBadType(words, argv[1]);
    return 1;
  }

  toolbase::ToolSettings settings;
  toolbase::SetupError error = toolbase::ReadToolSettings(settings, false, "tvruser");
  const bool settingsRead = error == toolbase::SetupError::None;
  Context c;
  if (error == toolbase::SetupError::None)
    error = toolbase::OpenToolDatabase(settings, settings.encryptPasswords, c.db);
  if (error != toolbase::SetupError::None) {
    out.Printf("%s", toolbase::SetupErrorText(error, settings).c_str());
    // The settings are there, the database is not: say which and why.
    if (settingsRead) out.Printf("Reason: %s\n", UserDatabaseFailure().c_str());
    return 1;
  }
  c.configPath = settings.configPath;
  c.out = &out;

  int code = 1;
  if (argc == 2) {
    if (IsRegularFile(argv[1]))
      code = RunBatch(c, argv[1]);
    else
      out.Printf("Error: cannot open file %s\n", argv[1]);
  } else if (argc >= 4) {
    const Command command = CommandOfWord(argv[2]);
    if (command == Command::None)
      PrintBadCommand(c, argv[2]);
    else if (const int result = HandlerOf(type)(c, command, JoinArguments(argc, argv, 3)); result == 0)
      code = 0;
    else if (result == kRefusedValue)
      code = 2;
  }
  TVR_DB_CloseDatabase(nullptr);
  return code;
}

}  // namespace tvruser
