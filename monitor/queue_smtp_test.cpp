// The queue, statistics and mailbox views over a real tvrsmtp in the
// test's home: mail sent with swaks is queued for a relay that refuses
// connections (a socket bound but not listening) or delivered into the
// mailboxes, and the views show and change what the service keeps.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHeaderView>
#include <QTest>
#include <filesystem>

#include "common/records.h"
#include "common/settings.h"
#include "monitor/log_view.h"
#include "monitor/models/queue_model.h"
#include "monitor/list_views.h"
#include "monitor/register_views.h"
#include "monitor/monitor_test_support.h"
#include "monitor/queue_view.h"
#include "monitor/stats_view.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/sample_records.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"

namespace monitor {
namespace {

using platform::Hive;
using tavrin_test::ReadTestFile;

// Each test gets its own service process, settings, users and refusing port. SetUp depends on its
// order: the initial settings are written by tvrinit, then adjusted, then loaded, then the users
// are saved, and only then does the service start, so it finds all of it in place.
class RealSmtpTest : public monitor_test::MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    RegisterMonitorViews();
    // A port that refuses: bound (so nobody else takes it), never listening.
    refusing_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one; getsockname then tells
    // which.
    ASSERT_EQ(bind(refusing_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(refusing_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    refusingPort_ = ntohs(a.sin_port);

    Run({"tvrinit", "-port", "0", "-imapport", "0", "-loglevel", "5", "-password", "e2e-pw", "-nameserver",
         "none", "-queueinterval", "0", "-imapuser", "ima=ima-pw"});
    uint32_t flags = 0;
    ASSERT_TRUE(platform::RegReadDword(Hive::LocalMachine, kSmtpParametersKey, "Flags", flags));
    ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kSmtpParametersKey, "ExchangeHost", "127.0.0.1"));
    ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "PortEx", refusingPort_));
    // Read, change and write back: the exchange host flag is added and the DNS lookup flag
    // removed, while the other flags from tvrinit stay as they are.
    ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "Flags",
                                        (flags | SmtpFlagExchangeHost) & ~uint32_t(SmtpFlagDnsLookup)));
    // The refused relay is tried again until the connect time-out: one
    // second, not a minute and a half.
    ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kControlParametersKey, "ConnectTimeout", 1));
    // Loaded after the registry writes, since the domain, the paths and the helpers below read
    // GetServerSettings().
    ASSERT_TRUE(LoadGlobalSettings());
    domain_ = GetServerSettings()->Domain;
    AddUsers();
    StartSmtp();
  }
  void TearDown() override {
    // The monitor goes first and the service next. The socket is closed only after the service has
    // stopped, so the port stays taken for as long as the service could try it.
    app_.reset();
    RemoveListViews();
    smtp_.Stop();
    if (refusing_ >= 0) close(refusing_);
    MonitorFixture::TearDown();
  }

  // argv[0] comes in as a bare program name and is turned into its path in the bin directory. The
  // exit status is looked at only once the process has ended, and the captured console output
  // explains a failure.
  void Run(std::vector<std::string> argv) {
    argv[0] = platform::JoinPath(platform::TavrinBin(), argv[0]);
    tavrin_test::ChildProcess p;
    tavrin_test::ChildOptions o;
    o.output = home_ / "console.txt";
    std::string err;
    ASSERT_TRUE(p.Start(argv, o, err)) << err;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !p.Running(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0) << ReadTestFile(o.output);
  }
  // Ann (limit 1 KB) and Bob share one mailbox; Fwd forwards to far.test.
  void AddUsers() {
    const std::string config = GetServerSettings()->ConfigPath;
    const int h = TVR_DB_InitDatabase(BackendFiles, config.c_str(), 0, GetServerSettings()->EncryptPasswords != 0);
    ASSERT_NE(h, 0);
    auto user = [&](const char* alias, const std::string& mailbox, int32_t flags, int32_t limit) {
      USERSTRUCT u{};  // no copies, responders or lists: only the mailbox
      tavrin_test::SetText(u.Alias, alias);
      tavrin_test::SetText(u.Account, alias);
      tavrin_test::SetText(u.Domain, domain_);
      // Subtracting 32 turns a lower-case ASCII letter into its capital, 'a' (97) into 'A' (65),
      // so "ann" gets the name "Ann". Aliases must therefore start with a lower-case letter; the
      // statistics test looks for these names.
      tavrin_test::SetText(u.Name, std::string(1, static_cast<char>(alias[0] - 32)) + (alias + 1));
      tavrin_test::SetText(u.Mailbox, mailbox);
      u.Flags = flags;
      u.Limit = limit;
      ASSERT_GE(TVR_DB_SaveUser(h, &u), 0);
    };
    // Limit 1 is in KB and shows as "1024 Bytes" in the statistics. Bob's mailbox below is
    // deliberately Ann's folder, which makes the two share one row there.
    user("ann", domain_ + "/ann", UserFlagLimit, 1);
    user("bob", domain_ + "/ann", 0, 0);
    user("fwd", "carol@far.test", UserFlagRemote, 0);
    // Closed before StartSmtp, so the service opens a database that already holds the users.
    TVR_DB_CloseDatabase(nullptr);
  }
  void StartSmtp() {
    const std::string portFile = platform::JoinPath(platform::TavrinRunDir(), "TavrinSmtp.port");
    // A leftover file would end the wait below at once with an old port number.
    std::filesystem::remove(portFile);
    tavrin_test::ChildOptions o;
    o.output = home_ / "console-smtp.txt";
    std::string err;
    ASSERT_TRUE(smtp_.Start({platform::JoinPath(platform::TavrinBin(), "tvrsmtp"), "-noservice"}, o, err)) << err;
    // Waits for content as well as existence, because the file can be there before the number has
    // been written, and std::stoi throws on empty text.
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return std::filesystem::exists(portFile) && !ReadTestFile(portFile).empty(); },
                                       std::chrono::seconds(120)))
        << ReadTestFile(o.output);
    port_ = std::stoi(ReadTestFile(portFile));
  }
  void Swaks(const std::string& to, const std::string& body) {
    tavrin_test::ChildProcess p;
    tavrin_test::ChildOptions o;
    o.output = home_ / "swaks.txt";
    std::string err;
    // The sender is Ann in every test. Swaks gives up after 120 seconds, before the 180 second
    // wait below, so a stalled session ends with its own output to show. Exit code 0 means the
    // server took the mail; queueing or delivery may still be under way, so tests wait for the
    // files.
    ASSERT_TRUE(p.Start({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port_), "--from",
                         "ann@" + domain_, "--to", to, "--body", body, "--timeout", "120"},
                        o, err))
        << err;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !p.Running(); }, std::chrono::seconds(180)));
    ASSERT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0) << ReadTestFile(o.output);
  }
  // The run-now request of the control panel: one queue pass.
  void RunQueue() {
    // The value is written before the signal, so it is there when the service wakes. The wait ends
    // when the value is gone, which shows that the request was taken, not that the pass is over; a
    // test that needs the result waits for that itself.
    ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "Update", 1));
    kill(smtp_.pid(), SIGHUP);
    ASSERT_TRUE(tavrin_test::WaitUntil([] {
      return platform::RegValueType(Hive::LocalMachine, kSmtpParametersKey, "Update") == platform::RegType::None;
    }));
  }
  // The SMTP service's event log.
  static std::string SmtpLog() {
    std::string text;
    for (const std::string& f : platform::ListDir(GetServerSettings()->LogPath, "s*.txt"))
      text += ReadTestFile(GetServerSettings()->LogPath + "/" + f);
    return text;
  }
  // For failure messages: the end of the log and the files of the store.
  static std::string Log() {
    std::string text = SmtpLog();
    // Keeps the last 3000 characters, where the latest events are.
    if (text.size() > 3000) text = text.substr(text.size() - 3000);
    for (const auto& e : std::filesystem::recursive_directory_iterator(GetServerSettings()->MailPath))
      text += e.path().string() + "\n";
    return text;
  }
  std::vector<std::string> QueueFiles() {
    // The pattern leaves the last part of the extension open, so a file is still found after a
    // priority change renames it, for example to ".ou+".
    return platform::ListDir(GetServerSettings()->MailPath + "/forward", "*.ou*");
  }
  template <class View>
  View* Open(int command) {
    // Null when the command is refused or the view is of another type. Otherwise the first scan
    // has been waited for, so the caller can read the table.
    if (!Command(command)) return nullptr;
    auto* view = dynamic_cast<View*>(Client()->FixedView(command));
    if (view != nullptr) {
      EXPECT_TRUE(QTest::qWaitFor([view] { return !view->Busy(); }, 60000));
    }
    return view;
  }
  void Update(TMonitorMDIChild* view) {
    // The scan runs on a worker, so the table is not up to date when the command returns, only
    // once the view is no longer busy.
    ASSERT_TRUE(Command(CmUpdate));
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->Busy(); }, 60000));
  }

  tavrin_test::ChildProcess smtp_;
  // -1 means there is no socket for TearDown to close.
  int refusing_ = -1;
  uint16_t refusingPort_ = 0;
  int port_ = 0;
  std::string domain_;
};

