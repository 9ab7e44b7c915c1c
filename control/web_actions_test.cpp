// The form actions and the record and settings placeholders: what a saved
// page stores, and how the pages show what is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/firewall.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "control/web_admin.h"
#include "control/control_testkit_test.h"
#include "control/web_test_kit_test.h"
#include "mailproc/maildb.h"
#include "platform/registry.h"
#include "userdb/tvr_db.h"

namespace {

using web_test::WebTest;

// Sends forms through ApplyWebForm and then reads the settings, the user database and the firewall
// rules back to see what was stored, and sends page lines through Render to see how stored state
// is shown. The two administrators, admin_ for the server and domainAdmin_ for b.test, and the
// folder home_ come from the base class. A refused form is recognized by the text it leaves in the
// refusal string, which stays empty when the form was carried out. Cases of one table share the
// stored state, so a record left by one case is there for the next unless the loop resets or
// deletes it.
class WebActionsTest : public WebTest {
 protected:
  // A user that is not there is recorded as a failure but does not stop the test; the caller then
  // compares against the record as the lookup left it.
  USERSTRUCT User(const char* alias, const char* domain) {
    USERSTRUCT u{};
    char d[128];
    SetField(d, domain);
    EXPECT_TRUE(TVR_DB_GetUser(MailDb(), alias, d, &u)) << alias;
    return u;
  }
  ROUTESTRUCT Route(const char* name) {
    ROUTESTRUCT r{};
    EXPECT_TRUE(TVR_DB_GetRoute(MailDb(), name, &r)) << name;
    return r;
  }
  // The form text of name/value pairs.
  static std::string Form(std::initializer_list<std::pair<const char*, const char*>> fields) {
    // One "name=value" line per field, with nothing escaped, so a line break inside a value would
    // begin another field. The text is copied here, which is why callers may pass the c_str() of a
    // temporary: it lives until the whole call expression ends.
    std::string form;
    for (const auto& [name, value] : fields) form += std::string(name) + "=" + value + "\n";
    return form;
  }
};

// A time typed with a unit is stored in seconds: 5 minutes as 300, 2 hours as 7200, 3 days as
// 259200. Retries are no time, so 3 stays 3 and a flag marks the number as a count. The units are
// written in mixed case on purpose of the table, since "hours" and "Minutes" must both be
// understood.
TEST_F(WebActionsTest, SettingsSavesConvertUnitsAndChoices) {
  struct Case {
    const char* name;
    std::string form;
    int32_t closing, warn;
    bool attempts;
  } cases[] = {
      {"idle in minutes", Form({{"action", "con_save"}, {"con_maxidle", "5"}, {"con_maxidleunit", "Minutes"}}), 300, 0, false},
      {"idle in hours", Form({{"action", "con_save"}, {"con_maxidle", "2"}, {"con_maxidleunit", "hours"}}), 7200, 0, false},
      {"warn in days", Form({{"action", "opt_save"}, {"opt_warnafter", "3"}, {"opt_warnafterunit", "Days"}}), 0, 259200, false},
      {"warn in retries", Form({{"action", "opt_save"}, {"opt_warnafter", "3"}, {"opt_warnafterunit", "Retries"}}), 0, 3, true},
  };
  // A save starts from what is stored.
  for (const Case& c : cases) {
    // The idle time is put back to 0 before each case, so the 7200 of the second case cannot
    // linger into the warn cases, which expect 0.
    ServerSettingsBlock g = *GetServerSettings();
    g.ClosingTime = 0;
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
    SmtpSettingsBlock s;
    // The flag is set beforehand so that the case in days has to clear it; starting from a cleared
    // flag would not show whether the save touches it.
    s.Flags = SmtpFlagWarnInAttempts;
    SetSmtpSettings(s);
    ASSERT_TRUE(SaveSmtpSettings());
    EXPECT_TRUE(ApplyWebForm(c.form, admin_)) << c.name;
    EXPECT_EQ(GetServerSettings()->ClosingTime, c.closing) << c.name;
    EXPECT_EQ(GetSmtpSettings()->WarnTimer, c.warn) << c.name;
    // The two idle cases save another page and expect the flag as it was set above, which is what
    // the warn == 0 part allows for. Of the warn cases only the one in retries may have it.
    EXPECT_EQ((GetSmtpSettings()->Flags & SmtpFlagWarnInAttempts) != 0, c.attempts || c.warn == 0) << c.name;
  }
  // A password field sent back empty keeps the stored secret.
  ServerSettingsBlock g = *GetServerSettings();
  g.RASPassword = "dial-secret";
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
  // What is stored now, not this process's older copy, is the base: a value
  // set by hand since the page was shown stays.
  g.LogLevel = 1;
  // Level 1 is set in this process only and not saved, so memory and registry now differ. The form
  // below does not mention the level, which shows which of the two the save starts from.
  SetServerSettings(g);
  ApplyWebForm(Form({{"action", "con_save"}, {"con_password", ""}, {"con_login", "me"}}), admin_);
  EXPECT_EQ(GetServerSettings()->RASPassword, "dial-secret");
  EXPECT_EQ(GetServerSettings()->RASUser, "me");
  uint32_t level = 0;
  // Reads the registry directly, because the process's own copy could not tell whether the unsaved
  // 1 was written out. The 5 is the level from the save before it.
  EXPECT_TRUE(platform::RegReadDword(platform::Hive::LocalMachine, kControlParametersKey, "LogLevel", level));
  EXPECT_EQ(level, 5u);
  // A domain administrator changes no setting.
  ApplyWebForm(Form({{"action", "sys_save"}, {"sys_hostname", "owned.test"}}), domainAdmin_);
  EXPECT_EQ(GetServerSettings()->HostName, "mail.a.test");
}

// The idle time is shown in the largest unit that leaves a whole number: 90 seconds stay 90, 120
// become 2 minutes, 7200 become 2 hours. For the warning, 259200 gives 3 days and 5400 gives 90
// minutes, being no whole number of hours; exactly one hour, 3600, is expected as 60 minutes.
TEST_F(WebActionsTest, SettingsAreShownWithTheirUnits) {
  struct Case {
    int32_t closing, warn;
    const char* page;
  } cases[] = {
      {90, 259200, "90 selected// 3 //selected/\r\n"},
      {120, 5400, "2 /selected/ 90 selected///\r\n"},
      {7200, 3600, "2 //selected 60 selected///\r\n"},
  };
  // Each number is followed by the marks of its units with slashes between them: seconds, minutes
  // and hours for the idle time, then minutes, hours, days and retries for the warning. "3
  // //selected/" therefore reads as 3 days.
  const std::string line =
      "%%con_maxidle%% %%con_idleseconds%%/%%con_idleminutes%%/%%con_idlehours%% %%opt_warnafter%% "
      "%%opt_warnminutes%%/%%opt_warnhours%%/%%opt_warndays%%/%%opt_warnretries%%\r\n";
  for (const Case& c : cases) {
    ServerSettingsBlock g = *GetServerSettings();
    g.ClosingTime = c.closing;
    // The values are only set in this process and not saved, so the page has to take them from the
    // settings in memory.
    SetServerSettings(g);
    SmtpSettingsBlock s;
    s.WarnTimer = c.warn;
    SetSmtpSettings(s);
    EXPECT_EQ(Render(line, "", admin_), c.page) << c.closing;
  }
}

// A number its setting's rule refuses - a port out of range, text where a
// number belongs, a count of hours whose seconds no setting holds - stores
// nothing of the form, and the refusal names the setting and the reason.
TEST_F(WebActionsTest, ANumberItsRuleRefusesStoresNothingOfTheForm) {
  // Next to the refused number each form carries a second field with an acceptable value, such as
  // con_maxthreads 12. That value must not be stored either, which is what shows that the form is
  // refused as a whole. 999999 hours would be 3599996400 seconds, above the limit of 2147483647,
  // and the refusal quotes the number as typed, not the seconds.
  struct Case {
    std::string form;
    std::string refusal;
  } cases[] = {
      {Form({{"action", "con_save"}, {"con_smtpextern", "99999"}, {"con_maxthreads", "12"}}),
       "SMTP PortEx \"99999\": a port is a whole number from 1 to 65535"},
      {Form({{"action", "con_save"}, {"con_pop3intern", "2525x"}, {"con_maxthreads", "12"}}),
       "POP3 Port \"2525x\": a port to listen on is a whole number from 0 to 65535 (0: a free port the system "
       "picks)"},
      {Form({{"action", "con_save"}, {"con_maxidle", "999999"}, {"con_maxidleunit", "Hours"}, {"con_maxthreads", "12"}}),
       "ClosingTime \"999999\": a time in seconds is a whole number from 0 to 2147483647"},
      {Form({{"action", "sec_save"}, {"sec_dnstimeout", "0"}, {"sec_clienttimeout", "45"}}),
       "DnsTimeout \"0\": a timeout in seconds is a whole number from 1 to 86400"},
      {Form({{"action", "opt_save"}, {"opt_warnafter", "soon"}, {"opt_warnafterunit", "Days"}, {"opt_diskspace", "99"}}),
       "SMTP WarnTimer \"soon\": a count is a whole number from 0 to 2147483647"},
      {Form({{"action", "log_save"}, {"log_level", "-1"}, {"log_maxtime", "3"}}),
       "LogLevel \"-1\": a log level is a whole number from 0 to 5"},
  };
  // Saving first makes sure that there is something stored for the loads to read; the loads then
  // give the values the cases are compared with.
  ASSERT_TRUE(SaveGlobalSettings());
  ASSERT_TRUE(SaveSmtpSettings());
  ASSERT_TRUE(SavePop3Settings());
  // What is stored, as a load reads it, is what must stay.
  LoadGlobalSettings();
  LoadSmtpSettings();
  LoadPop3Settings();
  const ServerSettingsBlock g = *GetServerSettings();
  const SmtpSettingsBlock smtp = *GetSmtpSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    std::string refusal;
    // A refused form still returns true; only the refusal text tells it from one that was stored.
    EXPECT_TRUE(ApplyWebForm(c.form, admin_, nullptr, &refusal));
    EXPECT_EQ(refusal, c.refusal);
    // Loading again before comparing checks the store itself, so a field written ahead of the
    // refusal would show even if the settings in memory were left alone.
    LoadGlobalSettings();
    LoadSmtpSettings();
    LoadPop3Settings();
    // These cover both halves of the forms: the settings the refused numbers were meant for, such
    // as PortEx and ClosingTime, and the ones the acceptable second fields were meant for, such as
    // MaxThreads and MinDiskSpace.
    EXPECT_EQ(GetSmtpSettings()->PortEx, smtp.PortEx);
    EXPECT_EQ(GetSmtpSettings()->MaxThreads, smtp.MaxThreads);
    EXPECT_EQ(GetSmtpSettings()->WarnTimer, smtp.WarnTimer);
    EXPECT_EQ(GetServerSettings()->ClosingTime, g.ClosingTime);
    EXPECT_EQ(GetServerSettings()->ClientTimeout, g.ClientTimeout);
    EXPECT_EQ(GetServerSettings()->MinDiskSpace, g.MinDiskSpace);
    EXPECT_EQ(GetServerSettings()->MaxLogTime, g.MaxLogTime);
  }
}

