/*
 * Runs the file transfer functions against real files in a temporary home: log and directory
 * listings, reads from an offset, deletions, and remote log fetches. The fixture points the
 * process's server settings at folders in that home, so a bare log name given to a function
 * resolves there. The remote tests give the code under test one end of a socket pair while a
 * thread on the other end plays a fixed answer. They then compare the request that thread recorded
 * and the files left on disk.
 */
#include "common/transfer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/settings.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

class TransferTest : public testing::Test {
 protected:
  // The functions under test take these folders from the process's settings, not from arguments,
  // so the settings must be in place before a test body runs.
  void SetUp() override {
    ServerSettingsBlock b;
    b.LogPath = home_ / "log";
    b.CachePath = home_ / "cache";
    platform::MakeDirs(b.LogPath);
    platform::MakeDirs(b.CachePath);
    SetServerSettings(b);
  }
  // Reads from the descriptor's current position, so the result also shows where the function
  // under test left the offset. The caller still owns the descriptor and closes it.
  static std::string ReadAll(int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  tavrin_test::TempHome home_;
};

// The argument is a bit mask: 7 selects the s, p and i groups, and 6 (7 without bit 1) drops the s
// files. Within a group the names come sorted, although s261214 is created before s261213. The
// closing "|\r\n" is there even when nothing is selected.
TEST_F(TransferTest, LogListingFollowsMaskOrder) {
  for (const char* f : {"i261214.txt", "p261213.txt", "s261214.txt", "s261213.txt", "x261214.txt", "s.log"})
    tavrin_test::WriteTestFile(home_ / (std::string("log/") + f), "x");
  EXPECT_EQ(ListLogFiles("0"), "|\r\n");
  EXPECT_EQ(ListLogFiles("  7\r\n"), "s261213.txt|s261214.txt|p261213.txt|i261214.txt|\r\n");
  EXPECT_EQ(ListLogFiles("6"), "p261213.txt|i261214.txt|\r\n");
  EXPECT_EQ(ListDrives(), "/3|\r\n");
}

TEST_F(TransferTest, DirectoryListingMarksSubdirectoriesAndFilters) {
  tavrin_test::WriteTestFile(home_ / "tree/a.txt", "12345");
  tavrin_test::WriteTestFile(home_ / "tree/B.TXT", "");
  tavrin_test::WriteTestFile(home_ / "tree/full/inner/f", "x");
  tavrin_test::WriteTestFile(home_ / "tree/filesonly/f", "x");
  platform::MakeDirs(home_ / "tree/empty");
  // Kept beside "tree", not inside it, so that the listing file cannot turn up in its own listing.
  const std::string listing = home_ / "listing.tmp";

  // EXPECT is used because ASSERT returns without a value, which a lambda returning a string does
  // not allow.
  auto lines = [&](const std::string& arg) {
    int fd = WriteDirectoryListing(arg, listing);
    EXPECT_GE(fd, 0) << arg;
    std::string text = fd >= 0 ? ReadAll(fd) : "";
    if (fd >= 0) close(fd);
    return text;
  };
  // Sub-directories only: marked when they hold sub-directories themselves.
  std::string dirs = lines(home_ / "tree/*.*|16");
  FindRecord r;
  ASSERT_NE(dirs.find("full|"), std::string::npos) << dirs;
  // The text passed on runs to the end of the whole listing, so the parser has to stop at the
  // first line.
  EXPECT_TRUE(ParseFileInfoLine(dirs.substr(dirs.find("full|")), r));
  EXPECT_EQ(r.attributes, FileAttributeDirectory | FileAttributeHasEntries);
  EXPECT_NE(dirs.find("filesonly|16|"), std::string::npos) << dirs;
  EXPECT_NE(dirs.find("empty|16|"), std::string::npos) << dirs;
  EXPECT_EQ(dirs.find("a.txt"), std::string::npos);

  // Wildcards ignore case; with mask 0 files and directories alike.
  std::string txt = lines(home_ / "tree/*.txt");
  EXPECT_NE(txt.find("B.TXT|32|0|"), std::string::npos) << txt;
  ASSERT_NE(txt.find("a.txt|"), std::string::npos);
  ASSERT_TRUE(ParseFileInfoLine(txt.substr(txt.find("a.txt|")), r));
  EXPECT_EQ(r.size, 5);
  EXPECT_STREQ(r.name, "a.txt");
  // A file date holds the years since 1980 from bit 9 up, so the bound is 20 << 9 = 10240. January
  // 1, 2000 is 10273 and passes, as does any later day.
  EXPECT_GT(r.date, (2000 - 1980) << 9);

  // This name contains "\r\n.\r\n", the very sequence that ends a stream, so listing it would cut
  // the client's reading short.
  tavrin_test::WriteTestFile(home_ / "tree/evil\r\n.\r\nx.txt", "");
  EXPECT_EQ(lines(home_ / "tree/evil*").find("evil"), std::string::npos) << "a name with a line break is left out";
  EXPECT_EQ(lines(home_ / "tree/*.nothing|0"), "") << "no match streams no lines";
  EXPECT_EQ(lines(home_ / "no/such/dir/*.*"), "");
  // An unmatched pattern still gives a readable empty file; -1 is for a listing file that cannot
  // be created.
  EXPECT_EQ(WriteDirectoryListing("/*.*", home_ / "no/dir/listing.tmp"), -1);
  struct stat st;
  ASSERT_EQ(stat(listing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TransferTest, FileInfoLineRoundTrip) {
  FindRecord a;
  // The name holds the separator itself, so the parser has to find the four numbers from the
  // right. The size is past 32 bits on purpose.
  snprintf(a.name, sizeof a.name, "odd|name.txt");
  a.attributes = 0x21;
  a.size = 5000000000LL;
  a.time = 0x4a2f;
  a.date = 0x5b8e;
  std::string line = FormatFileInfoLine(a);
  EXPECT_EQ(line, "odd|name.txt|33|5000000000|18991|23438\r\n");
  FindRecord b;
  ASSERT_TRUE(ParseFileInfoLine(line, b));
  EXPECT_STREQ(b.name, a.name);
  EXPECT_EQ(b.size, a.size);
  EXPECT_EQ(b.date, a.date);
  EXPECT_FALSE(ParseFileInfoLine("name|1|2", b));
}

TEST_F(TransferTest, FileAtOffsetAndDelete) {
  const std::string path = home_ / "log/s261214.txt";
  tavrin_test::WriteTestFile(path, "0123456789");
  // A missing offset means 0. An offset at the end (10), past it (99) or below zero (-3) still
  // opens the file but yields no bytes.
  struct Case {
    std::string arg;
    std::string expect;
  } cases[] = {
      {path + "|4", "456789"}, {" " + path + "|0\r\n", "0123456789"}, {path, "0123456789"},
      {path + "|10", ""},      {path + "|99", ""},                    {path + "|-3", ""},
  };
  for (const Case& c : cases) {
    int fd = OpenFileAtOffset(c.arg);
    ASSERT_GE(fd, 0) << c.arg;
    EXPECT_EQ(ReadAll(fd), c.expect) << c.arg;
    close(fd);
  }
  EXPECT_EQ(OpenFileAtOffset(home_ / "log/missing.txt|0"), -1);
  EXPECT_EQ(OpenFileAtOffset(home_ / "log|0"), -1) << "a directory is not served";
  // A plain open of a FIFO for reading waits for a writer, so a wrong implementation would hang
  // here, not just fail.
  ASSERT_EQ(mkfifo((home_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(OpenFileAtOffset(home_ / "fifo|0"), -1) << "a FIFO must not block the session";

  // The first call removes the file, which is why the same path is refused in the next one.
  EXPECT_EQ(DeleteFileReply(" " + path + "\r\n"), "OK\r\n>");
  EXPECT_EQ(DeleteFileReply(path), "ERR\r\n>");
  EXPECT_EQ(DeleteFileReply(""), "ERR\r\n>");
}

// A scripted control server on the other end of a socket pair: reads one
// request line, records it, and sends the given pieces.
class ScriptedPeer {
 public:
  ScriptedPeer(std::vector<std::string> pieces, bool close = false) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    client_ = sv[0];
    server_ = sv[1];
    // Started last, once server_ is set. The pieces are captured by value because the thread
    // outlives the constructor's arguments.
    thread_ = std::thread([this, pieces, close] {
      char c;
      while (read(server_, &c, 1) == 1) {
        request_ += c;
        if (request_.size() >= 2 && request_.compare(request_.size() - 2, 2, "\r\n") == 0) break;
      }
      for (const std::string& p : pieces) {
        (void)!write(server_, p.data(), p.size());
        // The pause makes it likely that the client gets each piece in a read of its own.
        usleep(20000);
      }
      // Ends only the sending direction: the client reads end of stream, while the descriptor
      // stays open for the destructor to close.
      if (close) shutdown(server_, SHUT_WR);
    });
  }
  // The join comes before the closes because the thread still uses server_, and destroying a
  // joinable thread would terminate the program.
  ~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(client_);
    ::close(server_);
  }
  int client() const { return client_; }
  // Joining first makes request_ complete and free of races without a lock. Call it after the
  // client call, since the thread waits for a request line before it ends.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int client_ = -1, server_ = -1;
  std::string request_;
  std::thread thread_;
};

// How long a fetch waits for the peer's next piece. The peer's thread
// writes its pieces, then ends with the end marker or by closing the
// connection: the fetch ends on those, never by the wait running out, which
// a loaded machine could make happen before the thread even writes.
constexpr int kAnswerWaitMs = 60000;

// The blocks build on each other: each fetch asks for the log from the size of the local copy on
// and appends what arrives.
TEST_F(TransferTest, FetchAppendsNewPartsOfTheLog) {
  std::string local;
  const std::string logPath = home_ / "log/s261214.txt";
  {
    // The marker split across two reads is still found.
    ScriptedPeer peer({"line one\r\nline two\r", "\n.", "\r\n"});
    ASSERT_EQ(FetchRemoteLogFile("s261214.txt", peer.client(), "mail.test", local, kAnswerWaitMs), 1);
    EXPECT_EQ(peer.request(), "GETSTREAM FILE " + logPath + "|0\r\n");
  }
  EXPECT_EQ(local, home_ / "cache/mail.test.s261214.txt");
  // The line break before the "." belongs to the end marker and is not stored. The copy is
  // therefore 8 + 2 + 8 = 18 bytes, the offset the next request must carry.
  EXPECT_EQ(tavrin_test::ReadTestFile(local), "line one\r\nline two");
  {
    ScriptedPeer peer({"\r\n.\r\n"});  // unchanged log: nothing new
    ASSERT_EQ(FetchRemoteLogFile("s261214.txt", peer.client(), "mail.test", local, kAnswerWaitMs), 1);
    EXPECT_EQ(peer.request(), "GETSTREAM FILE " + logPath + "|18\r\n");
  }
  EXPECT_EQ(tavrin_test::ReadTestFile(local), "line one\r\nline two");
  {
    // The stream has no escaping: a line of "." alone ends the fetch.
    ScriptedPeer peer({"\r\nthree\r\n.\r\nfour\r\n\r\n.\r\n"});
    ASSERT_EQ(FetchRemoteLogFile("s261214.txt", peer.client(), "mail.test", local, kAnswerWaitMs), 1);
  }
  EXPECT_EQ(tavrin_test::ReadTestFile(local), "line one\r\nline two\r\nthree");
  {
    // No end marker before the peer falls silent: what came is kept.
    ScriptedPeer peer({"\r\npartial"}, true);
    ASSERT_EQ(FetchRemoteLogFile("s261214.txt", peer.client(), "mail.test", local, kAnswerWaitMs), 1);
  }
  EXPECT_EQ(tavrin_test::ReadTestFile(local), "line one\r\nline two\r\nthree\r\npartial");
}

TEST_F(TransferTest, DeleteRemoteLogTellsRefusal) {
  const std::string copy = home_ / "cache/mail.test.p261214.txt";
  tavrin_test::WriteTestFile(copy, "old copy");
  {
    ScriptedPeer peer({"OK\r\n>"});
    EXPECT_TRUE(DeleteRemoteLogFile("p261214.txt", peer.client(), "mail.test"));
    EXPECT_EQ(peer.request(), "GETSTREAM DELFILE " + home_ / "log/p261214.txt" + "\r\n");
  }
  EXPECT_NE(access(copy.c_str(), F_OK), 0) << "the cache copy is gone";
  {
    ScriptedPeer peer({"ERR\r\n>"});
    EXPECT_FALSE(DeleteRemoteLogFile("p261214.txt", peer.client(), "mail.test"));
  }
  // Local machine: the log itself.
  tavrin_test::WriteTestFile(home_ / "log/p261214.txt", "x");
  // No peer is involved for localhost, so the socket argument is just 0. The second call fails
  // because the first has already removed the log.
  EXPECT_TRUE(DeleteRemoteLogFile("p261214.txt", 0, "localhost"));
  EXPECT_FALSE(DeleteRemoteLogFile("p261214.txt", 0, "localhost"));
}

}  // namespace
