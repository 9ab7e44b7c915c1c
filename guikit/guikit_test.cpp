// The services every graphical tool shares: string tables, message boxes,
// the file chooser, tvrtools.ini and the dial-up entry names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <QString>

#include "guikit/file_chooser.h"
#include "guikit/message_box.h"
#include "guikit/ras_names.h"
#include "guikit/string_table.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "platform/ras.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

// A table line is a decimal id, one tab and the text. Comment lines and empty lines are skipped,
// but empty ones still count in the line number of an error, and a \r before the line end is
// dropped.
TEST(StringTable, TextsAreKeptByteForByte) {
  StringTable t;
  std::string err;
  ASSERT_TRUE(t.Parse("# comment\n"
                      "16029\tThe current record was changed. Would you like to save it ?\r\n"
                      "\n"
                      "16030\tSave changes ?\n"
                      "1\tTab\\there, line\\nfeed, back\\\\slash, byte \\xe9\\x41\n"
                      "2\t  blanks kept  \n"
                      "3\t\n",
                      &err))
      << err;
  EXPECT_EQ(t.Get(16029), "The current record was changed. Would you like to save it ?");
  EXPECT_EQ(t.Get(16030), "Save changes ?");
  // The literal is split because C++ would take the A after \xe9 as another hex digit. The table's
  // own \x takes exactly two digits, so its \xe9\x41 is one byte and then an A.
  EXPECT_EQ(t.Get(1), "Tab\there, line\nfeed, back\\slash, byte \xe9"
                      "A");
  EXPECT_EQ(t.Get(2), "  blanks kept  ");
  // Has tells an id with an empty text from an absent id; Get gives an empty string for both.
  EXPECT_TRUE(t.Has(3));
  EXPECT_EQ(t.Get(3), "");
  EXPECT_FALSE(t.Has(4));
  EXPECT_EQ(t.Get(4), "");
  // The size counts the terminator, as with a C buffer: 5 leaves room for the 4 characters of
  // "Save".
  EXPECT_EQ(t.Load(16030, 5), "Save");
  EXPECT_TRUE(t.QText(1).endsWith(QString(QChar(0xe9)) + "A"));  // Latin-1 at the Qt boundary

  struct Row {
    const char* text;
    const char* err;
  } bad[] = {
      {"16000 Users\n", "line 1: malformed entry"},  // blank, not tab
      {"\tUsers\n", "line 1: malformed entry"},
      {"12a\tx\n", "line 1: malformed entry"},
      {"1\tx\n\n2\tend\\\n", "line 3: malformed entry"},
      {"1\t\\q\n", "line 1: malformed entry"},
      {"1\t\\x4\n", "line 1: malformed entry"},
      {"1\tx\n1\ty\n", "line 2: id given twice"},
  };
  for (const Row& r : bad) {
    StringTable b;
    EXPECT_FALSE(b.Parse(r.text, &err)) << r.text;
    EXPECT_EQ(err, r.err) << r.text;
  }
}