// A settings page moves a path only within its folder of the home; a form
// that would point one elsewhere stores nothing and says why.
TEST_F(WebActionsTest, PathsOfTheLogPageStayInTheHome) {
  ASSERT_TRUE(SaveGlobalSettings());
  // The folder is made before the accepted case further down, so that the path it names exists.
  ASSERT_TRUE(platform::MakeDirs(home_ / "html/en"));
  const std::string html = GetServerSettings()->HTMLPath;
  std::string refusal;
  // The level 1 goes along as a valid field; it must be missing afterwards just like the path.
  EXPECT_TRUE(ApplyWebForm(Form({{"action", "log_save"}, {"log_htmldir", "/etc"}, {"log_level", "1"}}), admin_, nullptr,
                           &refusal));
  EXPECT_EQ(refusal, "HTMLPath \"/etc\" does not lie in " + home_ / "html");
  LoadGlobalSettings();
  EXPECT_EQ(GetServerSettings()->HTMLPath, html);
  EXPECT_NE(GetServerSettings()->LogLevel, 1) << "nothing of the form is stored";

  // Emptied so that the text of the refused form cannot be taken for an answer to the next one.
  refusal.clear();
  const std::string en = home_ / "html/en";
  ApplyWebForm(Form({{"action", "log_save"}, {"log_htmldir", en.c_str()}}), admin_, nullptr, &refusal);
  EXPECT_EQ(refusal, "");
  LoadGlobalSettings();
  EXPECT_EQ(GetServerSettings()->HTMLPath, en);
}