TEST_F(RealSmtpTest, TheQueueViewShowsQueuedMailAndItsCommandsReachTheService) {
  Swaks("bob@far.test", "for bob");
  Swaks("fwd@" + domain_, "for the forward");
  // Both files must be there before the monitor starts, so that its first scan lists two rows.
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return QueueFiles().size() == 2; })) << Log();
  Start();
  auto* view = Open<TMailboxMDIChild>(CmOutgoingView);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Table().size(), 2u);
  size_t bob = 0, fwd = 0;
  // Row order is not assumed: the conditional picks which of the two variables receives i, by the
  // recipient in column 2.
  for (size_t i = 0; i < 2; ++i) (view->Table().CellText(i, 2) == "bob@far.test" ? bob : fwd) = i;
  EXPECT_EQ(view->Table().CellText(bob, 1), "ann@" + domain_);
  EXPECT_EQ(view->Table().CellText(bob, 5), "Normal");
  EXPECT_EQ(view->Table().CellText(bob, 6), "0");
  // The forward's queue file names the target and the recipient; the view
  // shows the part after "|".
  const auto* item = dynamic_cast<const MessageItem*>(view->Table().item(fwd));
  ASSERT_NE(item, nullptr);
  const std::string head = ReadTestFile(view->Directory() + "/" + item->FileName);
  const std::string first = head.substr(0, head.find("\r\n"));
  ASSERT_NE(first.find('|'), std::string::npos) << first;
  EXPECT_EQ(view->Table().CellText(fwd, 2), first.substr(first.find('|') + 1));
  EXPECT_EQ(view->Table().CellText(fwd, 0), view->Table().row(fwd).label);

  // High for Bob's message: renamed; the service's next pass takes it under
  // its new name, finds the relay refusing and puts it back for a second
  // attempt.
  const std::string bobFile = dynamic_cast<const MessageItem*>(view->Table().item(bob))->FileName;
  view->List()->SelectRows({bob});
  ASSERT_TRUE(view->EvCommand(CmPriorityHigh));
  // Cuts the four-character extension and puts the one for high priority in its place.
  const std::string high = bobFile.substr(0, bobFile.size() - 4) + ".ou+";
  // No wait is needed: the command renames the file before it returns.
  ASSERT_TRUE(std::filesystem::exists(view->Directory() + "/" + high));
  Update(view);
  EXPECT_EQ(view->Table().CellText(bob, 5), "High");
  RunQueue();
  // The pass goes class by class: Bob's file first (high), the forward's
  // with the normal ones. It is over once the forward's file was tried and
  // no file is held any more.
  const std::string label = bobFile.substr(0, bobFile.size() - 6);
  // label is the file name without its last six characters, the extension and the two before it,
  // so it can be compared across renames. In the condition the size is tested before files[0] and
  // files[1] are read, because the list may be shorter for a moment while the service works.
  ASSERT_TRUE(tavrin_test::WaitUntil(
      [&] {
        const std::vector<std::string> files = QueueFiles();
        return SmtpLog().find("Sending SMTP-Mail forward to <carol@far.test>") != std::string::npos &&
               files.size() == 2 && !IsLocked(files[0], true) && !IsLocked(files[1], true);
      },
      std::chrono::seconds(120)))
      << Log();
  Update(view);
  ASSERT_EQ(view->Table().size(), 2u);
  // The rows are looked up by recipient again, as the pass may have changed their order.
  for (size_t i = 0; i < 2; ++i) {
    if (view->Table().CellText(i, 2) == "bob@far.test") {
      EXPECT_EQ(view->Table().row(i).label, label);
      EXPECT_NE(view->Table().CellText(i, 6), "0");  // attempted under its new name
    }
  }

  // Open shows the message; Delete removes the forward's file.
  for (size_t i = 0; i < 2; ++i) {
    if (view->Table().CellText(i, 2) != "bob@far.test") fwd = i;
  }
  view->List()->SelectRows({fwd});
  ASSERT_TRUE(view->EvCommand(CmOpenMessage));
  Settle();
  auto* text = dynamic_cast<TLogMDIChild*>(Client()->ActiveView());
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([text] { return !text->Busy(); }, 60000));
  EXPECT_NE(text->Log()->Tail().Text().find("for the forward"), std::string::npos);
  // Opening the message made its window the active one; the queue view is brought back before the
  // delete and the update.
  Client()->setActiveSubWindow(view);
  view->List()->SelectRows({fwd});
  ASSERT_TRUE(view->EvCommand(CmDeleteMessage));
  Update(view);
  ASSERT_EQ(view->Table().size(), 1u);
  EXPECT_EQ(view->Table().row(0).label, label);
  const std::vector<std::string> left = QueueFiles();
  ASSERT_EQ(left.size(), 1u);
  // Only the stable front part of the name is compared with the file on disk.
  EXPECT_EQ(left[0].substr(0, label.size()), label);
}

