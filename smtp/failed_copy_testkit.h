// Test support for what becomes of a copy no mailbox takes now: the users
// ann, u1 and u2 of mail.test, a folder blocked by a file in its place,
// and the returns and kept messages that leaves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "smtp/session_testkit.h"

namespace smtp_test {

inline constexpr char kReturned[] = "Subject: Delivery unsuccesful: Delivery problems";

class FailedCopyTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("mail.test");
    for (const char* user : {"ann", "u1", "u2"}) AddUser(user, "mail.test", user);
  }

  // One message from `from` to `to`; the reply to its data.
  std::string Deliver(const std::string& from, const std::vector<std::string>& to, const std::string& subject) {
    SmtpSession& s = NewSession();
    std::string r = Send(s, from, to, "Subject: " + subject + "\r\n\r\nbody\r\n.\r\n");
    Close(s);
    return r;
  }

  // A file where the folder `below` (below the mail store) belongs.
  std::string Block(const std::string& below) {
    const std::string path = server_.MailPath + "/" + below;
    std::filesystem::remove_all(path);
    tavrin_test::WriteTestFile(path, "in the way");
    return path;
  }

  // The returns in the mailbox `box`.
  std::vector<std::string> Returned(const std::string& box = "ann") {
    std::vector<std::string> out;
    for (const std::string& f : Files(box, "*.in"))
      if (Read(f).find(kReturned) != std::string::npos) out.push_back(Read(f));
    return out;
  }

  // The messages kept for a later delivery attempt.
  size_t Envelopes() { return platform::ListDir(server_.TempPath, "*.spl.env").size(); }

  // One message is kept while `blocked` (Block) stands in the way of the
  // folder `box`: a retry keeps it again; once the file is gone the next
  // retry stores it there. The text of the one file `box` then holds
  // ("" with a failure when it holds another count).
  std::string StoredOnceUnblocked(const std::string& blocked, const std::string& box) {
    EXPECT_EQ(RetryKeptDeliveries(), 1);
    EXPECT_EQ(Envelopes(), 1u);
    std::filesystem::remove(blocked);
    EXPECT_EQ(RetryKeptDeliveries(), 1);
    const std::vector<std::string> in = Files(box, "*.in");
    EXPECT_EQ(in.size(), 1u) << Log();
    return in.size() == 1 ? Read(in[0]) : std::string();
  }
};

}  // namespace smtp_test