// Follows one user through a first save, an edit and attempts by an administrator of another
// domain. The later steps rely on joe's record and Id from the first save.
TEST_F(WebActionsTest, UserSavesFollowTheFormAndKeepThePassword) {
  ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", "joe"}, {"usr_domain", "a.test"}, {"usr_password1", "first"},
                     {"usr_limit", "on"}, {"usr_maxsize", "500"}}),
               admin_);
  USERSTRUCT joe = User("joe", "a.test");
  EXPECT_EQ(joe.Flags & UserFlagLimit, UserFlagLimit);
  EXPECT_STREQ(joe.Password, "first");
  // The form named neither a mailbox nor a login name, so both are derived: the mailbox as
  // domain/alias, the login name as the alias.
  EXPECT_STREQ(joe.Mailbox, "a.test/joe");
  EXPECT_STREQ(joe.Account, "joe");
  // The check box left out clears the flag; an empty password keeps it.
  ApplyWebForm(Form({{"action", "user_save"}, {"usr_id", std::to_string(joe.Id).c_str()}, {"usr_alias", "joe"},
                     {"usr_domain", "a.test"}, {"usr_password1", ""}, {"usr_password2", ""}}),
               admin_);
  // The edit names the record by its Id, and the record is read again because the local copy does
  // not follow the store.
  joe = User("joe", "a.test");
  EXPECT_EQ(joe.Flags & UserFlagLimit, 0);
  EXPECT_STREQ(joe.Password, "first");

  // A new user without a password could never log in: not stored, and
  // the page is told why.
  std::string refusal;
  // The refusal is asked for here, since looking up the user alone would show that nothing was
  // stored but not why.
  ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", "nopw"}, {"usr_domain", "a.test"}}), admin_, nullptr,
               &refusal);
  EXPECT_EQ(refusal, "the user nopw@a.test needs a password");
  char a[128] = "a.test";
  USERSTRUCT nopw{};
  EXPECT_FALSE(TVR_DB_GetUser(MailDb(), "nopw", a, &nopw));

  // A domain administrator: nothing in another domain, no full right in its own.
  ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", "mallory"}, {"usr_domain", "a.test"}}), domainAdmin_);
  char d[128] = "a.test";
  USERSTRUCT none{};
  EXPECT_FALSE(TVR_DB_GetUser(MailDb(), "mallory", d, &none));
  // The form's Id never reaches a record of another domain: a form naming
  // one is refused with the reason, and joe stays as he is.
  ApplyWebForm(Form({{"action", "user_save"}, {"usr_id", std::to_string(joe.Id).c_str()}, {"usr_alias", "eve"},
                     {"usr_domain", "b.test"}, {"usr_password1", "evepw"}}),
               domainAdmin_, nullptr, &refusal);
  EXPECT_EQ(refusal, "Id: " + std::to_string(joe.Id) + " is the Id of a record of another domain");
  char b[128] = "b.test";
  EXPECT_FALSE(TVR_DB_GetUser(MailDb(), "eve", b, &none));
  // Looked up by its old key: had the form's Id been followed, joe's record would now be eve's in
  // b.test.
  EXPECT_STREQ(User("joe", "a.test").Alias, "joe");
  // The same administrator tries a delete that names joe correctly by Id, alias and domain, so
  // only the domain can be what keeps the record.
  ApplyWebForm(Form({{"action", "user_delete"}, {"usr_id", std::to_string(joe.Id).c_str()}, {"usr_alias", "joe"},
                     {"usr_domain", "a.test"}}),
               domainAdmin_);
  EXPECT_STREQ(User("joe", "a.test").Alias, "joe");
}

// The administrator right is the server's administrator's to give: a
// domain administrator's "Administrator" tick that would give it is
// refused with the reason and stores nothing (never dropped without a
// word), while a user who holds it keeps it through his edits.
TEST_F(WebActionsTest, ADomainAdministratorsAdministratorTickSaysWhyItIsRefused) {
  // Built at run time, as the Id of the administrator's own record is not known before. With the
  // Id in the form the save is an edit of that record and not a new user.
  const std::string own = "usr_id=" + std::to_string(domainAdmin_.Id) + "\nusr_alias=dom\n";
  const char* kGiven = "Administrator: the administrator right is given by the server's administrator only";
  // The flags column tells two outcomes apart: -1 expects no record, while a refused edit of an
  // existing record expects its old bits. The last case leaves out usr_admindom, which would turn
  // the administrator of one domain into one of the whole server, so it is refused and both bits
  // stay.
  struct Case {
    const char* name;
    std::string fields;   // besides the action, the domain and a password
    const char* alias;    // the user the form is about
    const char* refusal;  // "" when stored
    int32_t flags;        // the administrator bits stored, -1 for none stored
  } cases[] = {
      {"a new user with the tick", "usr_alias=eve\nusr_admin=on\n", "eve", kGiven, -1},
      {"a new administrator of the domain with the tick", "usr_alias=eve\nusr_admin=on\nusr_admindom=on\n", "eve",
       kGiven, -1},
      {"a new administrator of the domain", "usr_alias=eve\nusr_admindom=on\n", "eve", "", UserFlagAdminDomainOnly},
      {"his own record as it is", own + "usr_admin=on\nusr_admindom=on\n", "dom", "",
       UserFlagAdmin | UserFlagAdminDomainOnly},
      {"his own record as the whole server's", own + "usr_admin=on\n", "dom",
       "Administrator: the full administrator right is given by the server's administrator only",
       UserFlagAdmin | UserFlagAdminDomainOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    ApplyWebForm("action=user_save\nusr_domain=b.test\nusr_password1=pw\n" + c.fields, domainAdmin_, nullptr,
                 &refusal);
    EXPECT_EQ(refusal, c.refusal);
    char b[128] = "b.test";
    USERSTRUCT stored{};
    const bool found = TVR_DB_GetUser(MailDb(), c.alias, b, &stored);
    // A record found where -1 is expected fails here, as does a missing one; the comparison of
    // bits below only makes sense for a stored record.
    EXPECT_EQ(found, c.flags >= 0);
    if (!found) continue;
    EXPECT_EQ(stored.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly), c.flags);
    // A stored eve is deleted so that each case about her begins with a new user. The record of
    // dom stays, since the cases about it are edits.
    if (std::string(c.alias) == "eve") {
      EXPECT_EQ(TVR_DB_DeleteUser(MailDb(), &stored), 1);
    }
  }
}

// A domain administrator's remote accounts are its domain's, and so are
// the accounts it gives its users; an account of its that stands before a
// global one of the same name stays.
TEST_F(WebActionsTest, ADomainAdministratorsAccountsStayInItsDomain) {
  // Sets the scene as the server's administrator: acc belongs to a.test and corp is global. The
  // domain administrator may use neither of these two records for its own users.
  ApplyWebForm(Form({{"action", "account_save"}, {"acc_name", "acc"}, {"acc_domain", "a.test"}, {"acc_host", "h"}}),
               admin_);
  ApplyWebForm(Form({{"action", "account_save"}, {"acc_name", "corp"}, {"acc_type", "acc_global"}, {"acc_host", "h"}}),
               admin_);
  // Both forms ask for a.test and for a global account, and neither wish is followed: the accounts
  // land in b.test without the global flag. The corp stored here is a second record beside the
  // global one of that name.
  for (const char* name : {"isp", "corp"})
    ApplyWebForm(Form({{"action", "account_save"}, {"acc_name", name}, {"acc_domain", "a.test"},
                       {"acc_type", "acc_global"}, {"acc_host", "h"}}),
                 domainAdmin_);
  ACCOUNTSTRUCT a{};
  char b[128] = "b.test";
  ASSERT_TRUE(TVR_DB_GetAccount(MailDb(), "isp", b, &a));
  EXPECT_STREQ(a.Domain, "b.test");
  EXPECT_EQ(a.Flags & AccountFlagGlobal, 0);

  // isp and corp both exist in b.test, so that list is accepted. acc exists only in a.test and is
  // refused, and so is "*".
  struct Case {
    const char* accounts;
    bool stored;
  } cases[] = {{"isp;corp", true}, {"acc", false}, {"*", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accounts);
    ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", "u"}, {"usr_domain", "b.test"},
                       {"usr_mailaccount", c.accounts}, {"usr_password1", "upw"}}),
                 domainAdmin_);
    USERSTRUCT u{};
    char d[128] = "b.test";
    // The user from the first case stays stored through the later ones, so finding it proves
    // nothing. Only a MailAccount equal to this case's text shows that this form was stored.
    const bool found = TVR_DB_GetUser(MailDb(), "u", d, &u) && std::string(u.MailAccount) == c.accounts;
    EXPECT_EQ(found, c.stored);
  }

  ApplyWebForm(Form({{"action", "account_delete"}, {"acc_name", "corp"}}), domainAdmin_);
  ApplyWebForm(Form({{"action", "account_delete"}, {"acc_name", "isp"}}), domainAdmin_);
  char b2[128] = "b.test";
  // The domain is compared as well, because a lookup of corp could also be answered by the global
  // account. isp has no global namesake and is simply gone after its delete.
  EXPECT_TRUE(TVR_DB_GetAccount(MailDb(), "corp", b2, &a) && AsciiEqualNoCase(a.Domain, "b.test"));
  char b3[128] = "b.test";
  EXPECT_FALSE(TVR_DB_GetAccount(MailDb(), "isp", b3, &a));
}

