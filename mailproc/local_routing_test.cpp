// The shared local routing: the decisions every router and the RCPT check
// take alike, and what RouteLocalRecipient asks of the service's router.
#include "mailproc/local_routing.h"

#include "common/address.h"
#include "common/schedule.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "mailproc/stored_recipients_test.h"
#include "mailproc/testkit_test.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

std::string DueAtOnceSchedule() {
  SCHEDULESTRUCT due{};
  due.days = ScheduleAllDays;
  std::string text;
  FormatSchedule(due, text);
  return text;
}

TEST(LocalRoutingDecisions, StaticRouteTable) {
  const std::string due = DueAtOnceSchedule();
  struct Case {
    const char* name;
    int32_t type, flags;
    const char* destination;
    bool scheduledNow;
    bool sendNow;
    StaticRouteAction action;
    const char* local;
    const char* domain;
  } cases[] = {
      {"delete wins over the type", RouteTypeAddress, RouteFlagDelete, "x@y", false, true,
       StaticRouteAction::Drop, "", ""},
      {"address", RouteTypeAddress, 0, "Bob <bob@hub.example>", false, true,
       StaticRouteAction::Readdress, "bob", "hub.example"},
      {"domain", RouteTypeDomain, 0, "hub.example", false, true, StaticRouteAction::Readdress,
       "joe", "hub.example"},
      {"host later", RouteTypeHost, 0, "mx.hub.example", false, true, StaticRouteAction::RouteQueue,
       "", ""},
      {"host now", RouteTypeHost, 0, "mx.hub.example", true, true, StaticRouteAction::MailHost, "joe",
       "mx.hub.example"},
      {"own domain as host", RouteTypeHost, RouteFlagDomainAsHost, "mx.hub.example", true, true,
       StaticRouteAction::MailHost, "joe", "dom.test"},
      {"RCPT never sends", RouteTypeHost, 0, "mx.hub.example", true, false,
       StaticRouteAction::RouteQueue, "", ""},
      {"unknown type", 7, 0, "x", false, true, StaticRouteAction::None, "", ""},
      // A destination the route may not hold (stored before the rule) does nothing.
      {"address that is a mailbox folder", RouteTypeAddress, 0, "Eve <[N]dom.test/boss@dom.test>", false, true,
       StaticRouteAction::None, "", ""},
      {"domain that is more", RouteTypeDomain, 0, "hub.example,[S]x@y", false, true, StaticRouteAction::None, "",
       ""},
      {"host to connect to", RouteTypeHost, 0, "#mx.hub.example", true, true, StaticRouteAction::None, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ROUTESTRUCT r{};
    r.Type = c.type;
    r.Flags = c.flags;
    CopyBounded(r.Destination, c.destination, sizeof r.Destination);
    if (c.scheduledNow) CopyBounded(r.Schedule, due.c_str(), sizeof r.Schedule);
    StaticRouteDecision d = DecideStaticRoute(r, "joe", "dom.test", c.sendNow);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.local, c.local);
    EXPECT_EQ(d.domain, c.domain);
    EXPECT_EQ(d.passedOver.empty(), c.action != StaticRouteAction::None || c.type == 7);
  }
}

class LocalRoutingTest : public MailprocTest {};

