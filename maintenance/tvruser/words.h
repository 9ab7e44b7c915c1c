// The words of a tvruser command: the record type, the command, and the
// parameter text with its options.
//
//   tvruser <TYP> <COMMAND> [ALL] -x value -y "value with blanks" ...
//
// A word names a type or command when it begins with it, compared without
// regard to case ("users" is USER); types are tested in a fixed order so that
// LISTMEM and LISTFILE are never taken for LIST.
//
// An option is a dash, a letter and a value. An unquoted value ends where
// the next " -" begins; a value in double quotes runs to the closing quote
// and may hold " -". Values lose their leading and trailing blanks.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvruser {

enum class RecordType { None, User, Domain, ListMember, ListFile, List, Auto, Exec, Account, Route };
enum class Command { None, Add, Edit, Delete, Show };

// The type a word names (IsTypeWord), or None.
RecordType TypeOfWord(std::string_view word);
// The command a word names (IsCommandWord), or None.
Command CommandOfWord(std::string_view word);

struct Option {
  char letter = 0;
  std::string value;
};

struct Parameters {
  bool listing = false;  // the text began with "ALL"
  std::vector<Option> options;

  // The value of the last option with `letter`, or null.
  const std::string* Last(char letter) const;
  bool Has(char letter) const { return Last(letter) != nullptr; }
};

// The listing flag and the options of a parameter text.
Parameters ParseParameters(std::string_view text);

// The first word of `line` (leading blanks skipped; a word in double quotes
// ends at the closing quote, else at the next blank); `line` moves past it.
std::string NextArgument(std::string_view& line);

// The parameter text of a command line: the arguments from `first` on,
// joined with single blanks. The shell has taken the quotes off a value
// such as "Bob - Smith"; an argument that does not begin with a dash and
// holds " -" but no double quote gets them back, so that it stays one value.
std::string JoinArguments(int argc, const char* const* argv, int first);

}  // namespace tvruser