// A domain administrator's user form is held by the same table as the
// control protocol: a field that would reach another domain stores nothing
// and the page says which field - by its label there - and why. A login name left empty is the
// alias, or the user's address where another domain's user logs in with
// that alias.
TEST_F(WebActionsTest, ADomainAdministratorsUserFormIsHeldToItsDomain) {
  // Alice and the list staff in a.test are what the refused fields below would reach: her login
  // name, her mailbox folder and that list.
  control_test::AddTestUser("alice", "a.test", "alicepw", 0);
  ASSERT_TRUE(ApplyWebForm(Form({{"action", "list_save"}, {"lst_alias", "staff"}, {"lst_domain", "a.test"}}), admin_));
  // The reason holds only the label at the start of the refusal, since the test is about which
  // field is named. The login name is tried with and without the domain, and both have to be
  // refused.
  struct Case {
    const char* field;
    const char* value;
    const char* reason;
  } cases[] = {
      {"usr_listname", "staff@a.test", "List: "},
      {"usr_accountname", "alice", "Login name: "},
      {"usr_accountname", "alice@a.test", "Login name: "},
      {"usr_mailbox", "a.test/alice", "Mailbox folder: "},
      {"usr_responder", "away", "Auto-responder: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string("=") + c.value);
    std::string refusal;
    ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", "frank"}, {"usr_domain", "b.test"},
                       {"usr_password1", "frankpw"}, {c.field, c.value}}),
                 domainAdmin_, nullptr, &refusal);
    // rfind with position 0 can match only at the very start, so this asks whether the refusal
    // begins with the label. A label further into the text gives npos and fails.
    EXPECT_EQ(refusal.rfind(c.reason, 0), 0u) << refusal;
    USERSTRUCT u{};
    char d[128] = "b.test";
    EXPECT_FALSE(TVR_DB_GetUser(MailDb(), "frank", d, &u));
  }

  for (const auto& [alias, login] : {std::pair{"alice", "alice@b.test"}, std::pair{"bert", "bert"}}) {
    std::string refusal;
    ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", alias}, {"usr_domain", "b.test"},
                       {"usr_password1", "pw"}}),
                 domainAdmin_, nullptr, &refusal);
    EXPECT_EQ(refusal, "");
    EXPECT_STREQ(User(alias, "b.test").Account, login);
  }
  // The server's administrator shares a login name as it likes.
  std::string refusal;
  // The login name that was refused to the domain administrator above is accepted here, although
  // it is alice's in a.test.
  ApplyWebForm(Form({{"action", "user_save"}, {"usr_alias", "carl"}, {"usr_domain", "b.test"},
                     {"usr_password1", "pw"}, {"usr_accountname", "alice"}}),
               admin_, nullptr, &refusal);
  EXPECT_EQ(refusal, "");
  EXPECT_STREQ(User("carl", "b.test").Account, "alice");
}

// A page's user fields are filled only once a line with usr_id has been met, and a page that asks
// for records or settings out of a domain administrator's reach renders as nothing.
TEST_F(WebActionsTest, RecordFieldsFillOnlyFromTheIdentifierLineOn) {
  control_test::AddTestUser("joe", "a.test", "pw", 0);
  const std::string form = Form({{"usr_alias", "joe"}, {"usr_domain", "a.test"}});
  // The first line stands before the identifier and keeps its placeholder as text. The second
  // holds the identifier and fills both fields, and in the third the stored password is shown as
  // nothing, leaving just the dot.
  EXPECT_EQ(Render("%%usr_accountname%%\r\n<input value=\"%%usr_id%%\">%%usr_accountname%%\r\n%%usr_password1%%.\r\n", form, admin_),
            "%%usr_accountname%%\r\n<input value=\"" + std::to_string(User("joe", "a.test").Id) + "\">joe\r\n.\r\n");
  // Another domain's records refuse a domain administrator's page.
  EXPECT_EQ(Render("%%usr_id%%\r\n", form, domainAdmin_), "");
  // The domain can come from dom_domain as well as from the user fields, and server settings need
  // no domain at all; both pages stay empty for the administrator of b.test.
  EXPECT_EQ(Render("%%usr_user%%\r\n", "dom_domain=a.test", domainAdmin_), "");
  EXPECT_EQ(Render("%%sys_hostname%%\r\n", "", domainAdmin_), "");
}

// A filter typed without a leading "OR" gets one when it is stored; one that has it already, in
// either case, is kept as typed. The page takes the prefix off again, so saving what is shown does
// not pile up prefixes.
TEST_F(WebActionsTest, RoutesKeepTheirFilterPrefixAndSchedules) {
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {{"SIZE > 100", "OR SIZE > 100"}, {"or size > 100", "or size > 100"}};
  for (const Case& c : cases) {
    ApplyWebForm(Form({{"action", "route_save"}, {"rts_name", "big"}, {"rts_filter", c.typed}, {"rts_type", "rts_mailhost"},
                       {"rts_dest", "relay.test"}}),
                 admin_);
    ROUTESTRUCT r = Route("big");
    EXPECT_STREQ(r.Filter, c.stored);
    // The form gives no schedule, so this is the entry a route gets by itself. The schedule steps
    // below count on it being there first.
    EXPECT_STREQ(r.Schedule, "0000001270");
  }
  // The record is the one from the last case, "or size > 100". The line with the identifier has to
  // come first for the filter to be filled, and is cut off before comparing; what is left lacks
  // the prefix and has its ">" escaped.
  const std::string shown = Render("%%rts_id%%\r\n%%rts_filter%%\r\n", "rts_name=big", admin_);
  EXPECT_EQ(shown.substr(shown.find("\r\n") + 2), "size &gt; 100\r\n");

  // A schedule entry saved twice is there once; a delete takes every copy.
  const std::string entry = Form({{"action", "task_save"}, {"task_type", "task_route"}, {"task_name", "big"},
                                  {"task_monday", "on"}, {"task_frequency", "task_periodic"}, {"task_interval", "2"},
                                  {"task_unit", "task_hours"}});
  ApplyWebForm(entry, admin_);
  ApplyWebForm(entry, admin_);
  std::string schedule = Route("big").Schedule;
  // One separator means two entries: the route's own and the new one, although the form was sent
  // twice.
  ASSERT_EQ(std::count(schedule.begin(), schedule.end(), ';'), 1) << schedule;
  // New entries go to the end of the list, so the text after the separator is the new entry
  // exactly as it was formatted, ready to be sent back as task_value.
  std::string added = schedule.substr(schedule.find(';') + 1);
  ROUTESTRUCT r = Route("big");
  // A list with the same entry twice cannot come from the form, which refuses to add a copy, so it
  // is written straight into the record. The delete then has to take the first and the last entry
  // and leave the middle one without stray separators.
  SetField(r.Schedule, added + ";0000001270;" + added);
  TVR_DB_SaveRoute(MailDb(), &r);
  ApplyWebForm(Form({{"action", "task_delete"}, {"task_type", "task_route"}, {"task_name", "big"},
                     {"task_value", added.c_str()}}),
               admin_);
  EXPECT_STREQ(Route("big").Schedule, "0000001270");
}