TEST_F(LocalRoutingTest, UnknownUserForwardTable) {
  struct Case {
    const char* name;
    int32_t domainFlags;
    const char* domainForward;
    int32_t forwardType;
    const char* globalForward;
    bool useGlobal;
    const char* token;
    const char* shown;
    bool toLocal, inform;
  } cases[] = {
      {"no forward flag", DomainFlagInfoOriginator, "x@y", 0, "g@h", true, "", "", true, false},
      {"domain address", DomainFlagForwardUnknown, "all@hub.example", 0, "", true,
       "all@hub.example", "all@hub.example", true, false},
      {"domain domain", DomainFlagForwardUnknown | DomainForwardDomain | DomainFlagInfoOriginator,
       "hub.example", 0, "", true, "joe@hub.example", "joe@hub.example", true, true},
      {"domain host", DomainFlagForwardUnknown | DomainForwardHost, "mx.hub.example", 0, "", true,
       "joe@#mx.hub.example|joe@dom.test", "joe@mx.hub.example", false, false},
      {"domain as host", DomainFlagForwardUnknown | DomainForwardOriginalHost, "ignored", 0, "", true,
       "joe@#dom.test|joe@dom.test", "joe@dom.test", false, false},
      {"global address", DomainFlagForwardUnknown, "", SmtpForwardAddress, "all@hub.example", true,
       "all@hub.example", "all@hub.example", true, true},
      {"global domain", DomainFlagForwardUnknown, "", SmtpForwardDomain, "hub.example", true,
       "joe@hub.example", "joe@hub.example", true, true},
      {"global host", DomainFlagForwardUnknown, "", SmtpForwardHost, "mx.hub.example", true,
       "joe@#mx.hub.example|joe@dom.test", "joe@dom.test", false, true},
      {"global own host", DomainFlagForwardUnknown, "", SmtpForwardOriginalHost, "", true,
       "joe@#dom.test|joe@dom.test", "joe@dom.test", false, true},
      {"global host without text", DomainFlagForwardUnknown, "", SmtpForwardHost, "", true, "", "",
       true, true},
      {"global type unknown", DomainFlagForwardUnknown, "", 9, "all@hub.example", true, "", "", true,
       true},
      {"no global forward for this service", DomainFlagForwardUnknown, "", 0, "all@hub.example",
       false, "", "", true, false},
      // The SMTP key's forward is read as a stranger's text too.
      {"global address no plain one", DomainFlagForwardUnknown, "", SmtpForwardAddress, "[N]ghost@dom.test",
       true, "", "", true, true},
      {"global addresses", DomainFlagForwardUnknown, "", SmtpForwardAddress, "a@hub.example b@hub.example",
       true, "", "", true, true},
      {"global domain no plain one", DomainFlagForwardUnknown, "", SmtpForwardDomain, "hub.example|x", true, "",
       "", true, true},
      {"global host no plain one", DomainFlagForwardUnknown, "", SmtpForwardHost, "#mx.hub.example", true, "", "",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    smtp().ForwardType = c.forwardType;
    smtp().ForwardUnknown = c.globalForward;
    smtp().Flags = SmtpFlagInfoOriginatorUnknown;
    ApplySettings();
    DOMAINSTRUCT d{};
    d.Flags = c.domainFlags;
    CopyBounded(d.ForwardUnknown, c.domainForward, sizeof d.ForwardUnknown);
    UnknownUserForward f = ForwardForUnknownUser(d, "joe", "dom.test", c.useGlobal);
    EXPECT_EQ(EncodeRecipients(f.forward), c.token);
    EXPECT_EQ(f.shown, c.shown);
    EXPECT_EQ(f.toLocal, c.toLocal);
    EXPECT_EQ(f.inform, c.inform);
  }
  // What the SMTP key's forward may not hold is named as a record's is.
  smtp().ForwardType = SmtpForwardAddress;
  smtp().ForwardUnknown = "[N]ghost@dom.test";
  ApplySettings();
  DOMAINSTRUCT global{};
  global.Flags = DomainFlagForwardUnknown;
  EXPECT_EQ(ForwardForUnknownUser(global, "joe", "dom.test", true).passedOver,
            "Field ForwardUnknown of the SMTP settings holds \"[N]ghost@dom.test\", which is no plain mail address; "
            "passed over\r\n");

  // An unknown address from outside whose local part the forward would
  // turn into a delivery kind of its own ("[N]ghost@hub.example" stores
  // into the mailbox folder "ghost") is forwarded by no form.
  DOMAINSTRUCT d{};
  CopyBounded(d.ForwardUnknown, "hub.example", sizeof d.ForwardUnknown);
  for (int32_t kind : {DomainForwardAddress, DomainForwardDomain, DomainForwardHost, DomainForwardOriginalHost}) {
    d.Flags = DomainFlagForwardUnknown | kind;
    for (const char* local : {"[N]ghost", "[S]listserv", "a|b", "a,b"}) {
      SCOPED_TRACE(local);
      EXPECT_TRUE(ForwardForUnknownUser(d, local, "dom.test", true).forward.empty());
    }
  }

  // A ForwardUnknown the domain may not hold (stored before the rule, or
  // by hand) forwards nothing, and the line to log says why.
  CopyBounded(d.Name, "dom.test", sizeof d.Name);
  const struct {
    int32_t kind;
    const char* forward;
  } stored[] = {{DomainForwardAddress, "[N]dom.test/boss@dom.test"},
                {DomainForwardAddress, "<[S]listserv@dom.test>"},
                {DomainForwardDomain, "hub.example [N]x@y"},
                {DomainForwardHost, "#mx.hub.example"}};
  for (const auto& c : stored) {
    SCOPED_TRACE(c.forward);
    d.Flags = DomainFlagForwardUnknown | c.kind;
    CopyBounded(d.ForwardUnknown, c.forward, sizeof d.ForwardUnknown);
    const UnknownUserForward f = ForwardForUnknownUser(d, "joe", "dom.test", true);
    EXPECT_TRUE(f.forward.empty());
    EXPECT_EQ(f.passedOver, "Field ForwardUnknown of the domain dom.test holds \"" + std::string(c.forward) +
                                "\", which is no plain mail address; passed over\r\n");
  }
}

// A router's side of the shared routing, recorded.
struct Recorder : RouterServices {
  struct Call {
    std::string recipients;
    bool local, full, rewriteTo, rule, servedGiven;
    int32_t depth;
  };
  std::vector<Call> routed;
  std::vector<std::string> stored;  // "box for local@domain"
  std::vector<std::string> queued;  // route names
  bool answer = false;

  bool Route(const RouteRequest& r) override {
    routed.push_back({EncodeRecipients(r.recipients), r.local, r.fullProcessing, r.rewriteTo, r.ruleFlag,
                      r.served != nullptr, r.depth});
    return answer;
  }
  void StoreInMailbox(const RouteRequest&, const std::string& box, const std::string& local,
                      const std::string& domain, int32_t) override {
    stored.push_back(box + " for " + local + "@" + domain);
  }
  bool KeepStore(const RouteRequest&, const std::string& box, const std::string& local, const std::string& domain,
                 int32_t) override {
    kept.push_back(box + " for " + local + "@" + domain);
    return true;
  }
  std::vector<std::string> kept;  // stores kept for later
  bool QueueForRoute(const RouteRequest&, const RoutedRecipient& r) override {
    queued.push_back(r.target + " for " + r.recipientText);
    return true;
  }
  bool DeferRouting(const RouteRequest&, const Recipient& recipient, DeferReason) override {
    deferred.push_back(EncodeRecipient(recipient));
    return true;
  }
  std::vector<std::string> deferred;  // tokens kept for later
  void PostReturned(const RouteRequest&) override { ++returned; }
  int returned = 0;  // posts a list refused, gone back to their senders
};

class RouteLocalRecipientTest : public MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    AddDomain("dom.test", "postmaster", "admin", "listserv", DomainFlagForwardUnknown | DomainForwardHost);
    DOMAINSTRUCT d{};
    ASSERT_TRUE(TVR_DB_GetDomain(MailDb(), "dom.test", &d));
    CopyBounded(d.ForwardUnknown, "mx.hub.example", sizeof d.ForwardUnknown);
    ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &d), 0);
    AddUser("joe", "dom.test", "joe");
    AddUser("joseph", "dom.test", "joe");  // the same mailbox
    AddUser("away", "dom.test", "away@far.example", UserFlagRemote);
    USERSTRUCT copy = AddUser("copied", "dom.test", "copied");
    CopyBounded(copy.CopyIn, "joe@dom.test", sizeof copy.CopyIn);
    SaveUser(copy);
    spool_ = MessageFile("Subject: s\r\n\r\nbody\r\n", &spoolName_);
  }
  void TearDown() override {
    for (ROUTESTRUCT& r : routes_) TVR_DB_DeleteRoute(MailDb(), &r);
    LoadRouteTable();
    MailprocTest::TearDown();
  }

  bool Run(const std::string& token, bool& stop, bool full = true, const std::string& rules = "",
           const LocalRoutingPolicy& policy = LocalRoutingPolicy()) {
    RouteRequest r{.depth = 3, .recipients = Stored(token), .originator = "ann@far.example",
                   .spoolName = spoolName_.c_str(),
                   .spoolFile = spool_, .local = true, .fullProcessing = full};
    return RouteLocalRecipient(r, r.recipients.front(), rules, served_, rec_, policy, stop);
  }

  Recorder rec_;
  ServedList served_;
  std::string spoolName_;
  int spool_ = -1;
  std::vector<ROUTESTRUCT> routes_;
};

