/*
 * Gives the mail tests a home with settings, an open user database and a router that records each
 * request and, when the test asks for it, delivers it. SetUp publishes the fixture through
 * g_current, because the router is a plain function with no other way to reach it. Delivery to a
 * list, the list server or a responder may route again from inside the router, so one message can
 * leave several records. Settings, database handle and clock are process-wide, so one fixture at a
 * time can be in use.
 */
#include "mailproc/testkit_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/header.h"
#include "common/msgfiles.h"
#include "mailproc/autoresponder.h"
#include "mailproc/delivery.h"
#include "mailproc/lists.h"
#include "mailproc/listserver.h"
#include "mailproc/maildb.h"
#include "mailproc/recipient_codec.h"
#include "mailproc/router.h"
#include "mailproc/sender_authority.h"
#include "mailproc/served_list.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {

namespace {
// Set by SetUp and cleared by TearDown; while it is null the router neither records nor delivers.
MailprocTest* g_current = nullptr;

// Reads from the start wherever the offset stands and then puts it back, since the router and the
// delivery code share the descriptor and its one offset.
std::string ReadAll(int fd) {
  std::string out;
  off_t saved = ::lseek(fd, 0, SEEK_CUR);
  ::lseek(fd, 0, SEEK_SET);
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::lseek(fd, saved, SEEK_SET);
  return out;
}

// What a service's router does with a plain local address, reduced to what
// these tests need.
void Deliver(const Recipient& recipient, const RouteRequest& r, ServedList* served) {
  const char* originator = r.originator;
  const char* spoolName = r.spoolName;
  const int fd = r.spoolFile;
  const bool full = r.fullProcessing;
  std::string target = recipient.target();
  std::string local, domain;
  ParseHeaderAddress(target, local, domain, nullptr);
  // The order decides: list server alias, then list, then user. A name that matches an earlier
  // kind never reaches a later one, and a name that matches none is dropped silently.
  DOMAINSTRUCT dom{};
  if (TVR_DB_GetDomain(MailDb(), domain.c_str(), &dom) &&
      MatchPatternList(local.c_str(), dom.ListservAlias, ';')) {
    ProcessListServerCommands(r, target.c_str());
    return;
  }
  char domainBuf[128] = {0};
  CopyBounded(domainBuf, domain.c_str(), sizeof domainBuf);
  LISTSTRUCT list{};
  if (TVR_DB_GetList(MailDb(), local.c_str(), domainBuf, &list)) {
    const std::optional<std::string> poster = PostingSender(r);
    DistributeListMessage(list, originator, spoolName, fd, full, nullptr, poster ? poster->c_str() : "", r.context);
    return;
  }
  USERSTRUCT user{};
  // Filled afresh, so the user lookup starts from the address's own domain whatever the list
  // lookup did with the buffer.
  CopyBounded(domainBuf, domain.c_str(), sizeof domainBuf);
  if (!TVR_DB_GetUser(MailDb(), local.c_str(), domainBuf, &user)) return;
  std::string box = user.Mailbox[0] ? user.Mailbox : user.Alias;
  // Duplicates are judged by mailbox, not by address: if joe and sales both have the mailbox
  // "box1", the second one finds it held and returns, without a copy or an automatic reply.
  if (served) {
    if (served->Holds(box)) return;
    served->AddText(box);
  }
  StoreLocalMessage(box.c_str(), local.c_str(), domain.c_str(), originator, fd, false, nullptr,
                    (user.Flags & UserFlagLimit) ? user.Limit : 0, nullptr, nullptr);
  // An originator of no or one character gets no automatic reply.
  if (full && (user.Flags & UserFlagResponder) && std::string(originator).size() > 1) {
    std::string header = ReadAll(fd);
    // Keeps the header without its closing line break: "A: 1\r\nB: 2\r\n\r\nHi" becomes "A:
    // 1\r\nB: 2". Text with no empty line is passed whole.
    size_t end = header.find("\r\n\r\n");
    if (end != std::string::npos) header.resize(end);
    std::string userDomain = user.Domain;
    SendAutoResponse(r, (std::string(user.Alias) + "@" + user.Domain).c_str(), userDomain,
                     user.Responder, header.c_str());
  }
}

// Copies the request into a record of its own, as its pointers need not outlive the call. Every
// path returns false, delivered or not.
bool TestRouter(const RouteRequest& r) {
  MailprocTest* t = g_current;
  RoutedMessage m;
  m.depth = r.depth;
  m.list = EncodeRecipients(r.recipients);
  m.originator = r.originator ? r.originator : "";
  m.content = ReadAll(r.spoolFile);
  m.local = r.local;
  m.fullProcessing = r.fullProcessing;
  m.rewriteTo = r.rewriteTo;
  m.ruleFlag = r.ruleFlag;
  m.servedGiven = r.served != nullptr;
  m.origin = r.origin;
  m.postedBy = r.postedBy ? r.postedBy : "";
  struct stat byName {}, open {};
  // True only when the name leads to the very file that is open: device and inode must both match,
  // so a missing name or another file with equal content gives false.
  m.named = r.spoolName && ::stat(r.spoolName, &byName) == 0 && ::fstat(r.spoolFile, &open) == 0 &&
            byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
  if (!t) return false;
  // A runaway loop must not take the test machine with it.
  if (t->routed.size() > 5000) return false;
  // Recorded before delivery, so an outer request stands ahead of those its delivery causes.
  t->routed.push_back(m);
  if (t->tick) platform::AdvanceClock(1);
  if (!t->dispatch) return false;
  // Without a list from the caller, this one spans the recipients of this request alone; a later
  // request starts with nothing served.
  ServedList own;
  for (const Recipient& recipient : r.recipients) Deliver(recipient, r, r.served ? r.served : &own);
  return false;
}
}  // namespace

