// The pages' models: settings to controls and back, the refusals with
// their texts, and which Flags bits a save keeps.
#include "applet/page_models.h"

#include <gtest/gtest.h>

#include "applet/settings_set.h"

namespace applet {
namespace {

// Two local addresses make the adapter choice available, and the flag words are left at their
// defaults so that tests can compare them exactly after a save.
AppletSettings Base() {
  AppletSettings s;
  s.g.HostName = "mail.a.test";
  s.g.Domain = "a.test";
  s.g.NameServer = "10.0.0.1";
  s.g.LocalAddressList = "10.0.0.5;192.168.1.2";
  s.g.UseSpecialIP = "192.168.1.2";
  // The time-outs a load gives (the rules of the settings refuse 0).
  s.g.ClientTimeout = 30;
  s.g.ConnectTimeout = 90;
  s.g.CommandTimeout = 30;
  s.g.DnsTimeout = 180;
  return s;
}

// The rows with several bad fields prove the order of the checks: the host name is refused
// although name server and domain are bad as well, and the name server is refused before the bad
// domain. The name server accepts a list, while "a.test;b.test" as the domain is refused because
// the domain is a single name.
TEST(SystemModel, FieldsAreCheckedInOrderAndNamedInTheRefusal) {
  struct Row {
    const char* name;
    std::string host, ns, domain;
    std::string refusal;
  };
  for (const Row& r : std::vector<Row>{
           {"all valid", "mail.a.test", "10.0.0.1 10.0.0.2", "a.test", ""},
           {"name server list by commas", "mail", "ns1.a.test,ns2.a.test", "a.test", ""},
           {"empty name server list", "mail", "", "a.test", ""},
           {"host with a blank", "mail a.test", "bad..ns", "bad..dom", "The hostname 'mail a.test' is not valid !"},
           {"name server with two dots", "mail", "ns..a.test", "bad..dom", "The hostname 'ns..a.test' is not valid !"},
           {"domain ending in a dot", "mail", "", "a.test.", "The domain name 'a.test.' is not valid !"},
           {"domain list is not one name", "mail", "", "a.test;b.test", "The domain name 'a.test;b.test' is not valid !"},
       }) {
    SCOPED_TRACE(r.name);
    AppletSettings s = Base();
    SystemModel m = SystemFromSettings(s);
    m.hostName = r.host;
    m.nameServer = r.ns;
    m.domain = r.domain;
    EXPECT_EQ(SystemToSettings(m, false, s), r.refusal);
    EXPECT_EQ(s.g.HostName, r.host);  // the text stays in the block also when refused
  }
}

// Covers the two conditions for the adapter list, more than one address and the special adapter
// chosen, by first leaving out the second and then the first.
TEST(SystemModel, AdaptersAndLayout) {
  AppletSettings s = Base();
  SystemModel m = SystemFromSettings(s);
  EXPECT_EQ(m.adapters, (std::vector<std::string>{"10.0.0.5", "192.168.1.2"}));
  EXPECT_TRUE(m.adapterRadiosEnabled);
  EXPECT_FALSE(m.adapterListEnabled);  // the special adapter is not chosen
  EXPECT_TRUE(m.windows95Layout);      // SysFlagWindowsNt clear: a desktop-build server

  s.g.Flags = SysFlagSpecialIp | SysFlagWindowsNt;
  // The empty parts around the separators do not count as addresses, so one is left and the radios
  // go off although the special adapter flag is set.
  s.g.LocalAddressList = ";10.0.0.5;";
  m = SystemFromSettings(s);
  EXPECT_EQ(m.adapters.size(), 1u);
  EXPECT_FALSE(m.adapterRadiosEnabled);  // one address: nothing to choose
  EXPECT_FALSE(m.adapterListEnabled);
  EXPECT_FALSE(m.windows95Layout);

  // Saving sets the special-adapter bit and, with a session, the marker.
  AppletSettings out = Base();
  m.specialAdapter = true;
  m.adapter = "10.0.0.5";
  ASSERT_EQ(SystemToSettings(m, true, out), "");
  // An exact comparison: the Windows NT bit that the model was read with must not travel into the
  // other settings, because the model carries it only as the page layout.
  EXPECT_EQ(out.g.Flags, SysFlagSpecialIp | SysFlagRemoteSession);
  EXPECT_EQ(out.g.UseSpecialIP, "10.0.0.5");
}

// Type 0 is checked as a list of addresses, type 1 as one domain name, and types 2 and 3 as one
// host name; the wording of the refusal shows which rule was used.
TEST(AdminModel, ForwardTargetsByType) {
  struct Row {
    int type;
    std::string target;
    std::string refusal;
  };
  for (const Row& r : std::vector<Row>{
           {0, "", ""},  // an empty list has no bad entry
           {0, "a@b.test c@d.test;e@f.test,g@h.test", ""},
           {0, "postmaster", "The address 'postmaster' is not valid !"},
           {0, "a@b.test x@", "The address 'a@b.test x@' is not valid !"},
           {1, "other.test", ""},
           {1, "other..test", "The domain name 'other..test' is not valid !"},
           {2, "relay.test", ""},
           {2, "relay test", "The hostname 'relay test' is not valid !"},
           {3, "-bad-", ""},
           {3, ".bad", "The hostname '.bad' is not valid !"},
           {7, "x@y.test", ""},  // no valid choice: type 0
       }) {
    SCOPED_TRACE(std::to_string(r.type) + " " + r.target);
    AppletSettings s = Base();
    AdminModel m = AdminFromSettings(s);
    m.forward = true;
    // Type 7 goes into the model unchecked, and the save turns it into 0. Its target is an
    // address, which the host name rule for a type kept at 7 would have to judge instead.
    m.forwardType = r.type;
    m.forwardTarget = r.target;
    EXPECT_EQ(AdminToSettings(m, s), r.refusal);
    // Holds for refused rows as well, since the flag and the target are stored before the target
    // is checked.
    EXPECT_TRUE(s.smtp.Flags & SmtpFlagForwardUnknown);
    EXPECT_EQ(s.smtp.ForwardUnknown, r.target);
  }
}

// The model's target contains a blank and would be refused as a host name, so the accepted save
// shows that it is not even looked at while forwarding is off.
TEST(AdminModel, RejectKeepsTheEarlierForwarding) {
  AppletSettings s = Base();
  s.smtp.ForwardUnknown = "old@a.test";
  s.smtp.ForwardType = 0;
  AdminModel m = AdminFromSettings(s);
  m.forward = false;
  m.forwardType = 2;
  m.forwardTarget = "ignored host";
  m.infoAdmin = true;
  m.infoOriginator = true;  // kept although its box is disabled
  ASSERT_EQ(AdminToSettings(m, s), "");
  EXPECT_EQ(s.smtp.ForwardUnknown, "old@a.test");
  EXPECT_EQ(s.smtp.ForwardType, 0);
  // Compares the whole word, so it also proves that the forwarding bit is not set.
  EXPECT_EQ(s.smtp.Flags, SmtpFlagInfoAdminUnknown | SmtpFlagInfoOriginatorUnknown);
}

// The saved text may differ from the stored one: splitting drops the leading blank and the empty
// parts, and joining puts back one separator between masks and none at the end. A trailing blank
// inside a part survives.
TEST(AdminModel, DomainMasks) {
  struct Row {
    std::string stored;
    std::vector<std::string> items;
    std::string saved;
  };
  for (const Row& r : std::vector<Row>{
           {" a.test;;b.test ;", {"a.test", "b.test "}, "a.test;b.test "},
           {"", {}, ""},
           {";;", {}, ""},
           {"*.lists.test", {"*.lists.test"}, "*.lists.test"},
       }) {
    SCOPED_TRACE(r.stored);
    EXPECT_EQ(SplitMasks(r.stored), r.items);
    EXPECT_EQ(JoinMasks(SplitMasks(r.stored)), r.saved);
  }
  std::vector<std::string> masks = {"A.test"};
  // Differs from the item in the list only by case, which counts as the same mask.
  EXPECT_FALSE(MaskIsNew(masks, "a.TEST"));
  EXPECT_TRUE(MaskIsNew(masks, "b.test"));
  // The joined list must fit the 511 characters of NoResponse.
  std::vector<std::string> full = {std::string(500, 'x')};
  EXPECT_TRUE(MaskFits(full, std::string(10, 'y')));   // 500 + 1 + 10
  EXPECT_FALSE(MaskFits(full, std::string(11, 'y')));  // 512
}

TEST(SecurityModel, NumbersAndDefaults) {
  AppletSettings s = Base();
  // One limit off and one on, to see both the starting value and the stored number in the fields.
  s.smtp.MaxExtRecipients = 0;
  s.smtp.InfoExtRecipients = 25;
  SecurityModel m = SecurityFromSettings(s);
  EXPECT_FALSE(m.maxExtOn);
  EXPECT_EQ(m.maxExt, "10");  // shown, disabled, while the limit is off
  EXPECT_TRUE(m.infoExtOn);
  EXPECT_EQ(m.infoExt, "25");

  // Each number by the rule of its setting: an empty time-out field gives
  // the default, an empty count 0; what the rule refuses is named with its
  // field, and nothing is stored.
  const std::string timeout = "a timeout in seconds is a whole number from 1 to 86400 !";
  const std::string count = "a count is a whole number from 0 to 2147483647 !";
  struct Row {
    const char* name;
    std::string text;
    int32_t timeout;
    int32_t limit;
    std::string refusal;
  };
  for (const Row& r : std::vector<Row>{
           {"number", "45", 45, 45, ""},
           {"empty", "", 30, 0, ""},
           {"zero", "0", 0, 0, "The field 'Time-out for client connections' is refused: " + timeout},
           {"a day and more", "86401", 0, 0, "The field 'Time-out for client connections' is refused: " + timeout},
           {"letters", "abc", 0, 0, "The field 'Time-out for client connections' is refused: " + timeout},
           {"leading digits", "12s", 0, 0, "The field 'Time-out for client connections' is refused: " + timeout},
       }) {
    SCOPED_TRACE(r.name);
    AppletSettings out = Base();
    const AppletSettings before = out;
    SecurityModel t = m;
    // Only the client time-out varies by row. The empty second and fourth fields must give their
    // defaults of 90 and 180, and the third is a plain number that must be stored as it stands.
    t.timeouts = {r.text, "", "60", ""};
    t.maxExtOn = true;
    // The recipient limit is checked before the time-outs, so a bad text here would be the one
    // named in the refusal. Refused rows therefore use a valid 7, and accepted rows share the text
    // of the time-out: "45" gives 45 and an empty text gives 0.
    t.maxExt = r.text.empty() || r.refusal.empty() ? r.text : "7";
    EXPECT_EQ(SecurityToSettings(t, out), r.refusal);
    if (!r.refusal.empty()) {
      // The valid 7 must not have been stored either: the refusal of a later number has to leave
      // the earlier ones untouched.
      EXPECT_EQ(out.g.ClientTimeout, before.g.ClientTimeout);
      EXPECT_EQ(out.smtp.MaxExtRecipients, before.smtp.MaxExtRecipients);
      continue;
    }
    EXPECT_EQ(out.g.ClientTimeout, r.timeout);
    EXPECT_EQ(out.g.ConnectTimeout, 90);
    EXPECT_EQ(out.g.CommandTimeout, 60);
    EXPECT_EQ(out.g.DnsTimeout, 180);
    EXPECT_EQ(out.smtp.MaxExtRecipients, r.limit);
  }
  {
    AppletSettings out = Base();
    SecurityModel t = m;
    t.maxExtOn = true;
    t.maxExt = "-5";
    EXPECT_EQ(SecurityToSettings(t, out), "The field 'Max. external recipients' is refused: " + count);
    // The text is still "-5", so the accepted save and the stored 0 can come only from the switch.
    t.maxExtOn = false;  // off: the field is not read
    EXPECT_EQ(SecurityToSettings(t, out), "");
    EXPECT_EQ(out.smtp.MaxExtRecipients, 0);
  }

  // The checked box with the shown 10 stores 10; an interval of 0 minutes
  // probes at every minute.
  AppletSettings out = Base();
  m.maxExtOn = true;
  // Zero is a number the interval's rule accepts, unlike the time-outs, whose range starts at 1.
  m.interval = "0";
  m.watchPop3 = true;
  EXPECT_EQ(SecurityToSettings(m, out), "");
  EXPECT_EQ(out.smtp.MaxExtRecipients, 10);
  EXPECT_EQ(out.g.WatchInterval, 0);
  // Only the POP3 watchdog was ticked, so its bit must appear in that word and the IMAP4 word must
  // stay 0.
  EXPECT_EQ(out.pop3.Flags, Pop3FlagWatchdog);
  EXPECT_EQ(out.imap4.Flags, 0);
}

// Fills the flag words with a mix of owned and other bits, clears the owned ones as is done before
// a save, and expects just the others to remain.
TEST(FlagWords, ASaveKeepsTheBitsNoPageOwns) {
  AppletSettings s;
  // The last bit has no name here and stands for one the pages know nothing about; it must survive
  // like the named bits they do not own.
  s.g.Flags = SysFlagWindowsNt | SysFlagHangUpIdle | SysFlagSpecialIp | 0x40000000;
  s.smtp.Flags = SmtpFlagEsmtp | SmtpFlagWatchdog | SmtpFlagCheckHelo | SmtpFlagForwardUnknown;
  s.pop3.Flags = Pop3FlagWatchdog | Pop3FlagDenyList;
  s.imap4.Flags = Imap4FlagWatchdog;
  FlagWords owned = SystemOwnedFlags();
  // The owned words are merged across pages first, so a single clearing covers the bits of all
  // three.
  owned |= AdminOwnedFlags();
  owned |= SecurityOwnedFlags();
  ClearOwnedFlags(s, owned);
  EXPECT_EQ(s.g.Flags, SysFlagWindowsNt | SysFlagHangUpIdle | 0x40000000);
  EXPECT_EQ(s.smtp.Flags, SmtpFlagEsmtp);  // the Exchange page's bit, not built here
  EXPECT_EQ(s.pop3.Flags, Pop3FlagDenyList);
  EXPECT_EQ(s.imap4.Flags, 0);
}

// A bar, a carriage return or a line feed in a text setting makes FieldThatCannotTravel return the
// name of that setting; an empty result means no such text was found.
TEST(Travel, ATextThatWouldShiftTheLineIsNamed) {
  struct Row {
    const char* name;
    // Each row changes one text in a fresh Base, so the name returned can come only from that
    // change.
    std::function<void(AppletSettings&)> set;
    std::string field;
  };
  for (const Row& r : std::vector<Row>{
           {"clean", [](AppletSettings&) {}, ""},
           {"bar in the administrator", [](AppletSettings& s) { s.g.AdministratorName = "a|b"; }, "AdministratorName"},
           {"CR in the domain", [](AppletSettings& s) { s.g.Domain = "a.test\rx"; }, "Domain"},
           {"LF in a forward target", [](AppletSettings& s) { s.smtp.ForwardUnknown = "x\n"; }, "ForwardUnknown"},
           {"bar in a password", [](AppletSettings& s) { s.g.ODBCLogPass = "p|w"; }, "ODBCLogPass"},
       }) {
    SCOPED_TRACE(r.name);
    AppletSettings s = Base();
    r.set(s);
    EXPECT_EQ(FieldThatCannotTravel(s), r.field);
  }
}

}  // namespace
}  // namespace applet