TEST_F(RouteLocalRecipientTest, KindsBecomeStoresAndFurtherRoutings) {
  bool stop = false;
  Run("[U]joe@dom.test|joe@dom.test", stop);
  Run("joseph@dom.test", stop);  // served already
  EXPECT_EQ(rec_.stored, std::vector<std::string>{"joe for joe@dom.test"});
  EXPECT_EQ(served_.TextSince(0), "joe");

  Run("away@dom.test", stop);  // a forward address: routed again, locally, as a derived delivery
  ASSERT_EQ(rec_.routed.size(), 1u);
  EXPECT_EQ(rec_.routed[0].recipients, "away@far.example");
  EXPECT_TRUE(rec_.routed[0].local && !rec_.routed[0].full && !rec_.routed[0].rule);
  EXPECT_EQ(rec_.routed[0].depth, 4);

  Run("copied@dom.test", stop);  // the copy-in shares the served list
  ASSERT_EQ(rec_.routed.size(), 2u);
  EXPECT_EQ(rec_.routed[1].recipients, "joe@dom.test|joe@dom.test");
  EXPECT_TRUE(rec_.routed[1].rule && rec_.routed[1].servedGiven);

  Run("bob@far.example", stop);  // not local: a remote routing of target and recipient
  ASSERT_EQ(rec_.routed.size(), 3u);
  EXPECT_EQ(rec_.routed[2].recipients, "bob@far.example|bob@far.example");
  EXPECT_FALSE(rec_.routed[2].local);

  rec_.answer = true;  // what the router reports comes back
  EXPECT_TRUE(Run("nobody@dom.test", stop));  // unknown user: the domain's forward to its host
  ASSERT_EQ(rec_.routed.size(), 4u);
  EXPECT_EQ(rec_.routed[3].recipients, "nobody@#mx.hub.example|nobody@dom.test");
  EXPECT_FALSE(rec_.routed[3].local);
  EXPECT_TRUE(rec_.routed[3].full);

  EXPECT_TRUE(Run("[R]hub|ann@hub.example", stop));  // the route queue is the router's own
  EXPECT_EQ(rec_.queued, std::vector<std::string>{"hub for ann@hub.example"});
  EXPECT_FALSE(stop);
}

