// The converter's command line (and the steps its dialog shares) with a
// scripted prompter: which words mean what, the questions and boxes, the
// exit codes.
#include "maintenance/convert/converter_program.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "maintenance/convert/convert_test_support.h"
#include "maintenance/toolbase/tool_test_support.h"

namespace convert {
namespace {

namespace fs = std::filesystem;

struct Shown {
  std::string kind;  // "error", "results", "failed", "ask", "ask3"
  std::string text;
  bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os) { *os << s.kind << ": " << testing::PrintToString(s.text); }

class ScriptedPrompter : public Prompter {
 public:
  std::deque<Answer> answers;
  std::vector<Shown> shown;
  int busy = 0;
  void Error(const std::string& text) override { shown.push_back({"error", text}); }
  void Results(const std::string& text, bool failed) override { shown.push_back({failed ? "failed" : "results", text}); }
  Answer Ask(const std::string& text, bool withCancel) override {
    shown.push_back({withCancel ? "ask3" : "ask", text});
    Answer a = answers.empty() ? Answer::Cancel : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  void Busy(bool on) override { busy += on ? 1 : -1; }
  void Refused(const std::string& why) override { shown.push_back({"refused", why}); }
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_test::WriteSettings(true);
    convert_test::WriteOldTables(data_, convert_test::kTables);
  }
  // Old tables with one list whose member file lives in the folder `sub`
  // below the old root (the old installation's configuration folder).
  void WriteCrewList(const std::string& sub) {
    tavrin_test::WriteTestFile(root_ + "/" + sub + "/lists/crew.mls", "members");
    convert_test::WriteOldTables(data_, std::string(R"({"lists": [{"alias": "crew", "domain": "d.test",
      "memberfile": ")") + root_ + "/" + sub + R"(/lists/crew.mls"}]})");
  }
  // A run into the missing folders `root` and `data` asked to make both and
  // showed its results; the list's files moved to the same place below
  // `root` - inside `data`, where a record's files lie - and its record
  // names them there.
  void ExpectCrewMovedInto(const ScriptedPrompter& p, const std::string& root, const std::string& data) {
    ASSERT_EQ(p.shown.size(), 3u);
    EXPECT_EQ(p.shown[0], (Shown{"ask3", "The destroot '" + root + "' does not exist\nCreate the directory ?\n"}));
    EXPECT_EQ(p.shown[1], (Shown{"ask3", "The destconfig '" + data + "' does not exist\nCreate the directory ?\n"}));
    EXPECT_EQ(p.shown[2].kind, "results");
    EXPECT_EQ(tavrin_test::ReadTestFile(data + "/lists/crew.mls"), "members");
    ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, data.c_str(), 0, true), 1);
    LISTSTRUCT l{};
    char domain[128] = "d.test";
    EXPECT_TRUE(TVR_DB_GetList(1, "crew", domain, &l));
    EXPECT_EQ(std::string(l.MemberFile), data + "/lists/crew.mls");
    EXPECT_EQ(std::string(l.IndexFile), data + "/lists/crew.MID");
    TVR_DB_CloseDatabase(nullptr);
  }
  tool_test::ToolHome home_{tool_test::Store::Files};
  std::string root_ = home_.home() / "Old", data_ = root_ + "/Data";
  const std::string kResults =
      "Results:\nLocal domains: 4\nUsers: 2\nLists: 1\nAutoresponders: 1\nExecutables: 1\nAccounts: 3\nRoutes: 3\n\n";
};

TEST_F(CommandLineTest, TwoWordsConvertIntoTheSourceDataFolderSilently) {
  ScriptedPrompter p;
  EXPECT_EQ(RunCommandLine({root_ + "/", data_ + "/"}, &p), kExitDone);
  EXPECT_TRUE(p.shown.empty());
  EXPECT_EQ(p.busy, 0);
  EXPECT_TRUE(fs::exists(data_ + "/tvruser.dat"));
  // Again without "-M": replaced without a question.
  EXPECT_EQ(RunCommandLine({root_, data_}, &p), kExitDone);
  EXPECT_TRUE(p.shown.empty());
}

TEST_F(CommandLineTest, AllWordsWithMessagesAskAndMoveIncludedFiles) {
  WriteCrewList("config");
  const std::string newRoot = home_.home() / "new", newData = newRoot + "/config";
  ScriptedPrompter p;
  p.answers = {Prompter::Answer::Yes, Prompter::Answer::Yes};
  EXPECT_EQ(RunCommandLine({root_, data_, newRoot, newData, "f", "-m"}, &p), kExitDone);
  ASSERT_NO_FATAL_FAILURE(ExpectCrewMovedInto(p, newRoot, newData));

  // Once more: the destination has every table now; No keeps them all.
  p.shown.clear();
  p.answers.assign(7, Prompter::Answer::No);
  EXPECT_EQ(RunCommandLine({root_, data_, newRoot, newData, "F", "-M"}, &p), kExitDone);
  ASSERT_EQ(p.shown.size(), 8u);
  EXPECT_EQ(p.shown[0], (Shown{"ask", OverwriteQuestion("tvrdom")}));
  EXPECT_EQ(p.shown[7], (Shown{"results", "Results:\nLocal domains: 0\nUsers: 0\nLists: 0\nAutoresponders: 0\n"
                                          "Executables: 0\nAccounts: 0\nRoutes: 0\n\n"}));
}