void MailprocTest::SetUp() {
  g_current = this;
  platform::SetClock(kClock);
  std::string h = home_.path();
  server_ = ServerSettingsBlock();
  server_.HostName = "mail.test";
  server_.InstallPath = h;
  server_.MailPath = h + "/mail";
  server_.TempPath = h + "/temp";
  server_.LogPath = h + "/log";
  server_.ConfigPath = h + "/config";
  server_.LogLevel = 5;
  server_.AdministratorName = "postmaster";
  server_.AdministratorMailBox = "postmaster";
  server_.PriorityHigh = "X-Priority: 1;Priority: urgent";
  server_.PriorityLow = "X-Priority: 5;Precedence: bulk";
  server_.MinDiskSpace = 10;
  smtp_ = SmtpSettingsBlock();
  platform::MakeDirs(server_.MailPath);
  platform::MakeDirs(server_.TempPath);
  platform::MakeDirs(server_.LogPath);
  platform::MakeDirs(server_.ConfigPath);
  ApplySettings();
  // A failed ASSERT leaves SetUp at once, so the router is registered only over an open database.
  ASSERT_NE(TVR_DB_InitDatabase(1, server_.ConfigPath.c_str(), 0, false), 0);
  SetMailDatabaseHandle(1);
  RegisterRouter(&TestRouter);
}

void MailprocTest::TearDown() {
  // An empty router takes the place of TestRouter before the files and the database it works with
  // are closed.
  RegisterRouter(RecipientRouter());
  for (int fd : files_) ::close(fd);
  TVR_DB_CloseDatabase(nullptr);
  platform::ClearClock();
  g_current = nullptr;
}

// Changes to server_ or smtp_ reach the code under test only through this call, so a test that
// edits them must call it again.
void MailprocTest::ApplySettings() {
  SetServerSettings(server_);
  SetSmtpSettings(smtp_);
}

void MailprocTest::AddDomain(const std::string& name, const std::string& adminAlias,
                             const std::string& adminMailbox, const std::string& listserv,
                             int32_t flags) {
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, name.c_str(), sizeof d.Name);
  CopyBounded(d.AdminAlias, adminAlias.c_str(), sizeof d.AdminAlias);
  CopyBounded(d.AdminMailbox, adminMailbox.c_str(), sizeof d.AdminMailbox);
  CopyBounded(d.ListservAlias, listserv.c_str(), sizeof d.ListservAlias);
  d.Flags = flags;
  // A failed ASSERT ends this helper only; the calling test runs on unless it checks for fatal
  // failures.
  ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &d), 0);
}

USERSTRUCT MailprocTest::AddUser(const std::string& alias, const std::string& domain,
                                 const std::string& mailbox, int32_t flags) {
  USERSTRUCT u{};
  CopyBounded(u.Alias, alias.c_str(), sizeof u.Alias);
  CopyBounded(u.Domain, domain.c_str(), sizeof u.Domain);
  CopyBounded(u.Mailbox, mailbox.c_str(), sizeof u.Mailbox);
  CopyBounded(u.Account, alias.c_str(), sizeof u.Account);
  u.Flags = flags;
  SaveUser(u);
  return u;
}

// Apart from AddUser because ASSERT macros need a function that returns void, and AddUser returns
// the record.
void MailprocTest::SaveUser(USERSTRUCT& user) { ASSERT_GE(TVR_DB_SaveUser(MailDb(), &user), 0); }