// A user database that cannot answer decides nothing: each token waits for
// it (no store, no unknown-user forward or notice, no remote routing of a
// local user), and is routed as usual once the database answers again.
TEST_F(RouteLocalRecipientTest, TokensWaitWhileTheDatabaseCannotAnswer) {
  TVR_DB_CloseDatabase(nullptr);
  bool stop = false;
  const std::vector<std::string> tokens = {"[U]joe@dom.test|joe@dom.test", "joe@dom.test", "nobody@dom.test"};
  for (const std::string& token : tokens) Run(token, stop);
  EXPECT_EQ(rec_.deferred, tokens);
  EXPECT_TRUE(rec_.stored.empty());
  EXPECT_TRUE(rec_.routed.empty());
  ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, ConfigPath().c_str(), 0, false), 0);
  for (const std::string& token : tokens) Run(token, stop);
  EXPECT_EQ(rec_.deferred.size(), tokens.size()) << "nothing kept once the database answers";
  EXPECT_EQ(rec_.stored, std::vector<std::string>{"joe for joe@dom.test"});
  ASSERT_EQ(rec_.routed.size(), 1u);
  EXPECT_EQ(rec_.routed[0].recipients, "nobody@#mx.hub.example|nobody@dom.test");
}

// The users a message's recipient check read are delivered as read, with
// no second question to the database (closed here); a token of another user
// (the same alias in another domain) is not taken for one of them and waits
// for the database.
TEST_F(RouteLocalRecipientTest, UsersReadByTheRecipientCheckAreDeliveredAsRead) {
  std::vector<RecipientUserAnswer> known(1);
  ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "joe", nullptr, &known[0].user));
  CopyBounded(known[0].user.Mailbox, "joe-as-read", sizeof known[0].user.Mailbox);
  TVR_DB_CloseDatabase(nullptr);
  bool stop = false;
  for (const std::string token : {"[U]JOE@Dom.Test|joe@dom.test", "[U]joe@other.test|joe@other.test"}) {
    RouteRequest r{.recipients = Stored(token), .originator = "ann@far.example", .spoolName = spoolName_.c_str(),
                   .spoolFile = spool_, .local = true, .fullProcessing = true, .recipientUsers = &known};
    RouteLocalRecipient(r, r.recipients.front(), "", served_, rec_, LocalRoutingPolicy(), stop);
  }
  EXPECT_EQ(rec_.stored, std::vector<std::string>{"joe-as-read for joe@dom.test"});
  EXPECT_EQ(rec_.deferred, std::vector<std::string>{"[U]joe@other.test|joe@other.test"});
}