// A schedule entry the user database will not store in an account or a
// route (a "|" would move the later fields of its line) is not stored, and
// the page says so instead of reporting the save done.
TEST_F(WebActionsTest, AScheduleSaveTheUserDatabaseRefusesIsReported) {
  // Both records have to exist first; otherwise the refusal would be the one for a missing account
  // or route instead of the one about the text.
  ApplyWebForm(Form({{"action", "account_save"}, {"acc_name", "fetch"}, {"acc_domain", "a.test"}, {"acc_host", "h"}}),
               admin_);
  ApplyWebForm(Form({{"action", "route_save"}, {"rts_name", "relay"}, {"rts_type", "rts_mailhost"},
                     {"rts_dest", "relay.test"}}),
               admin_);
  // Reads the stored schedule of the record a case is about. It goes to the database on each call,
  // so calls before and after a form can be compared.
  auto schedule = [](const char* type) {
    if (std::string(type) == "task_route") {
      ROUTESTRUCT r{};
      EXPECT_TRUE(TVR_DB_GetRoute(MailDb(), "relay", &r));
      return std::string(r.Schedule);
    }
    ACCOUNTSTRUCT a{};
    char d[128] = "a.test";
    EXPECT_TRUE(TVR_DB_GetAccount(MailDb(), "fetch", d, &a));
    return std::string(a.Schedule);
  };
  // The form's code removes a ";" from the node name but lets a "|" pass, so the refusal comes
  // from the save of the record. The same forms without the "|" follow as the counterpart, and
  // show that nothing else in them stands in the way.
  struct Case {
    const char* type;
    const char* name;
    const char* node;
    bool stored;
  } cases[] = {{"task_remote", "fetch", "node|x", false}, {"task_route", "relay", "node|x", false},
               {"task_remote", "fetch", "node", true}, {"task_route", "relay", "node", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.node);
    const std::string before = schedule(c.type);
    std::string refusal;
    ApplyWebForm(Form({{"action", "task_save"}, {"task_type", c.type}, {"task_name", c.name}, {"task_domain", "a.test"},
                       {"task_monday", "on"}, {"task_frequency", "task_periodic"}, {"task_interval", "5"},
                       {"task_nodename", c.node}}),
                 admin_, nullptr, &refusal);
    EXPECT_EQ(refusal, c.stored ? "" : "Schedule: a text holding \"|\" or a line break cannot travel in a record line");
    // A refused form has to leave the schedule exactly as it was, and an accepted one has to
    // change it; comparing with the text from before covers both without spelling out the entry.
    EXPECT_EQ(schedule(c.type) != before, c.stored) << schedule(c.type);
  }
}

// The text of an entry is split at the "#" into node and host when it is shown. With a text, the
// boxes task_tohost and task_sendetrn are ticked; an entry without one ticks task_toexchange
// instead and leaves node and host empty.
TEST_F(WebActionsTest, ScheduleEntriesShowNodeAndHost) {
  SCHEDULESTRUCT e;
  // All seven day bits, 1 + 2 + 4 + 8 + 16 + 32 + 64.
  e.days = 127;
  e.text = "node#host.test";
  std::string text;
  FormatSchedule(e, text);
  const std::string line = "%%task_nodename%%|%%task_etrnhost%%|%%task_tohost%%|%%task_toexchange%%|%%task_sendetrn%%\r\n";
  EXPECT_EQ(Render(line, "task_value=" + text, admin_), "node|host.test|checked||checked\r\n");
  EXPECT_EQ(Render(line, "task_value=0000001270", admin_), "|||checked|\r\n");
}

// Dates are read with the day first and packed as (year - 1980) * 512 + month * 32 + day, times as
// hour * 2048 + minute * 32. So 1.2.99 is the first of February 1999 and gives 19 * 512 + 64 + 1 =
// 9793, and 8:30 gives 16384 + 960 = 17344.
TEST_F(WebActionsTest, ResponderDatesAndTimes) {
  // Month 13 does not exist, so that responder is stored without a beginning. The last case uses
  // slashes, a year of four digits and a dot in the time; 24.00 is stored as 0 with the date left
  // on the same day.
  struct Case {
    const char* date;
    const char* time;
    int32_t dateWord, timeWord;
    bool begins;
  } cases[] = {
      {"1.2.99", "8:30", (1999 - 1980) * 512 + 2 * 32 + 1, 8 * 2048 + 30 * 32, true},
      {"31.13.99", "8:30", 0, 0, false},
      {"5/6/2003", "24.00", (2003 - 1980) * 512 + 6 * 32 + 5, 0, true},
  };
  for (const Case& c : cases) {
    ApplyWebForm(Form({{"action", "auto_save"}, {"ats_name", "away"}, {"ats_domain", "a.test"}, {"ats_starttype", "ats_startat"},
                       {"ats_startdate", c.date}, {"ats_starttime", c.time}}),
                 admin_);
    AUTOSTRUCT a{};
    char d[128] = "a.test";
    // Asserted for the case with the wrong date too: such a date costs the responder its
    // beginning, not the record itself.
    ASSERT_TRUE(TVR_DB_GetAuto(MailDb(), "away", d, &a));
    EXPECT_EQ((a.Flags & AutoFlagBegin) != 0, c.begins) << c.date;
    if (c.begins) {
      EXPECT_EQ(a.BeginDate, c.dateWord) << c.date;
      EXPECT_EQ(a.BeginTime, c.timeWord) << c.date;
    }
    // Deleted by Id and name after each case, so that the next one starts with a new record and
    // not with the begin flag and words of the last.
    AUTOSTRUCT del{};
    del.Id = a.Id;
    SetField(del.Name, "away");
    TVR_DB_DeleteAuto(MailDb(), &del);
  }
}