TEST_F(RealSmtpTest, StatisticsCountTheDeliveredMailAndOpenAMailbox) {
  // 1200 characters exceed Ann's limit of 1 KB, which is what makes the mailbox count as full
  // below. Bob has no limit flag, so his mail is still expected in the same folder.
  Swaks("ann@" + domain_, std::string(1200, 'a'));
  Swaks("bob@" + domain_, "for bob");
  Swaks("ima@" + domain_, "for ima");
  const std::string mail = GetServerSettings()->MailPath;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] {
    return platform::ListDir(mail + "/" + domain_ + "/ann", "*.i*").size() == 2 &&
           platform::ListDir(mail + "/" + domain_ + "/ima/inbox", "*.i*").size() == 1;
  }));
  Start();
  auto* view = Open<TMBStatMDIChild>(CmStatisticView);
  ASSERT_NE(view, nullptr);
  const ListTable& t = view->Table();
  int found = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_NE(t.row(i).label, "Fwd");  // forward only: no mailbox
    // Two users with one mailbox give a single row with both names joined by a semicolon.
    if (t.row(i).label == "Ann;Bob") {
      ++found;
      EXPECT_EQ(t.CellText(i, 3), "2");
      EXPECT_EQ(t.CellText(i, 5), "1024 Bytes");
      EXPECT_EQ(t.row(i).image, kImageMailboxFull);
      int64_t size = 0;
      // The expected size is summed from the files on disk, since the stored messages are longer
      // than the bodies sent and their exact length is not fixed.
      for (const std::string& f : platform::ListDir(mail + "/" + domain_ + "/ann", "*.i*"))
        size += static_cast<int64_t>(std::filesystem::file_size(mail + "/" + domain_ + "/ann/" + f));
      EXPECT_EQ(t.CellText(i, 4), std::to_string(size) + " Bytes");
    }
    if (t.CellText(i, 2).find("ima") != std::string::npos) {
      ++found;
      EXPECT_EQ(t.CellText(i, 3), "1");  // the inbox only
      EXPECT_EQ(t.CellText(i, 5), "no limit");
      EXPECT_EQ(t.row(i).image, kImageMailbox);
    }
  }
  // The checks in the loop run only for rows that exist; this count catches a row that is missing
  // or listed twice.
  EXPECT_EQ(found, 2);

  for (size_t i = 0; i < t.size(); ++i)
    if (t.row(i).label == "Ann;Bob") view->List()->SelectRows({i});
  ASSERT_TRUE(view->EvCommand(CmOpenMailbox));
  Settle();
  auto* box = dynamic_cast<TMailboxMDIChild*>(Client()->ActiveView());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Title(), "Mailbox of Ann;Bob");
  ASSERT_TRUE(QTest::qWaitFor([box] { return !box->Busy(); }, 60000));
  ASSERT_EQ(box->Table().size(), 2u);
  std::vector<std::string> to = {box->Table().CellText(0, 2), box->Table().CellText(1, 2)};
  // Sorted because the order of the two messages in the folder is not part of the test.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"ann@" + domain_, "bob@" + domain_}));
  // A fixed size for the screenshot only.
  box->resize(700, 140);
  Settle();
  EXPECT_TRUE(guikit::SaveScreenshot(box, "monitor_mailbox_view"));
}

}  // namespace
}  // namespace monitor