// The administrator of an address without a domain record: the host's
// mailbox for a router whose policy says so, nothing for one that does not.
TEST_F(RouteLocalRecipientTest, HostAdministratorFollowsThePolicy) {
  bool stop = false;
  LocalRoutingPolicy without;
  without.hostAdministrator = false;
  Run("[P]postmaster@elsewhere.example|postmaster@elsewhere.example", stop, true, "", without);
  EXPECT_TRUE(rec_.stored.empty());
  Run("[P]postmaster@elsewhere.example|postmaster@elsewhere.example", stop);
  EXPECT_EQ(rec_.stored, std::vector<std::string>{"postmaster for postmaster@elsewhere.example"});
}

TEST_F(RouteLocalRecipientTest, RuleRouteTakesTheTokenOverAndStopsTheList) {
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "moved", sizeof r.Name);
  CopyBounded(r.Filter, "Recip:='joe@*'", sizeof r.Filter);
  CopyBounded(r.Destination, "hub.example", sizeof r.Destination);
  r.Type = RouteTypeDomain;
  ASSERT_GE(TVR_DB_SaveRoute(MailDb(), &r), 0);
  routes_.push_back(r);
  LoadRouteTable();
  const std::string rules = "Subject: s\r\nOrig:ann@far.example\r\nSIZE: 0";
  bool stop = false;
  Run("copied@dom.test", stop, false, rules);  // no rule for this one
  EXPECT_FALSE(stop);
  EXPECT_EQ(rec_.stored.size(), 1u);
  rec_.answer = true;
  EXPECT_TRUE(Run("joe@dom.test|<joe@dom.test>", stop, true, rules));
  EXPECT_TRUE(stop);
  EXPECT_EQ(rec_.stored.size(), 1u);  // not stored: readdressed
  ASSERT_EQ(rec_.routed.size(), 1u);
  EXPECT_EQ(rec_.routed[0].recipients, "joe@hub.example|<joe@dom.test>");
  EXPECT_TRUE(rec_.routed[0].local && rec_.routed[0].full && !rec_.routed[0].rule);
  EXPECT_NE(EventLog().find("Executing static route 'moved' for <joe@dom.test>"), std::string::npos);
}