TEST(MessageBoxes, ResourceBoxesTakeTheirTextsFromTheTable) {
  TestServices services;
  StringTable t;
  ASSERT_TRUE(t.Parse("16029\tThe current record was changed. Would you like to save it ?\n"
                      "16030\tSave changes ?\n"
                      "5\t" + std::string(300, 'x') + "\n" + "6\t" + std::string(200, 'c') + "\n"));
  // One scripted answer for three boxes: the first call uses it up, and the later ones get
  // IDCANCEL.
  services.boxes().answers = {IDNO};
  EXPECT_EQ(ResourceMessageBox(t, nullptr, 16029, 16030, MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(ResourceMessageBox(t, nullptr, 5, 6, MB_OK), IDCANCEL);  // unscripted
  EXPECT_EQ(ResourceMessageBox(t, nullptr, 77, 78, MB_OK), IDCANCEL);
  ASSERT_EQ(services.boxes().shown.size(), 3u);
  EXPECT_EQ(services.boxes().shown[0].text, "The current record was changed. Would you like to save it ?");
  EXPECT_EQ(services.boxes().shown[0].caption, "Save changes ?");
  EXPECT_EQ(services.boxes().shown[0].flags, MB_YESNOCANCEL | MB_ICONQUESTION);
  // 300 and 200 characters are cut to 259 and 127, what buffers of 260 and 128 hold beside a
  // terminator.
  EXPECT_EQ(services.boxes().shown[1].text.size(), 259u);
  EXPECT_EQ(services.boxes().shown[1].caption.size(), 127u);
  EXPECT_EQ(services.boxes().shown[2].text, "");
  EXPECT_EQ(services.boxes().shown[2].caption, "");
}

// The input is pairs of description and pattern. A pattern already written in the description is
// not doubled, a ; between patterns becomes a blank, a final | adds no entry, and *.* becomes *,
// since as a plain wildcard *.* matches only names with a dot.
TEST(FileChooser, FiltersBecomeQtFilters) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"Mailing list member files (*.mls)|*.mls|All files (*.*)|*.*",
       "Mailing list member files (*.mls);;All files (*)"},
      {"Text|*.txt;*.doc|", "Text (*.txt *.doc)"},
      {"Logs|*.log", "Logs (*.log)"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(QtFileFilter(r.in), r.out) << r.in;
}

TEST(FileChooser, StartsInTheFolderOfThePathAndKeepsItOnCancel) {
  TestServices services;
  // An empty answer is a cancelled dialog. There are two answers for three calls, so the last call
  // returns false as well.
  services.files().answers = {"", "/srv/lists/new.mls"};
  std::string path = "/srv/lists/old.mls";
  EXPECT_FALSE(ChooseFile(nullptr, path, "Member files|*.mls", OFN_FILEMUSTEXIST));
  EXPECT_EQ(path, "/srv/lists/old.mls");
  EXPECT_TRUE(ChooseFile(nullptr, path, "Member files|*.mls", 0));
  EXPECT_EQ(path, "/srv/lists/new.mls");
  std::string bare = "nofolder";
  EXPECT_FALSE(ChooseFile(nullptr, bare, "", 0));
  ASSERT_EQ(services.files().requests.size(), 3u);
  EXPECT_EQ(services.files().requests[0].initialFolder, "/srv/lists");
  EXPECT_EQ(services.files().requests[0].filter, "Member files (*.mls)");
  EXPECT_EQ(services.files().requests[0].flags, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
  EXPECT_EQ(services.files().requests[1].flags, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST);
  // A path without a slash is handed over whole as the starting folder.
  EXPECT_EQ(services.files().requests[2].initialFolder, "nofolder");
}

// Points XDG_CONFIG_HOME into a temporary folder, so that the user's own settings are neither read
// nor changed. The environment belongs to the whole process, hence the restore in TearDown; a
// variable that was unset comes back empty, which the XDG rules treat alike.
class ToolSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
  }
  void TearDown() override { setenv("XDG_CONFIG_HOME", old_.c_str(), 1); }
  TempHome home_;
  std::string old_;
};

TEST_F(ToolSettingsTest, OneFilePerUserInTheConfigFolder) {
  EXPECT_EQ(ToolSettingsPath(), home_ / "xdg/tavrin/tvrtools.ini");
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home_.path().c_str(), 1);
  // A relative XDG_CONFIG_HOME does not count, so the path falls back to .config under HOME. This
  // is EXPECT and not ASSERT because an early return would leave HOME changed for later tests.
  EXPECT_EQ(ToolSettingsPath(), home_ / ".config/tavrin/tvrtools.ini");
  setenv("HOME", oldHome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);

  EXPECT_FALSE(HasToolKey("TVRUSER", "Style"));
  EXPECT_EQ(GetToolInt("TVRUSER", "Style", 7), 7);
  EXPECT_EQ(GetToolString("TVRUSER", "Window", "none"), "none");
  ASSERT_TRUE(WriteToolString("TVRUSER", "Style", "-3"));
  // Section and key names ignore case: this goes into the section already written as TVRUSER,
  // which keeps its first spelling in the file.
  ASSERT_TRUE(WriteToolString("tvruser", "Window", "1 2 3 4 5"));
  EXPECT_EQ(GetToolInt("TvrUser", "STYLE", 7), -3);
  EXPECT_EQ(GetToolString("TVRUSER", "window"), "1 2 3 4 5");
  EXPECT_EQ(tavrin_test::ReadTestFile(ToolSettingsPath()), "[TVRUSER]\r\nStyle=-3\r\nWindow=1 2 3 4 5\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(stat(ToolSettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  WriteTestFile(ToolSettingsPath(), "[TVRUSER]\r\nStyle=abc\r\n");
  // The default 7 is for a missing key only. The read also sees a file that was changed behind the
  // settings functions.
  EXPECT_EQ(GetToolInt("TVRUSER", "Style", 7), 0);  // there but not a number
}