// File names come from the alias alone: "team" gives team.mls, team.mis and team.log. Lists with
// one alias in two domains would therefore share their files.
LISTSTRUCT MailprocTest::AddList(const std::string& alias, const std::string& domain,
                                 const std::vector<std::string>& members, int32_t flags,
                                 int32_t ownerPerm, int32_t memberPerm, int32_t allPerm) {
  LISTSTRUCT l{};
  CopyBounded(l.Alias, alias.c_str(), sizeof l.Alias);
  CopyBounded(l.Domain, domain.c_str(), sizeof l.Domain);
  CopyBounded(l.Name, ("List " + alias).c_str(), sizeof l.Name);
  CopyBounded(l.MemberFile, (alias + ".mls").c_str(), sizeof l.MemberFile);
  CopyBounded(l.IndexFile, (alias + ".mis").c_str(), sizeof l.IndexFile);
  CopyBounded(l.OwnerAlias, "owner", sizeof l.OwnerAlias);
  CopyBounded(l.OwnerDomain, domain.c_str(), sizeof l.OwnerDomain);
  CopyBounded(l.LogFile, (alias + ".log").c_str(), sizeof l.LogFile);
  l.Flags = flags;
  l.OwnerPerm = ownerPerm;
  l.MemberPerm = memberPerm;
  l.AllPerm = allPerm;
  SaveList(l);
  for (const std::string& m : members) AddMember(l, m);
  return l;
}

// Saves twice: AddUser stores the alias as the account, then the second save puts in the given
// account and password. The mailbox is domain/alias, such as "dom.test/joe".
void MailprocTest::AddLoginUser(const std::string& alias, const std::string& domain, const std::string& account,
                                const std::string& password) {
  USERSTRUCT u = AddUser(alias, domain, domain + "/" + alias);
  CopyBounded(u.Account, account.c_str(), sizeof u.Account);
  CopyBounded(u.Password, password.c_str(), sizeof u.Password);
  SaveUser(u);
}

void MailprocTest::SaveList(LISTSTRUCT& list) { ASSERT_GE(TVR_DB_SaveList(MailDb(), &list), 0); }

void MailprocTest::AddMember(const LISTSTRUCT& list, const std::string& address,
                             const std::string& name) {
  LISTMEMBER m{};
  CopyBounded(m.Address, address.c_str(), sizeof m.Address);
  CopyBounded(m.Name, name.c_str(), sizeof m.Name);
  // The list record holds a bare file name; the folder is added here.
  std::string path = server_.ConfigPath + "/" + list.MemberFile;
  ASSERT_TRUE(TVR_DB_SaveListMember(MailDb(), &m, path.c_str()));
}

std::vector<std::string> MailprocTest::Members(const LISTSTRUCT& list) {
  std::vector<LISTMEMBER> rows;
  ReadListMembers(list.MemberFile, rows);
  std::vector<std::string> out;
  for (const LISTMEMBER& m : rows) out.push_back(m.Address);
  return out;
}

// The fixture owns the descriptor and closes it in TearDown, so a test must not close it. It is
// handed out rewound to the start.
int MailprocTest::MessageFile(const std::string& text, std::string* name) {
  std::string dir = server_.TempPath, n;
  int fd = CreateTempFile(dir, n, "tmp");
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  files_.push_back(fd);
  if (name) *name = n;
  return fd;
}

// The recipients are left empty for the test to fill in. `originator` is kept as a pointer, so its
// text must outlive the request.
RouteRequest MailprocTest::Delivery(const char* originator, const std::string& text, MailOrigin origin) {
  return {.recipients = {},
          .originator = originator,
          .spoolFile = MessageFile(text),
          .local = true,
          .fullProcessing = true,
          .ruleFlag = true,
          .origin = origin};
}

std::string MailprocTest::Content(int fd) { return ReadAll(fd); }

// Gives full paths, ready to be read; a mailbox such as "dom.test/joe" is a nested folder below
// MailPath.
std::vector<std::string> MailprocTest::MailboxFiles(const std::string& mailbox) {
  std::string dir = server_.MailPath + "/" + mailbox;
  std::vector<std::string> out;
  for (const std::string& f : platform::ListDir(dir, "*.in")) out.push_back(dir + "/" + f);
  return out;
}

std::string MailprocTest::EventLog() {
  // The path follows the test clock, so after the clock has moved this may name another file than
  // the one earlier lines went to.
  return tavrin_test::ReadTestFile(LogFilePath("s", platform::Now()));
}

}  // namespace mailproc_test