// Goes through the numbering of the rules: two saves without an id become 0 and 1, a save with id
// 0 replaces the first rule in its place, and a delete leaves the number of the other rule as it
// was.
TEST_F(WebActionsTest, FirewallRulesAreAppendedReplacedAndDeleted) {
  auto save = [&](const char* id, const char* ip) {
    std::string form = Form({{"action", "firewall_save"}, {"firewall_ipaddr", ip}, {"firewall_domain", "255.255.255.0"},
                             {"firewall_smtp", "on"}, {"firewall_perm", "firewall_deny"}});
    // The id is left out altogether for a new rule; a null pointer could not go into the form's
    // text.
    if (id) form += std::string("firewall_id=") + id + "\n";
    ApplyWebForm(form, admin_);
  };
  save(nullptr, "10.0.0.0");
  save(nullptr, "10.1.0.0");
  save("0", "10.2.0.0");
  save(nullptr, "not-an-address");
  std::vector<FIREWALLSTRUCT> rules;
  ReadFirewallRules(rules);
  // Four saves leave two rules, since the third replaced one and the fourth was refused for its
  // address. The count is asserted because the lines below index the vector.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].index, 0);
  EXPECT_EQ(rules[0].ip, "10.2.0.0");
  EXPECT_EQ(rules[1].index, 1);
  // Just the two bits the form asked for: the one service ticked and the denial.
  EXPECT_EQ(rules[1].flags, FwSmtp | FwDeny);
  // The line is repeated once for each rule, and the number in the link is the rule's stored
  // index, which is what a later form sends back as firewall_id.
  EXPECT_EQ(Render("<a href=\"/fw.html&firewall_id=%%ctl_firewallid%%\">%%ctl_firewallsmtp%%</a>\r\n", "", admin_),
            "<a href=\"/fw.html&firewall_id=0\">10.2.0.0 [255.255.255.0], DENY</a>\r\n"
            "<a href=\"/fw.html&firewall_id=1\">10.1.0.0 [255.255.255.0], DENY</a>\r\n");
  ApplyWebForm("action=firewall_delete\nfirewall_id=0\n", admin_);
  // Emptied before the read, so that what is checked is what this read delivers.
  rules.clear();
  ReadFirewallRules(rules);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].ip, "10.1.0.0");
  // A domain administrator touches no rule.
  ApplyWebForm("action=firewall_delete\nfirewall_id=1\n", domainAdmin_);
  // The remaining rule still has the number 1, so the form above named an existing rule and was
  // turned away for who sent it.
  rules.clear();
  ReadFirewallRules(rules);
  EXPECT_EQ(rules.size(), 1u);
}

// A form value longer than its record field, or a value the page derives
// from the form that its field cannot hold, is refused with the reason and
// nothing is stored - cut, a password would lock its user out, a login
// name, mailbox or address would be another one, and a key would name
// another record.
TEST_F(WebActionsTest, AValueLongerThanItsFieldIsRefusedNotCut) {
  // long40 holds 35 characters; only with ".test" behind it does longDomain come to 40.
  const std::string a127(127, 'a'), a128(128, 'a'), a100(100, 'b'), long40(35, 'l');
  // This alias is exactly as long as the field allows. The alias of 128 in the rows below would
  // turn into it if its last character were cut, so a delete or save with it would hit this user.
  control_test::AddTestUser(a127.c_str(), "a.test", "keeper", 0);
  ApplyWebForm(Form({{"action", "list_save"}, {"lst_alias", "team"}, {"lst_domain", "a.test"}}), admin_);
  // These are one character beyond what their fields take: 81 against 80 for a password, 128
  // against 127, 260 against 259, 32 against 31. The filter and the address only get there with
  // what is added to them: 509 + 3 for "OR " is 512 against 511, and 116 + 12 for "@example.net"
  // is 128 against 127.
  const std::string p81(81, 'p'), m128(128, 'm'), f260(260, 'f'), d128(128, 'd'), n32(32, 'n'),
      filter(509, 'x'), address(116, 'x');
  const std::string longDomain = long40 + ".test";
  // Some rows type nothing too long, and only the derived value does not fit. An alias of 100 is a
  // valid alias but too long for the login name's 80, and with a login name given, 40 + 1 + 100 =
  // 141 characters are too many for the mailbox's 127. Those refusals quote the derived value in
  // full, the others just name the field.
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, std::string>> fields;
    std::string reason;
  } rows[] = {
      {"a password of 81", {{"action", "user_save"}, {"usr_alias", "bob"}, {"usr_domain", "a.test"},
                            {"usr_password1", p81}}, "Value too long: Password takes at most 80 characters"},
      {"an alias of 128", {{"action", "user_save"}, {"usr_alias", a128}, {"usr_domain", "a.test"},
                           {"usr_password1", "pw"}}, "Value too long: Alias takes at most 127 characters"},
      {"a mailbox of 128", {{"action", "user_save"}, {"usr_alias", "bob"}, {"usr_domain", "a.test"},
                            {"usr_mailbox", m128}, {"usr_password1", "pw"}},
       "Value too long: Mailbox folder takes at most 127 characters"},
      {"a default login name", {{"action", "user_save"}, {"usr_alias", a100}, {"usr_domain", "a.test"},
                                {"usr_password1", "pw"}},
       "Value too long: the login name " + a100 + " takes at most 80 characters"},
      {"a default mailbox", {{"action", "user_save"}, {"usr_alias", a100}, {"usr_domain", longDomain},
                             {"usr_accountname", "bob"}, {"usr_password1", "pw"}},
       "Value too long: the mailbox " + longDomain + "/" + a100 + " takes at most 127 characters"},
      {"a member file of 260", {{"action", "list_save"}, {"lst_alias", "crew"}, {"lst_domain", "a.test"},
                                {"lst_memberfile", f260}}, "Value too long: Member file takes at most 259 characters"},
      {"a responder's domain of 128", {{"action", "auto_save"}, {"ats_name", "away"}, {"ats_domain", d128}},
       "Value too long: Domain takes at most 127 characters"},
      {"an account name of 32", {{"action", "account_save"}, {"acc_name", n32}, {"acc_host", "h.test"}},
       "Value too long: Name takes at most 31 characters"},
      {"a filter its prefix makes too long", {{"action", "route_save"}, {"rts_name", "r"}, {"rts_filter", filter}},
       "Value too long: the filter OR " + filter + " takes at most 511 characters"},
      {"a member address of 128", {{"action", "lmem_save"}, {"lst_alias", "team"}, {"lst_domain", "a.test"},
                                   {"lmem_address", address + "@example.net"}, {"lmem_name", "X"}},
       "Value too long: Address takes at most 127 characters"},
      {"a delete naming a stored alias and more", {{"action", "user_delete"}, {"usr_alias", a128},
                                                   {"usr_domain", "a.test"}},
       "Value too long: Alias takes at most 127 characters"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Declared inside the loop, so each row starts with an empty refusal and cannot pass on the
    // text of the row before.
    std::string form, refusal;
    for (const auto& [name, value] : r.fields) form += std::string(name) + "=" + value + "\n";
    ApplyWebForm(form, admin_, nullptr, &refusal);
    EXPECT_EQ(refusal, r.reason);
  }
  // Bob stands for the rows with a long password or mailbox, a100 for the one whose login name did
  // not fit.
  for (const std::string& alias : {std::string("bob"), a100}) {
    USERSTRUCT u{};
    char d[128] = "a.test";
    EXPECT_FALSE(TVR_DB_GetUser(MailDb(), alias.c_str(), d, &u)) << alias;
  }
  // The last row asked to delete the alias of 128; this user still being there with its password
  // shows that neither that delete nor the earlier save reached it in a cut form.
  EXPECT_STREQ(User(a127.c_str(), "a.test").Password, "keeper");
  LISTSTRUCT crew{};
  char d[128] = "a.test";
  EXPECT_FALSE(TVR_DB_GetList(MailDb(), "crew", d, &crew));
  AUTOSTRUCT away{};
  EXPECT_FALSE(TVR_DB_GetAuto(MailDb(), "away", nullptr, &away));
  ACCOUNTSTRUCT account{};
  // Looks for the name as it would be after cutting 32 characters to 31, since that is the record
  // a cut save would have left behind.
  EXPECT_FALSE(TVR_DB_GetAccount(MailDb(), n32.substr(0, 31).c_str(), nullptr, &account));
  ROUTESTRUCT route{};
  EXPECT_FALSE(TVR_DB_GetRoute(MailDb(), "r", &route));
  LISTSTRUCT team{};
  ASSERT_TRUE(TVR_DB_GetList(MailDb(), "team", d, &team));
  LISTMEMBER m{};
  // Position 0 is the first member, so nothing found there means that the list is still empty.
  EXPECT_FALSE(TVR_DB_GetListMemberPos(MailDb(), &m, team.MemberFile, 0));
}