// A phone book entry is a file in the peers folder, named after the entry. /bin/true dials nothing
// but exists, which is enough for the dial-up layer to count as present. The configuration
// outlives a test, so TearDown clears it.
class RasNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::RasConfig cfg;
    cfg.peersDir = home_ / "peers";
    cfg.dialCommand = {"/bin/true"};
    cfg.hangUpCommand = {"/bin/true"};
    platform::SetRasConfig(cfg);
  }
  void TearDown() override { platform::ClearRasConfig(); }
  void AddPeer(const std::string& name) { WriteTestFile(home_ / ("peers/" + name), "noauth\n"); }
  TempHome home_;
};

TEST_F(RasNamesTest, LocalNamesEachFollowedBySemicolon) {
  std::string out = "stale";
  EXPECT_TRUE(GetRasEntryNames(out, 0));  // no phone book yet: none
  EXPECT_EQ(out, "");
  AddPeer("work");
  AddPeer("isp");
  EXPECT_TRUE(GetRasEntryNames(out, 0));
  EXPECT_EQ(out, "isp;work;");

  platform::RasConfig cfg = platform::GetRasConfig();
  cfg.dialCommand = {home_ / "no-such-dialler"};
  platform::SetRasConfig(cfg);
  EXPECT_FALSE(GetRasEntryNames(out, -1));  // no dial-up layer
  EXPECT_EQ(out, "");
}

TEST_F(RasNamesTest, MoreThanFiftyEntriesGiveNothing) {
  for (int i = 0; i < 50; ++i) AddPeer("peer" + std::to_string(100 + i));
  std::string out;
  EXPECT_TRUE(GetRasEntryNames(out, 0));
  // Seven characters and a ";" each: 50 * 8 = 400. One more entry empties the list instead of
  // cutting it at 50.
  EXPECT_EQ(out.size(), 50u * 8);
  AddPeer("peer150");
  EXPECT_FALSE(GetRasEntryNames(out, 0));
  EXPECT_EQ(out, "");
}

TEST_F(RasNamesTest, NamesThatDoNotFitAreLeftOut) {
  // 2,047 characters hold 15 names of 127 characters and their ";" (1,920);
  // the 16th would need 128 more.
  for (int i = 0; i < 20; ++i) AddPeer(std::string(124, 'a' + i) + std::to_string(100 + i));
  std::string out;
  EXPECT_TRUE(GetRasEntryNames(out, 0));
  EXPECT_EQ(out.size(), 15u * 128);
  // The names sort by their leading letter, so the fifteenth is the one with i = 14, ending in
  // 114. The call still returns true although five names were left out.
  EXPECT_EQ(out.substr(out.size() - 4), "114;");
}

TEST_F(RasNamesTest, RemoteNamesJoinedWithoutAFinalSeparator) {
  // Remote names come separated by |, and an answer without any | gives none. The result has ;
  // between names but, unlike the local form, none after the last.
  struct Row {
    const char* answer;
    const char* names;
  } rows[] = {{"isp|work|\r\n", "isp;work"}, {"|\r\n", ""}, {"one|", "one"},
              {"Invalid Command\r\n>", ""}};  // a domain administrator's session
  for (const Row& r : rows) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string request;
    // The server needs its own thread because GetRasEntryNames sends the request and then waits
    // for the answer. `request` is read only after the join, so the two threads never touch it at
    // once.
    std::thread server([&] {
      char buf[64];
      ssize_t n = read(sv[1], buf, sizeof buf);
      if (n > 0) request.assign(buf, static_cast<size_t>(n));
      ASSERT_GT(write(sv[1], r.answer, strlen(r.answer)), 0);
      // Without a line end the reader waits for more; closing ends it.
      shutdown(sv[1], SHUT_WR);
    });
    std::string out = "stale";
    EXPECT_FALSE(GetRasEntryNames(out, sv[0]));  // the remote form is always false
    server.join();
    EXPECT_EQ(request, "GETSTREAM RASENTRY\r\n");
    EXPECT_EQ(out, r.names) << r.answer;
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
}  // namespace guikit
