// Folder names to paths, LIST/LSUB walks, CREATE, DELETE and RENAME with
// their refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/reply_output.h"
#include "imapstore/testkit_test.h"
#include "platform/home.h"

namespace imapstore_test {
namespace {

// Checks folder operations against a real directory tree: how a client's folder name becomes a
// path, what LIST and LSUB print, and what CREATE, DELETE and RENAME do or refuse. SetUp gives
// each test the same folders, plus one file outside the mailbox that no name may reach. The tests
// then add message files, attribute files or symbolic links directly on disk, call the store
// through the inherited session, and compare the result code and what is left on disk. Rows of a
// table share one mailbox, so an earlier row's effect is visible to later ones.
class FolderTreeTest : public StoreTest {
 protected:
  // The folders are made on disk and not through ImapCreateFolder, which would refuse the hidden
  // name among them. That folder has to exist: its absence from the LIST results then shows that
  // it is filtered out, not merely missing.
  void SetUp() override {
    StoreTest::SetUp();
    MakeFolder("inbox");
    MakeFolder("Sent");
    MakeFolder("Lists/Tavrin");
    MakeFolder("Lists/Other/Deep");
    MakeFolder(".tvrpart.7.x");  // the name of a message being written
    MakeFolder(".Trash");
    // A real file to lose: the link and ".." cases aim here, so following one of them would find
    // something instead of failing for lack of a target.
    tavrin_test::WriteTestFile(home_ / "outside/secret/1.in", "secret");
  }
  // Returns the whole reply as one string, so comparisons cover line order and line ends too.
  // "REFUSED" keeps a failed call apart from "", which means the pattern was accepted and matched
  // nothing.
  std::string List(const std::string& ref, const std::string& pattern, bool lsub = false) {
    ReplyOutput out;
    if (!ImapListFolderTo(session, ref, pattern, lsub, out)) return "REFUSED";
    return out.text();
  }
};

TEST_F(FolderTreeTest, NamesResolveWithoutRegardToCaseAndStayInside) {
  // The target exists, so a refusal of "Escape" can only come from where the link leads.
  ASSERT_EQ(symlink((home_ / "outside/secret").c_str(), Box("Escape").c_str()), 0);
  ASSERT_EQ(symlink(Box("Sent").c_str(), Box("SentLink").c_str()), 0);
  // Links part way down a name, with real folders behind them.
  ASSERT_EQ(symlink(Box("Lists").c_str(), Box("ListsLink").c_str()), 0);
  // Gives "Escape/deeper" and "Lists/Out/secret/deeper" a real directory to end in. A check that
  // looked only at whether the last part is a link would accept both.
  std::filesystem::create_directories(home_ / "outside/secret/deeper");
  // This link sits one level down, so checking only the first part of a name is not enough.
  ASSERT_EQ(symlink((home_ / "outside").c_str(), Box("Lists/Out").c_str()), 0);
  // Accepted and existing are separate answers: "Lists/New/Sub" is a valid name with no folder
  // yet, which is what CREATE needs. Parts that exist take the spelling on disk ("lists/TAVRIN"
  // gives "Lists/Tavrin"), missing parts keep the client's, and a backslash separates levels like
  // "/".
  struct Row {
    const char* name;
    bool accepted;
    bool exists;
    const char* path;  // below the mailbox; null when refused
  } rows[] = {
      {"INBOX", true, true, "inbox"},
      {"sent", true, true, "Sent"},
      {"lists/TAVRIN", true, true, "Lists/Tavrin"},
      {"Lists\\Other\\deep", true, true, "Lists/Other/Deep"},
      {"Lists/", true, true, "Lists"},
      {"Lists/New/Sub", true, false, "Lists/New/Sub"},
      {"SentLink", true, true, "Sent"},     // a link that stays inside is followed
      {"ListsLink/other/DEEP", true, true, "Lists/Other/Deep"},
      {"../joe/inbox", false, false, nullptr},
      {"Lists/../../joe", false, false, nullptr},
      {"..", false, false, nullptr},
      {"/etc", false, false, nullptr},
      {"\\etc", false, false, nullptr},
      {"Lists/./Tavrin", false, false, nullptr},
      {".tvrpart.7.x", false, false, nullptr},   // the store's own hidden names
      {".UIDVALIDITY", false, false, nullptr},
      {".trash", true, true, ".Trash"},           // other dot names are folders
      {"Lists/.old", true, false, "Lists/.old"},
      {"Escape", false, false, nullptr},    // a link out of the mailbox
      {"Escape/x", false, false, nullptr},
      {"Escape/deeper", false, false, nullptr},     // a real folder behind a link out
      {"Lists/Out/secret/deeper", false, false, nullptr},
      {"", false, false, nullptr},
      {"//", false, false, nullptr},
  };
  for (const Row& r : rows) {
    std::string path;
    bool exists = true;
    bool ok = ResolveFolderPath(Box(), r.name, path, &exists);
    EXPECT_EQ(ok, r.accepted) << r.name;
    if (!ok) {
      // A refused name must leave the path empty, so a caller that misses the false result holds
      // no usable path.
      EXPECT_EQ(path, "") << r.name;
      continue;
    }
    EXPECT_EQ(exists, r.exists) << r.name;
    // For names that pass through a link the test asks only that the path stays inside the
    // mailbox, since the path may be spelled with the link or with its target. The path column of
    // these rows is not compared.
    if (std::string(r.name) == "SentLink" || std::string(r.name).starts_with("ListsLink"))
      EXPECT_TRUE(PathInsideMailbox(Box(), path)) << r.name;
    else
      EXPECT_EQ(path, Box(r.path)) << r.name;
  }
}

TEST_F(FolderTreeTest, ListPercentIsOneLevelStarIsEvery) {
  // 4127 is the default mask 31 plus 4096, the bit that makes the folder show up in LSUB. Neither
  // part prints a word, so the attribute list stays "()".
  Put("Lists/Tavrin/flags.4127", "");  // subscribed
  EXPECT_EQ(List("", "%"),
            "* LIST () \"/\" \".Trash\"\r\n"
            "* LIST () \"/\" \"Lists\"\r\n"
            "* LIST () \"/\" \"Sent\"\r\n"
            "* LIST () \"/\" \"inbox\"\r\n");
  // Names sort by byte value within a level, so "inbox" comes after "Sent", and a parent comes
  // directly before its own subfolders.
  EXPECT_EQ(List("", "*"),
            "* LIST () \"/\" \".Trash\"\r\n"
            "* LIST () \"/\" \"Lists\"\r\n"
            "* LIST () \"/\" \"Lists/Other\"\r\n"
            "* LIST () \"/\" \"Lists/Other/Deep\"\r\n"
            "* LIST () \"/\" \"Lists/Tavrin\"\r\n"
            "* LIST () \"/\" \"Sent\"\r\n"
            "* LIST () \"/\" \"inbox\"\r\n");
  EXPECT_EQ(List("", "lists/%"),
            "* LIST () \"/\" \"Lists/Other\"\r\n"
            "* LIST () \"/\" \"Lists/Tavrin\"\r\n");
  // A reference without a trailing "/" gets one before the pattern is added; the next case shows
  // that one already there is not doubled.
  EXPECT_EQ(List("Lists", "%"), List("", "Lists/%"));
  EXPECT_EQ(List("Lists/", "*"),
            "* LIST () \"/\" \"Lists/Other\"\r\n"
            "* LIST () \"/\" \"Lists/Other/Deep\"\r\n"
            "* LIST () \"/\" \"Lists/Tavrin\"\r\n");
  // Only "Lists/Other/Deep" both begins with L and ends in p.
  EXPECT_EQ(List("", "L*p"), "* LIST () \"/\" \"Lists/Other/Deep\"\r\n");  // "*" crosses levels
  EXPECT_EQ(List("", "INBOX"), "* LIST () \"/\" \"inbox\"\r\n");
  // A pattern that matches nothing is a successful, empty listing, not a refusal.
  EXPECT_EQ(List("", "Nothing/*"), "");
  EXPECT_EQ(List("", "*", true), "* LSUB () \"/\" \"Lists/Tavrin\"\r\n");
}

// LSUB with "%" stands for a subscribed folder below the level it lists by
// the parent the pattern names, as \Noselect; "*" lists the folder itself.
TEST_F(FolderTreeTest, LsubPercentShowsTheParentOfASubscribedFolder) {
  Put("Lists/Other/Deep/flags.4127", "");  // subscribed
  // "%" cannot reach "Lists/Other/Deep", so its ancestor at the listed level stands in: "Lists"
  // here, "Lists/Other" for the next pattern. Neither is subscribed itself, hence \Noselect.
  EXPECT_EQ(List("", "%", true), "* LSUB (\\Noselect) \"/\" \"Lists\"\r\n");
  EXPECT_EQ(List("", "lists/%", true), "* LSUB (\\Noselect) \"/\" \"Lists/Other\"\r\n");
  EXPECT_EQ(List("Lists/Other", "%", true), "* LSUB () \"/\" \"Lists/Other/Deep\"\r\n");
  EXPECT_EQ(List("", "*", true), "* LSUB () \"/\" \"Lists/Other/Deep\"\r\n");
  // "Sent" matches the pattern but is not subscribed and has nothing subscribed below it, so no
  // line is made up for it.
  EXPECT_EQ(List("", "S%", true), "");
  Put("Lists/flags.4127", "");  // the parent subscribed itself: listed as it is
  // "Lists" now qualifies twice, by itself and through "Deep", yet gets one line, with its own
  // attributes.
  EXPECT_EQ(List("", "%", true), "* LSUB () \"/\" \"Lists\"\r\n");
}

TEST_F(FolderTreeTest, ListShowsFolderAttributesAndQuotesNames) {
  // 4383 is 4127 plus 256, and that added bit is what prints as \Noselect. Here the word comes
  // from the folder's own file, not from a subscribed child.
  Put("Lists/flags.4383", "");  // subscribed, \Noselect
  MakeFolder("Say \"hi\"");
  MakeFolder("Caf\xc3\xa9");
  EXPECT_EQ(List("", "%", true), "* LSUB (\\Noselect) \"/\" \"Lists\"\r\n");
  // A name with bytes beyond ASCII is sent as a literal whose number counts bytes: "Caf" is 3 and
  // the accented letter 2, giving {5}. Quotes inside a plain name are escaped with a backslash
  // instead.
  EXPECT_EQ(List("", "%"),
            "* LIST () \"/\" \".Trash\"\r\n"
            "* LIST () \"/\" {5}\r\nCaf\xc3\xa9\r\n"
            "* LIST (\\Noselect) \"/\" \"Lists\"\r\n"
            "* LIST () \"/\" \"Say \\\"hi\\\"\"\r\n"
            "* LIST () \"/\" \"Sent\"\r\n"
            "* LIST () \"/\" \"inbox\"\r\n");
}

TEST_F(FolderTreeTest, ListRefusesReferencesOutsideTheMailbox) {
  ASSERT_EQ(symlink((home_ / "outside").c_str(), Box("Escape").c_str()), 0);
  for (const auto& [ref, pattern] : std::vector<std::pair<std::string, std::string>>{
           {"..", "*"}, {"../..", "%"}, {"", "../*"}, {"/", "*"}, {"/etc", "%"}, {"", "/etc/*"},
           {"Escape", "*"}, {"", "Escape/%"}, {"Lists/..", "*"}})
    EXPECT_EQ(List(ref, pattern), "REFUSED") << ref << " " << pattern;
  // A link is never walked into, so "*" shows nothing behind it.
  EXPECT_EQ(List("", "*").find("secret"), std::string::npos);
  // Changes the session for the rest of the test, so this case has to come last.
  session.mailbox = "dom.test/nobody";
  EXPECT_EQ(List("", "*"), "REFUSED");  // no mailbox directory
}

TEST_F(FolderTreeTest, CreateWithParentsAndItsRefusals) {
  EXPECT_EQ(ImapCreateFolder(session, "Projects/2026/Q4"), FolderResult::Ok);
  // The new folder holds its attribute file and nothing else.
  EXPECT_EQ(Files("Projects/2026/Q4"), std::vector<std::string>{"flags.31"});
  EXPECT_EQ(ImapCreateFolder(session, "Archive/"), FolderResult::Ok);
  EXPECT_TRUE(Exists("Archive"));
  // "projects/2026" exists only because the first CREATE above made it as a parent.
  struct Row {
    const char* name;
    FolderResult result;
  } rows[] = {
      {"INBOX", FolderResult::Exists}, {"inbox/", FolderResult::Exists}, {"SENT", FolderResult::Exists},
      {"projects/2026", FolderResult::Exists}, {"", FolderResult::Refused}, {"/", FolderResult::Refused},
      {"../evil", FolderResult::Refused}, {"/tmp/evil", FolderResult::Refused},
      {"Lists/../../evil", FolderResult::Refused}, {".uidvalidity", FolderResult::Refused},
      {".tvrpart.1.2", FolderResult::Refused}, {".Spam", FolderResult::Ok}, {"Sent/.old", FolderResult::Ok},
      // The store's own hidden names, at any level and in any case: a
      // folder there would stand in the way of the file.
      {".tvrnames", FolderResult::Refused}, {"Sent/.tvrnames", FolderResult::Refused},
      {"INBOX/.TVRNAMES", FolderResult::Refused}, {"Sent/.tvrpart.3.x", FolderResult::Refused},
      {"Sent/.uidvalidity.last", FolderResult::Refused}, {".tvrnames/Sub", FolderResult::Refused},
  };
  for (const Row& r : rows) EXPECT_EQ(ImapCreateFolder(session, r.name), r.result) << r.name;
  EXPECT_FALSE(Exists("../evil"));
  struct stat st;
  EXPECT_NE(stat("/tmp/evil", &st), 0);
  // A file in the way of a parent.
  Put("Blocked", "a file");
  // The name itself is valid, so this is Failed and not Refused: a regular file stands where the
  // parent directory would have to be.
  EXPECT_EQ(ImapCreateFolder(session, "Blocked/Sub"), FolderResult::Failed);
}

TEST_F(FolderTreeTest, DeleteRemovesFilesAndFolder) {
  Put("Old/1.in", "x");
  Put("Old/2.i8", "y");
  Put("Old/flags.31", "");
  EXPECT_EQ(ImapDeleteFolder(session, "old"), FolderResult::Ok);
  EXPECT_FALSE(Exists("Old"));
  EXPECT_EQ(ImapDeleteFolder(session, "Old"), FolderResult::Missing);
  EXPECT_EQ(ImapDeleteFolder(session, "INBOX"), FolderResult::Refused);
  EXPECT_EQ(ImapDeleteFolder(session, ""), FolderResult::Refused);
  EXPECT_EQ(ImapDeleteFolder(session, "../../outside/secret"), FolderResult::Refused);
  ASSERT_EQ(symlink((home_ / "outside/secret").c_str(), Box("Escape").c_str()), 0);
  EXPECT_EQ(ImapDeleteFolder(session, "Escape"), FolderResult::Refused);
  // The refusal must come before anything is removed through the link.
  EXPECT_EQ(tavrin_test::ReadTestFile(home_ / "outside/secret/1.in"), "secret");
}

TEST_F(FolderTreeTest, DeleteOfAFolderWithChildrenKeepsThemAndBecomesNoselect) {
  Put("Lists/5.in", "x");
  EXPECT_EQ(ImapDeleteFolder(session, "Lists"), FolderResult::Ok);
  EXPECT_FALSE(Exists("Lists/5.in"));
  EXPECT_TRUE(Exists("Lists/Tavrin"));
  EXPECT_EQ(ReadFolderAttributes(Box("Lists")) & ImapFolderNoselect, ImapFolderNoselect);
  // The first DELETE took the only message and the subfolders still hold the folder in place, so
  // the second has nothing to remove and reports Failed.
  EXPECT_EQ(ImapDeleteFolder(session, "Lists"), FolderResult::Failed);
}

TEST_F(FolderTreeTest, RenameMovesTheWholeTree) {
  Put("Lists/flags.4127", "");
  Put("Lists/1.i8", "one");
  Put("Lists/Tavrin/2.in", "two");
  // The target's parent "Archive" does not exist yet and is created on the way. The attribute file
  // moves along, so the subscription survives the rename.
  EXPECT_EQ(ImapRenameFolder(session, "lists", "Archive/Lists 2026"), FolderResult::Ok);
  EXPECT_FALSE(Exists("Lists"));
  EXPECT_EQ(Read("Archive/Lists 2026/1.i8"), "one");
  EXPECT_EQ(Read("Archive/Lists 2026/Tavrin/2.in"), "two");
  EXPECT_TRUE(Exists("Archive/Lists 2026/flags.4127"));
  EXPECT_TRUE(Exists("Archive/Lists 2026/Other/Deep"));
}

TEST_F(FolderTreeTest, RenameRefusals) {
  struct Row {
    const char* from;
    const char* to;
    FolderResult result;
  } rows[] = {
      {"", "X", FolderResult::Refused},           {"Sent", "", FolderResult::Refused},
      {"INBOX", "Old", FolderResult::Refused},     {"Sent", "inbox", FolderResult::Refused},
      {"Nothing", "X", FolderResult::Missing},     {"Sent", "LISTS", FolderResult::Exists},
      {"Sent", "../Sent", FolderResult::Refused},  {"../joe/Sent", "X", FolderResult::Refused},
      {"Sent", "/tmp/Sent", FolderResult::Refused}, {"Lists", "Lists/Tavrin/Lists", FolderResult::Refused},
      {"Sent", "Lists/.tvrnames", FolderResult::Refused}, {"Sent", ".TVRNAMES", FolderResult::Refused},
  };
  // No row may succeed: "Sent" and "Lists" are the source of several rows and must still be there
  // for the later ones.
  for (const Row& r : rows) EXPECT_EQ(ImapRenameFolder(session, r.from, r.to), r.result) << r.from << " " << r.to;
  EXPECT_TRUE(Exists("Sent"));
  EXPECT_TRUE(Exists("Lists/Tavrin"));
}

TEST_F(FolderTreeTest, RenameTreeNeverReplacesAnExistingFolder) {
  MakeFolder("Empty");
  Put("Full/1.in", "x");
  // The target is empty on purpose: POSIX rename replaces an empty directory without complaint, so
  // the existing folder has to be detected separately.
  EXPECT_FALSE(RenameFolderTree(Box("Full"), Box("Empty")));
  EXPECT_EQ(Read("Full/1.in"), "x");
  EXPECT_FALSE(RenameFolderTree("", Box("X")));
}

TEST_F(FolderTreeTest, MoveFolderFilesKeepsWhatIsThere) {
  Put("A/1.in", "from a");
  Put("A/2.in", "two");
  Put("B/1.in", "already in b");
  // True although "1.in" stays behind: a name already taken is passed over and the remaining
  // entries still move. Only a source that cannot be listed gives false, as the last case shows.
  EXPECT_TRUE(MoveFolderFiles(Box("A"), Box("B")));
  EXPECT_EQ(Read("B/1.in"), "already in b");
  EXPECT_EQ(Read("A/1.in"), "from a");  // not moved over an existing name
  EXPECT_EQ(Read("B/2.in"), "two");
  EXPECT_FALSE(MoveFolderFiles(Box("Nothing"), Box("B")));
}

}  // namespace
}  // namespace imapstore_test