// Every form that stores, deletes or changes nothing of what it asked for
// says so, for the page to show instead of the stored state - for the
// server's administrator and a domain administrator (of b.test) alike; a
// field at fault is named by its label on the page. What the form asked
// for is not there afterwards.
TEST_F(WebActionsTest, AFormThatStoresNothingSaysSo) {
  // The list, the route and the firewall rule give the refused forms below something real to aim
  // at. The rule is the first one and so gets the number 0, which a domain administrator's delete
  // names.
  ASSERT_TRUE(ApplyWebForm(Form({{"action", "list_save"}, {"lst_alias", "staff"}, {"lst_domain", "a.test"}}), admin_));
  ASSERT_TRUE(ApplyWebForm(Form({{"action", "route_save"}, {"rts_name", "relay"}, {"rts_type", "rts_mailhost"},
                                 {"rts_dest", "relay.test"}}),
                           admin_));
  ASSERT_TRUE(ApplyWebForm(Form({{"action", "firewall_save"}, {"firewall_ipaddr", "10.0.0.0"},
                                 {"firewall_domain", "255.0.0.0"}}),
                           admin_));
  // Beginnings of refusals that several cases share, held in one place so that the cases compare
  // against the same words.
  const std::string others = "the server's settings, schedules and firewall rules are the server administrator's";
  const std::string domainsOnly = "Domain records are the server administrator's";
  const std::string elsewhere = "Domain: a.test is another domain than this administrator's (b.test)";
  // The reason has to match only the beginning of the refusal, so a case can stop at the field's
  // label, as in "Name: empty", and leave the rest of the sentence open.
  struct Case {
    const char* what;
    bool domainAdmin;
    std::string form;
    std::string reason;  // the refusal begins with it
  } cases[] = {
      {"a domain administrator's domain save", true,
       Form({{"action", "dom_save"}, {"dom_name", "b.test"}, {"dom_desc", "mine"}, {"dom_ntdomain", ""}}), domainsOnly},
      {"a domain administrator's domain delete", true, Form({{"action", "dom_delete"}, {"dom_name", "a.test"}}),
       domainsOnly},
      {"a domain administrator's route save", true,
       Form({{"action", "route_save"}, {"rts_name", "mine"}, {"rts_type", "rts_mailhost"}, {"rts_dest", "x.test"}}),
       "Routes are the server administrator's"},
      {"a domain administrator's program alias", true,
       Form({{"action", "exec_save"}, {"exe_alias", "run"}, {"exe_domain", "b.test"}, {"exe_command", "/bin/true"}}),
       "Program aliases are the server administrator's"},
      {"a domain administrator's settings save", true, Form({{"action", "sys_save"}, {"sys_hostname", "owned.test"}}),
       others},
      {"a domain administrator's schedule entry", true,
       Form({{"action", "task_save"}, {"task_type", "task_prionormal"}, {"task_monday", "on"}}), others},
      {"a domain administrator's firewall delete", true, Form({{"action", "firewall_delete"}, {"firewall_id", "0"}}),
       others},
      {"a domain administrator stopping a service", true, Form({{"sys_smtpstate", "stop"}}),
       "a domain administrator starts and stops no service"},
      {"a domain administrator's user of another domain", true,
       Form({{"action", "user_save"}, {"usr_alias", "mallory"}, {"usr_domain", "a.test"}, {"usr_password1", "pw"}}),
       elsewhere},
      {"a domain administrator's list of another domain", true,
       Form({{"action", "list_save"}, {"lst_alias", "grab"}, {"lst_domain", "a.test"}}), elsewhere},
      {"a domain administrator's member of another domain's list", true,
       Form({{"action", "lmem_save"}, {"lst_alias", "staff"}, {"lst_domain", "a.test"}, {"lmem_address", "m@x.test"},
             {"lmem_name", "M"}}),
       elsewhere},
      {"a domain administrator's file of another domain's list", true,
       Form({{"action", "lidx_save"}, {"lst_alias", "staff"}, {"lst_domain", "a.test"}, {"lidx_name", "f"},
             {"lidx_path", "f.txt"}}),
       elsewhere},
      {"a domain administrator's member of a list not there", true,
       Form({{"action", "lmem_save"}, {"lst_alias", "ghost"}, {"lst_domain", "b.test"}, {"lmem_address", "m@x.test"},
             {"lmem_name", "M"}}),
       "the list ghost@b.test does not exist"},
      {"a responder delete of none", true, Form({{"action", "auto_delete"}, {"ats_name", "none"}}),
       "nothing was deleted: no record none@b.test is stored"},
      {"a member of a list not there", false,
       Form({{"action", "lmem_save"}, {"lst_alias", "ghost"}, {"lst_domain", "a.test"}, {"lmem_address", "m@x.test"},
             {"lmem_name", "M"}}),
       "the list ghost@a.test does not exist"},
      {"a file of a list not there", false,
       Form({{"action", "lidx_save"}, {"lst_alias", "ghost"}, {"lst_domain", "a.test"}, {"lidx_name", "f"},
             {"lidx_path", "f.txt"}}),
       "the list ghost@a.test does not exist"},
      {"a member without a list", false, Form({{"action", "lmem_save"}, {"lmem_address", "m@x.test"}, {"lmem_name", "M"}}),
       "Alias: empty"},
      {"a user without an alias", false, Form({{"action", "user_save"}, {"usr_domain", "a.test"}, {"usr_password1", "pw"}}),
       "Alias: empty; a user is not saved without it"},
      {"a user without a domain", false, Form({{"action", "user_save"}, {"usr_alias", "joe"}, {"usr_password1", "pw"}}),
       "Domain: empty"},
      {"a list without an alias", false, Form({{"action", "list_save"}, {"lst_domain", "a.test"}}), "Alias: empty"},
      {"a domain without a name", false, Form({{"action", "dom_save"}, {"dom_desc", "x"}, {"dom_ntdomain", ""}}),
       "Name: empty"},
      {"a responder without a name", false, Form({{"action", "auto_save"}, {"ats_domain", "a.test"}}), "Name: empty"},
      {"a program alias without a domain", false, Form({{"action", "exec_save"}, {"exe_alias", "run"}}), "Domain: empty"},
      {"an account without a name", false, Form({{"action", "account_save"}, {"acc_host", "h.test"}}), "Name: empty"},
      {"a route without a name", false, Form({{"action", "route_save"}, {"rts_dest", "x.test"}}), "Name: empty"},
      {"a user delete of none", false, Form({{"action", "user_delete"}, {"usr_alias", "none"}, {"usr_domain", "a.test"}}),
       "nothing was deleted: no record none@a.test"},
      {"a schedule of a route not there", false,
       Form({{"action", "task_save"}, {"task_type", "task_route"}, {"task_name", "ghost"}, {"task_monday", "on"}}),
       "no route ghost is stored"},
      {"a schedule entry delete of none", false,
       Form({{"action", "task_delete"}, {"task_type", "task_route"}, {"task_name", "relay"}, {"task_value", "0000001271"}}),
       "nothing was deleted: the schedule holds no entry 0000001271"},
      {"a schedule of no kind", false, Form({{"action", "task_save"}, {"task_monday", "on"}}),
       "the form names no schedule"},
      {"a firewall rule with no address", false,
       Form({{"action", "firewall_save"}, {"firewall_ipaddr", "not-an-address"}, {"firewall_domain", "255.0.0.0"}}),
       "Address: \"not-an-address\" is no IPv4 address"},
      {"a firewall delete of none", false, Form({{"action", "firewall_delete"}, {"firewall_id", "7"}}),
       "nothing was deleted: there is no rule 7"},
      {"a message delete of none", false, Form({{"mail_delete", "/a.test/admin/none.msg"}}),
       "the message was not deleted"},
      {"a message to nobody", false, Form({{"action", "mail_send"}, {"mail_to", "nobody"}, {"mail_body", "hi"}}),
       "nobody: not sent, not a mail address"},
  };
  // The forms run one after another against the same stored records. None of them should change
  // anything, so their order does not matter as long as the test holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string refusal;
    ApplyWebForm(c.form, c.domainAdmin ? domainAdmin_ : admin_, nullptr, &refusal);
    EXPECT_EQ(refusal.rfind(c.reason, 0), 0u) << refusal;
  }
  // Nothing of it is stored.
  char a[128] = "a.test", b[128] = "b.test";
  USERSTRUCT u{};
  EXPECT_FALSE(TVR_DB_GetUser(MailDb(), "mallory", a, &u));
  LISTSTRUCT l{};
  EXPECT_FALSE(TVR_DB_GetList(MailDb(), "grab", a, &l));
  DOMAINSTRUCT d{};
  // A record for b.test may well exist, as it is this administrator's own domain; what must not be
  // found is the description from the refused form.
  EXPECT_FALSE(TVR_DB_GetDomain(MailDb(), "b.test", &d) && std::string(d.Description) == "mine");
  ROUTESTRUCT r{};
  EXPECT_FALSE(TVR_DB_GetRoute(MailDb(), "mine", &r));
  EXECSTRUCT e{};
  EXPECT_FALSE(TVR_DB_GetExec(MailDb(), "run", b, &e));
  EXPECT_EQ(GetServerSettings()->HostName, "mail.a.test");
  ASSERT_TRUE(TVR_DB_GetList(MailDb(), "staff", a, &l));
  LISTMEMBER m{};
  // Checks the list staff at its first position, which covers the member form the domain
  // administrator sent for it.
  EXPECT_FALSE(TVR_DB_GetListMemberPos(MailDb(), &m, l.MemberFile, 0));
  std::vector<FIREWALLSTRUCT> rules;
  ReadFirewallRules(rules);
  // The rule from the beginning is still the only one: the save with the wrong address added none,
  // and neither delete took it away.
  EXPECT_EQ(rules.size(), 1u);
  // The relay route still has the schedule it was created with, so the delete of an entry it does
  // not hold did not rewrite the list into something else.
  EXPECT_STREQ(Route("relay").Schedule, "0000001270");

  // What is carried out reports nothing.
  for (const std::string& form :
       {Form({{"action", "lmem_save"}, {"lst_alias", "staff"}, {"lst_domain", "a.test"}, {"lmem_address", "m@x.test"},
              {"lmem_name", "M"}}),
        Form({{"action", "user_save"}, {"usr_alias", "joe"}, {"usr_domain", "a.test"}, {"usr_password1", "pw"}}),
        Form({{"action", "firewall_delete"}, {"firewall_id", "0"}})}) {
    // The server's administrator now gets through with the member of staff and the delete of rule
    // 0 that were refused to the domain administrator above, which shows that those refusals were
    // about the sender. This runs after the checks for leftovers because it does change what is
    // stored.
    std::string refusal;
    EXPECT_TRUE(ApplyWebForm(form, admin_, nullptr, &refusal));
    EXPECT_EQ(refusal, "") << form;
  }
}

