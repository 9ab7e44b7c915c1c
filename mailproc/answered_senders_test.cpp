/*
 * Checks ClaimAnswer and ReleaseAnswer against real record files under a temporary home. Times are
 * passed in as numbers, so no test waits for a period to pass. Claims within a test build on one
 * another, since a granted one stays in the record, and their order therefore matters. Where a
 * test needs a damaged or full record, it lets a claim create the file, overwrites it and claims
 * again to see what was kept.
 */
#include "mailproc/answered_senders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 1797176000;  // December 2026
constexpr const char* kJoe = "joe@dom.test";

class AnsweredSendersTest : public ::testing::Test {
 protected:
  AnswerClaim Claim(const std::string& sender, int64_t now, const std::string& answering = kJoe, int32_t days = 7) {
    answeredAt = 0;
    why.clear();
    return ClaimAnswer(answering, sender, now, days, &answeredAt, &why);
  }
  std::string Folder() const { return home_ / "run/answered"; }
  // The record file of an answering address, once a claim made it.
  std::string RecordOf(const std::string& answering) {
    EXPECT_EQ(ClaimAnswer(answering, "first@far.example", kT0, 7, nullptr, nullptr), AnswerClaim::Granted);
    std::vector<std::string> names = platform::ListDir(Folder(), "*.txt");
    // File names are hashes, so the record is found by its content. The address must be given as
    // the record writes it, in small letters and with no byte that becomes %XX.
    for (const std::string& name : names)
      if (tavrin_test::ReadTestFile(Folder() + "/" + name).find(" " + answering + " ") != std::string::npos)
        return Folder() + "/" + name;
    ADD_FAILURE() << "no record of " << answering;
    return std::string();
  }

  int64_t answeredAt = 0;
  std::string why;

 private:
  tavrin_test::TempHome home_;
};