TEST_F(CommandLineTest, RelativeFoldersAreTakenFromTheWorkingDirectory) {
  WriteCrewList("conf");
  const fs::path before = fs::current_path();
  fs::current_path(home_.home().path());
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};
  // Both missing folders are made when asked ("dst" has no "/" at all), and
  // the records name the moved files by absolute paths.
  const std::string here = fs::current_path().string(), newRoot = here + "/dst", newData = here + "/dst/conf";
  ScriptedPrompter p;
  p.answers = {Prompter::Answer::Yes, Prompter::Answer::Yes};
  EXPECT_EQ(RunCommandLine({"./Old/", "Old/Data", "dst", "dst/conf/", "F", "-M"}, &p), kExitDone);
  EXPECT_TRUE(fs::exists(newData + "/tvruser.dat"));
  ASSERT_NO_FATAL_FAILURE(ExpectCrewMovedInto(p, newRoot, newData));
}

TEST_F(CommandLineTest, MissingWordsAndFoldersEndTheRun) {
  const std::string nowhere = home_.home() / "nowhere";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::vector<Shown> shown;
  } cases[] = {
      {"-M alone", {"-M"}, kExitFailed, {{"error", "To few parameter"}}},
      // Without -M a refusal is the only thing a run says (with the usage).
      {"no word", {}, kExitFailed, {{"refused", "too few arguments"}}},
      {"one word", {root_}, kExitFailed, {{"refused", "too few arguments"}}},
      {"an unknown switch", {"--hlep"}, kExitFailed, {{"refused", "unknown switch \"--hlep\""}}},
      {"an unknown switch among folders", {root_, "-x", data_}, kExitFailed, {{"refused", "unknown switch \"-x\""}}},
      {"an unknown switch with -M", {root_, data_, "-h", "-M"}, kExitFailed, {{"error", "unknown switch \"-h\""}}},
      {"source root missing", {nowhere, data_, "-M"}, kExitFailed,
       {{"error", "The sourceroot '" + nowhere + "' does not exist\n\n"}}},
      {"source data missing", {root_, nowhere + "/", "-M"}, kExitFailed,
       {{"error", "The sourceconfig '" + nowhere + "' does not exist\n\n"}}},
      {"source data missing, silent", {root_, nowhere}, kExitFailed,
       {{"refused", "The sourceconfig '" + nowhere + "' does not exist"}}},
      {"destination missing, silent", {root_, data_, root_, nowhere}, kExitFailed,
       {{"refused", "The destconfig '" + nowhere +
                        "' does not exist (make it first, or give -M to be asked whether to make it)"}}},
      // No to a missing destination data folder converts into the source's.
      {"No takes the source folder", {root_, "-m", data_, root_, nowhere}, kExitDone,
       {{"ask3", "The destconfig '" + nowhere + "' does not exist\nCreate the directory ?\n"}, {"results", kResults}}},
  };
  for (const Case& c : cases) {
    ScriptedPrompter p;
    p.answers = {Prompter::Answer::No};
    EXPECT_EQ(RunCommandLine(c.args, &p), c.code) << c.name;
    EXPECT_EQ(p.shown, c.shown) << c.name;
  }
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_TRUE(fs::exists(data_ + "/tvruser.dat"));
}

TEST_F(CommandLineTest, ATableErrorOrMissingSettingsFailTheRun) {
  platform::RegWriteDword(platform::Hive::LocalMachine, kControlParametersKey, "EncryptPasswords", 1);
  // A password whose stored form cannot fit its field is reported.
  convert_test::WriteOldTables(
      data_, R"({"user": [{"alias": "long", "domain": "a.test", "password": ")" + std::string(70, 'p') + R"("}]})");
  ScriptedPrompter p;
  EXPECT_EQ(RunCommandLine({root_, data_, "-M"}, &p), kExitFailed);
  ASSERT_EQ(p.shown.size(), 1u);
  EXPECT_NE(p.shown[0].text.find("Error: the password of long in tvruser is too long to be stored; not converted\n"),
            std::string::npos)
      << p.shown[0].text;
  ASSERT_TRUE(platform::RegDeleteKey(platform::Hive::LocalMachine, kSmtpParametersKey));
  p.shown.clear();
  EXPECT_EQ(RunCommandLine({root_, data_, "-M"}, &p), kExitNotInstalled);
  EXPECT_EQ(p.shown, (std::vector<Shown>{{"failed", "Error: The service is not installed\n"}}));
}

}  // namespace
}  // namespace convert