// A members-only list takes a post only from the sender whose post it is,
// whichever way it came: the envelope sender of mail from outside, of web
// mail and of a copy for a CopyIn address; for another list's copy the
// sender of the post it carries, whoever its envelope names; and nobody
// for mail the server made or mail from the null sender. A refused post
// goes back to its sender with the reason, once; nobody's has nobody to go
// back to. A list open to all takes each of them.
TEST_F(RouteLocalRecipientTest, AListTakesAPostOnlyFromTheSenderWithItsSendRight) {
  AddList("private", "dom.test", {"bob@dom.test"}, 0, 0x7f, 0x7f, 0x7f & ~ListPermSend);
  AddList("open", "dom.test", {"bob@dom.test"});
  const struct {
    const char* name;
    MailOrigin origin;
    const char* originator;
    const char* postedBy;
    const char* backTo;  // refused by private@, and returned to; null: taken
  } rows[] = {
      {"an outsider from outside", MailOrigin::Outside, "mallory@far.example", nullptr, "mallory@far.example"},
      {"an outsider's mail copied for a CopyIn", MailOrigin::Copy, "mallory@far.example", nullptr,
       "mallory@far.example"},
      {"another domain's user by web mail", MailOrigin::WebMail, "eve@other.example", nullptr, "eve@other.example"},
      {"another list's copy of an outsider's post, under a member's name", MailOrigin::ListCopy, "bob@dom.test",
       "mallory@far.example", "mallory@far.example"},
      {"a member from outside", MailOrigin::Outside, "bob@dom.test", nullptr, nullptr},
      {"the owner by web mail", MailOrigin::WebMail, "owner@dom.test", nullptr, nullptr},
      {"another list's copy of a member's post, under its owner's name", MailOrigin::ListCopy, "boss@else.example",
       "bob@dom.test", nullptr},
      {"a member's auto-reply", MailOrigin::AutoReply, "bob@dom.test", nullptr, ""},
      {"another list's copy of nobody's post", MailOrigin::ListCopy, "bob@dom.test", "<>", ""},
      {"the null sender from outside", MailOrigin::Outside, "<>", nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* list : {"private@dom.test", "open@dom.test"}) {
      SCOPED_TRACE(list);
      routed.clear();
      rec_.returned = 0;
      ServedList served;
      RouteRequest r{.depth = 3, .recipients = Stored(list), .originator = row.originator,
                     .spoolName = spoolName_.c_str(), .spoolFile = spool_, .local = true, .fullProcessing = true,
                     .origin = row.origin, .postedBy = row.postedBy};
      bool stop = false;
      for (int naming = 0; naming < 2; ++naming)  // named twice: judged and returned once
        RouteLocalRecipient(r, r.recipients.front(), "", served, rec_, LocalRoutingPolicy(), stop);
      const bool refused = row.backTo && std::string(list) == "private@dom.test";
      size_t copies = 0, returns = 0;
      for (const RoutedMessage& m : routed) {
        if (m.origin == MailOrigin::ListCopy) {
          ++copies;
          EXPECT_EQ(m.list, "bob@dom.test");
        } else {
          ++returns;
          EXPECT_EQ(m.list, row.backTo);
          EXPECT_EQ(m.originator, "");
          EXPECT_NE(m.content.find("Permission denied; the mailing list takes no messages from this sender"),
                    std::string::npos);
          EXPECT_NE(m.content.find("\r\n  private@dom.test\r\n"), std::string::npos);
        }
      }
      EXPECT_EQ(copies, refused ? 0u : 1u);
      EXPECT_EQ(returns, refused && *row.backTo ? 1u : 0u);
      EXPECT_EQ(rec_.returned, static_cast<int>(returns));
    }
  }
  // Each copy a list makes carries whose post it is on, whoever its
  // envelope names: an open list under its owner's name, holding private@,
  // hands it an outsider's post as his.
  AddList("outer", "dom.test", {"private@dom.test"}, ListFlagOwnerToFrom);
  dispatch = true;
  routed.clear();
  ServedList served;
  RouteRequest r{.depth = 3, .recipients = Stored("outer@dom.test"), .originator = "mallory@far.example",
                 .spoolName = spoolName_.c_str(), .spoolFile = spool_, .local = true, .origin = MailOrigin::Outside};
  bool stop = false;
  RouteLocalRecipient(r, r.recipients.front(), "", served, rec_, LocalRoutingPolicy(), stop);
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].list, "private@dom.test");
  EXPECT_EQ(routed[0].originator, "owner@dom.test");
  EXPECT_EQ(routed[0].postedBy, "mallory@far.example");
  EXPECT_NE(EventLog().find("Mailing list <private@dom.test> takes no messages from <mallory@far.example>; "
                            "Permission denied\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mailproc_test