// One reply per sender and answering address within the period, addresses
// in any case; the period is the caller's.
TEST_F(AnsweredSendersTest, OneReplyPerSenderAndAnsweringAddressInAPeriod) {
  // The rows run in order on the same records. A period's end is exclusive: at kT0 + 7 * kDay the
  // age equals the period, so the entry is dropped and a new one granted. At kT0 + 8 * kDay that
  // one is 86400 seconds old: still held under 7 days, free under 1.
  const struct {
    const char* name;
    const char* sender;
    const char* answering;
    int64_t now;
    int32_t days;
    AnswerClaim claim;
    int64_t answeredAt;  // of an AnsweredBefore
  } steps[] = {
      {"first", "ann@far.example", kJoe, kT0, 7, AnswerClaim::Granted, 0},
      {"again", "ann@far.example", kJoe, kT0 + 1, 7, AnswerClaim::AnsweredBefore, kT0},
      {"in other letters", "ANN@Far.Example", "Joe@DOM.test", kT0 + 2, 7, AnswerClaim::AnsweredBefore, kT0},
      {"another user answers her", "ann@far.example", "sue@dom.test", kT0 + 3, 7, AnswerClaim::Granted, 0},
      {"joe answers another sender", "bob@far.example", kJoe, kT0 + 4, 7, AnswerClaim::Granted, 0},
      {"a second before the period ends", "ann@far.example", kJoe, kT0 + 7 * kDay - 1, 7,
       AnswerClaim::AnsweredBefore, kT0},
      {"once it ends", "ann@far.example", kJoe, kT0 + 7 * kDay, 7, AnswerClaim::Granted, 0},
      {"the next period counts from then", "ann@far.example", kJoe, kT0 + 8 * kDay, 7,
       AnswerClaim::AnsweredBefore, kT0 + 7 * kDay},
      {"a shorter period", "ann@far.example", kJoe, kT0 + 8 * kDay, 1, AnswerClaim::Granted, 0},
      {"no period is a day", "bob@far.example", kJoe, kT0 + 8 * kDay + 1, 0, AnswerClaim::Granted, 0},
      {"...and holds for the day", "bob@far.example", kJoe, kT0 + 8 * kDay + 2, 0, AnswerClaim::AnsweredBefore,
       kT0 + 8 * kDay + 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    answeredAt = 0;
    EXPECT_EQ(ClaimAnswer(s.answering, s.sender, s.now, s.days, &answeredAt, &why), s.claim) << why;
    if (s.claim == AnswerClaim::AnsweredBefore) {
      EXPECT_EQ(answeredAt, s.answeredAt);
    }
  }
}

TEST_F(AnsweredSendersTest, AReleasedClaimIsAnsweredNextTime) {
  ASSERT_EQ(Claim("ann@far.example", kT0), AnswerClaim::Granted);
  ASSERT_EQ(Claim("bob@far.example", kT0), AnswerClaim::Granted);
  ReleaseAnswer(kJoe, "ann@far.example", kT0 + 5);  // no claim of that time
  EXPECT_EQ(Claim("ann@far.example", kT0 + 10), AnswerClaim::AnsweredBefore);
  // A release must match the exact time as well as both addresses. The refused claim at kT0 + 10
  // recorded nothing, so the one to give back is still that of kT0.
  ReleaseAnswer(kJoe, "ANN@far.example", kT0);
  EXPECT_EQ(Claim("ann@far.example", kT0 + 20), AnswerClaim::Granted);
  EXPECT_EQ(Claim("bob@far.example", kT0 + 20), AnswerClaim::AnsweredBefore) << "the others stay";
}

// Damage costs a reply at most: lines that cannot be read go, what can be
// read still holds, and a time no true clock gave counts from now - for
// one period, not for good.
TEST_F(AnsweredSendersTest, ADamagedRecordNeverStopsRepliesForGood) {
  const std::string record = RecordOf(kJoe);
  ASSERT_FALSE(record.empty());
  const std::string addresses = std::string(" ") + kJoe + " ";
  tavrin_test::WriteTestFile(
      record, std::string("\x00\xff\x01 garbage\n", 12) + std::to_string(kT0) + addresses + "bob@far.example\r\n" +
                  "4102444800" + addresses + "eve@far.example\n" +  // 2100: a clock far ahead
                  "1000" + addresses + "zed@far.example\n" +        // 1970: a clock that had not been set
                  "12x4" + addresses + "ann@far.example\n" + std::to_string(kT0) + addresses + "\n" +
                  std::to_string(kT0) + addresses + std::string(5000, 'l') + "\n" + std::to_string(kT0) +
                  " " + kJoe + " amy@far.example");  // no line end
  // Though it grants nothing, this claim rewrites the record, because reading it dropped lines and
  // restamped times. Eve and zed are thereby stored with kT0 + 1, the time expected below.
  EXPECT_EQ(Claim("bob@far.example", kT0 + 1), AnswerClaim::AnsweredBefore);
  EXPECT_EQ(Claim("amy@far.example", kT0 + 1), AnswerClaim::AnsweredBefore);
  EXPECT_EQ(Claim("ann@far.example", kT0 + 1), AnswerClaim::Granted) << "its line could not be read";
  const std::string rewritten = tavrin_test::ReadTestFile(record);
  EXPECT_EQ(rewritten.find("garbage"), std::string::npos);
  EXPECT_EQ(rewritten.find("4102444800"), std::string::npos);
  const char* const stamped[] = {"eve@far.example", "zed@far.example"};
  for (const char* sender : stamped) {
    SCOPED_TRACE(sender);
    EXPECT_EQ(Claim(sender, kT0 + 2), AnswerClaim::AnsweredBefore);
    EXPECT_EQ(answeredAt, kT0 + 1) << "counted from the first claim that read it";
  }
  for (const char* sender : stamped) EXPECT_EQ(Claim(sender, kT0 + 1 + 7 * kDay), AnswerClaim::Granted) << sender;
}

// A record keeps the newest kMaxAnsweredSenders senders: the oldest go
// first.
TEST_F(AnsweredSendersTest, AFullRecordGivesUpItsOldestSenders) {
  const std::string record = RecordOf(kJoe);
  ASSERT_FALSE(record.empty());
  std::string full;
  for (size_t i = 0; i < kMaxAnsweredSenders; ++i)
    full += std::to_string(kT0 + static_cast<int64_t>(i)) + " " + kJoe + " s" + std::to_string(i) + "@far.example\n";
  tavrin_test::WriteTestFile(record, full);
  const int64_t now = kT0 + static_cast<int64_t>(kMaxAnsweredSenders);
  EXPECT_EQ(Claim("new@far.example", now), AnswerClaim::Granted);
  // The claim for "new" made 2001 entries and pushed out s0. Claiming s0 again makes 2001 once
  // more and pushes out s1, so s2 is now the oldest; the two claims after it change nothing.
  EXPECT_EQ(Claim("s0@far.example", now + 1), AnswerClaim::Granted) << "the oldest went";
  EXPECT_EQ(Claim("s2@far.example", now + 2), AnswerClaim::AnsweredBefore);
  EXPECT_EQ(Claim("new@far.example", now + 3), AnswerClaim::AnsweredBefore);
  const std::string kept = tavrin_test::ReadTestFile(record);
  EXPECT_EQ(static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n')), kMaxAnsweredSenders);
  EXPECT_EQ(kept.find(" s1@far.example"), std::string::npos);
}

TEST_F(AnsweredSendersTest, ARecordThatCannotBeKeptAnswersNobody) {
  // With a plain file in its place the folder cannot be made, so the claim ends before any lock is
  // taken and keeps its initial value, Unrecorded.
  tavrin_test::WriteTestFile(Folder(), "a file where the folder would be");
  EXPECT_EQ(Claim("ann@far.example", kT0), AnswerClaim::Unrecorded);
  EXPECT_NE(why.find(Folder()), std::string::npos) << why;
}

// A record that is there but cannot be read is not taken for an empty one:
// no reply is granted on it, and it is not replaced by the one claim, which
// would answer again every sender it holds.
TEST_F(AnsweredSendersTest, ARecordThatCannotBeReadIsNeitherGrantedNorReplaced) {
  const std::string record = RecordOf(kJoe);
  ASSERT_FALSE(record.empty());
  ASSERT_EQ(Claim("ann@far.example", kT0), AnswerClaim::Granted);
  const std::string name = record.substr(record.rfind('/'));
  // The error must not be ENOENT: that means a missing record, which reads as empty and would let
  // the claim be granted.
  platform::SetFileFaultForTest(platform::FileFault::Open, EIO, 0, name);
  EXPECT_EQ(Claim("bob@far.example", kT0 + 1), AnswerClaim::Unrecorded);
  EXPECT_NE(why.find("cannot read "), std::string::npos) << why;
  EXPECT_NE(why.find(name), std::string::npos) << why;
  platform::SetFileFaultForTest(platform::FileFault::Open, EIO, 0, name);
  ReleaseAnswer(kJoe, "ann@far.example", kT0);  // nothing to go by: nothing is released
  platform::ClearFileFaultForTest();
  for (const char* sender : {"first@far.example", "ann@far.example"})
    EXPECT_EQ(Claim(sender, kT0 + 2), AnswerClaim::AnsweredBefore) << sender << " is still recorded";
  EXPECT_EQ(Claim("bob@far.example", kT0 + 3), AnswerClaim::Granted) << "the refused claim was not recorded";
}

// Claims made at once, in several processes, lose none of one another's
// senders, and one sender claimed by all is answered once.
TEST_F(AnsweredSendersTest, ClaimsAtOnceInSeveralProcessesLoseNothing) {
  // Each child reports in its exit status, which holds 8 bits: 1 for each own sender granted and
  // 100 for the shared one, so the winner exits with 125 and the others with 25. kEach must stay
  // below 100 to keep the two apart.
  constexpr int kProcesses = 6, kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int granted = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string own = "p" + std::to_string(p) + "-" + std::to_string(i) + "@far.example";
        granted += ClaimAnswer(kJoe, own, kT0, 7, nullptr, nullptr) == AnswerClaim::Granted;
        granted += (ClaimAnswer(kJoe, "all@far.example", kT0, 7, nullptr, nullptr) == AnswerClaim::Granted) * 100;
      }
      // Ends the child at once, so that it neither tears down its copy of the fixture nor goes on
      // running tests beside the parent.
      _exit(granted);
    }
    children.push_back(pid);
  }
  int shared = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) % 100, kEach) << "each process's own senders were claimed";
    shared += WEXITSTATUS(status) / 100;
  }
  EXPECT_EQ(shared, 1) << "the sender all of them claimed";
  // The 150 own senders and the shared one are far below the record's limit, so one that came back
  // Granted here would have been lost when another process replaced the record.
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(Claim("p" + std::to_string(p) + "-" + std::to_string(i) + "@far.example", kT0 + 1),
                AnswerClaim::AnsweredBefore);
}

}  // namespace
