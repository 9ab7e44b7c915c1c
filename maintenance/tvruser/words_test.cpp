/*
 * Checks the parsing of tvruser's words and parameters. Render flattens a parsed Parameters into
 * one bracketed string, so a table row can state the whole expected result, order and repeats
 * included; the other tests call TypeOfWord, CommandOfWord, NextArgument and JoinArguments
 * directly. The JoinArguments test also sends its output through ParseParameters, because the two
 * have to agree on quoting.
 */
#include "maintenance/tvruser/words.h"

#include <gtest/gtest.h>

namespace tvruser {
namespace {

// Writes the options in the order they were parsed, without escaping. An option without a value
// still shows: "-m -a bob" gives "[m=][a=bob]".
std::string Render(const Parameters& p) {
  std::string s = p.listing ? "ALL" : "";
  for (const Option& o : p.options) s += std::string("[") + o.letter + "=" + o.value + "]";
  return s;
}

TEST(ParseParameters, Table) {
  struct Case {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"-a bob -d x.test", "[a=bob][d=x.test]"},
      {"  -a   bob   -d x.test  ", "[a=bob][d=x.test]"},
      {"-n \"Bob - Smith\" -a bob", "[n=Bob - Smith][a=bob]"},
      {"-n \" padded \"", "[n=padded]"},
      {"-n Bob - Smith", "[n=Bob][S=mith]"},
      {"-n Bob-Smith -a x", "[n=Bob-Smith][a=x]"},
      {"-n \"unclosed -a bob", "[n=\"unclosed][a=bob]"},
      {"--a bob", "[a=bob]"},
      {"- a bob", "[a=bob]"},
      {"-m -a bob", "[m=][a=bob]"},
      {"-a bob -m", "[a=bob][m=]"},
      {"-q 1", "[q=1]"},
      {"-A x", "[A=x]"},
      {"ALL -d x.test", "ALL[d=x.test]"},
      {"  all -d x.test", "ALL[d=x.test]"},
      {"ALL", "ALL"},
      {"-a ALL", "[a=ALL]"},
      {"", ""},
      {"-", ""},
      {"-k \"OR Subject:=*a -b*\" -k AND SIZE>5", "[k=OR Subject:=*a -b*][k=AND SIZE>5]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(ParseParameters(c.text)), c.parsed) << c.text;
}

TEST(ParseParameters, LastOptionWins) {
  Parameters p = ParseParameters("-a one -d x -a two");
  // ASSERT rather than EXPECT, since the next line dereferences the pointer.
  ASSERT_NE(p.Last('a'), nullptr);
  EXPECT_EQ(*p.Last('a'), "two");
  EXPECT_EQ(p.Last('z'), nullptr);
}

TEST(Words, TypeAndCommandWordsBeginTheWordAnyCase) {
  struct Case {
    const char* word;
    RecordType type;
  } types[] = {
      {"USER", RecordType::User},
      {"users", RecordType::User},
      {"Domain", RecordType::Domain},
      {"LISTMEM", RecordType::ListMember},
      {"listmembers", RecordType::ListMember},
      {"LISTFILE", RecordType::ListFile},
      {"list", RecordType::List},
      {"LISTS", RecordType::List},
      {"auto", RecordType::Auto},
      {"EXEC", RecordType::Exec},
      {"account", RecordType::Account},
      {"ROUTE", RecordType::Route},
      {"USE", RecordType::None},
      {"", RecordType::None},
      {"XUSER", RecordType::None},
  };
  // A word may be longer than the name but not shorter: "users" is User, while "USE" is None.
  // "XUSER" is None because the name has to stand at the start.
  for (const Case& c : types) EXPECT_EQ(TypeOfWord(c.word), c.type) << c.word;
  EXPECT_EQ(CommandOfWord("add"), Command::Add);
  EXPECT_EQ(CommandOfWord("EDITING"), Command::Edit);
  EXPECT_EQ(CommandOfWord("Delete"), Command::Delete);
  EXPECT_EQ(CommandOfWord("show"), Command::Show);
  EXPECT_EQ(CommandOfWord("SHO"), Command::None);
  EXPECT_EQ(CommandOfWord("LIST"), Command::None);
}

TEST(Words, NextArgumentTakesQuotedWords) {
  std::string_view line = "  \"USER\" ADD -a bob";
  EXPECT_EQ(NextArgument(line), "USER");
  EXPECT_EQ(NextArgument(line), "ADD");
  // The blank that ended "ADD" stays in the line; a following call would skip it as a leading
  // blank.
  EXPECT_EQ(line, " -a bob");
  std::string_view empty = "";
  EXPECT_EQ(NextArgument(empty), "");
}

TEST(Words, JoinArgumentsKeepsAValueWithBlankDashWhole) {
  const char* argv[] = {"tvruser", "USER", "ADD", "-a", "bob", "-n", "Bob - Smith", "-d", "x.test"};
  // 9 counts the whole of argv, and 3 is the index of "-a", past the program, type and command
  // words.
  std::string text = JoinArguments(9, argv, 3);
  EXPECT_EQ(text, "-a bob -n \"Bob - Smith\" -d x.test");
  EXPECT_EQ(*ParseParameters(text).Last('n'), "Bob - Smith");
  // One argument holding the whole parameter text stays as it is.
  const char* whole[] = {"tvruser", "USER", "ADD", "-a bob -d x.test"};
  EXPECT_EQ(JoinArguments(4, whole, 3), "-a bob -d x.test");
  // A value the user quoted for the tool keeps its quotes.
  const char* quoted[] = {"tvruser", "USER", "ADD", "-n", "\"A - B\""};
  EXPECT_EQ(JoinArguments(5, quoted, 3), "-n \"A - B\"");
}

}  // namespace
}  // namespace tvruser