// Covers lines that the page repeats or fills from lists: log files, responders and the users of a
// domain.
TEST_F(WebActionsTest, ListsAndLogRows) {
  // The digits of the file name are year, month and day, so 981213 is shown as 13.12.98. Only the
  // name counts for the row; the content just makes the file exist.
  tavrin_test::WriteTestFile(home_ / "log/s981213.txt", "x");
  EXPECT_EQ(Render("<a href=\"%%log_smtpfile%%\">%%log_smtpdate%%</a>\r\n", "", admin_),
            "<a href=\"/~log/s981213.txt\">13.12.98</a>\r\n");
  AUTOSTRUCT global{}, local{};
  SetField(global.Name, "everyone");
  global.Flags = AutoFlagGlobal;
  SetField(local.Name, "mine");
  SetField(local.Domain, "a.test");
  ASSERT_GE(TVR_DB_SaveAuto(MailDb(), &global), 0);
  ASSERT_GE(TVR_DB_SaveAuto(MailDb(), &local), 0);
  // Without a domain in the form the page lists only the global responder, and with a.test only
  // that domain's own; the two are not mixed. The global record was saved with its domain left
  // empty.
  EXPECT_EQ(Render("%%ats_auto%%\r\n", "", admin_), "everyone\r\n");
  EXPECT_EQ(Render("%%ats_auto%%\r\n", "dom_domain=a.test", admin_), "mine\r\n");
  // The text in front of the bracket is empty for this user, which leaves the line beginning with
  // a blank.
  EXPECT_EQ(Render("%%usr_user%%|%%usr_alias%%\r\n", "dom_domain=a.test", admin_), " (admin@a.test)|admin\r\n");
}

}  // namespace
