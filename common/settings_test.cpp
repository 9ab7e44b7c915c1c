/*
 * Checks the global, SMTP, POP3 and IMAP4 settings blocks against a registry kept as key files
 * below a temporary home. Load tests write registry values or a raw key file, call a load and look
 * at the block through its getter; save tests set a block, save it and look at the key or load it
 * back. The running blocks are shared by the whole process, so the fixture resets them before each
 * test, while inside a test every load starts from what the last set or load left. That state
 * matters: a missing value falls to its default, but an unreadable or refused one keeps the
 * running value. A missing key and a key without values also give different results, so tests
 * create or delete keys on purpose.
 */
#include "common/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/scramble.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;

constexpr Hive kLM = Hive::LocalMachine;

// Builds a text value for the rows below. Giving it the name of a numeric setting, as in
// Sz("Port", "25"), is how a row stores a value of the wrong type.
RegValue Sz(const std::string& name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = RegType::String;
  v.text = text;
  return v;
}

RegValue Dw(const std::string& name, uint32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.dword = value;
  return v;
}

// Every test starts from empty blocks whose machine facts name a known host.
class SettingsTest : public ::testing::Test {
 protected:
  // The blocks outlive a test, so without this reset a value kept from an earlier test could pass
  // for a default. LocalHostName is set because a load takes it for HostName when the registry
  // gives none that can be used; the expected "testhost.example" comes from here.
  void SetUp() override {
    IsWindowsNt = true;
    ServerSettingsBlock b;
    b.LocalHostName = "testhost.example";
    SetServerSettings(b);
    SetSmtpSettings(SmtpSettingsBlock());
    SetPop3Settings(Pop3SettingsBlock());
    SetImap4Settings(Imap4SettingsBlock());
  }
  // DesktopBuildsKeepStartUpEntries switches this process-wide flag off. It is put back here, and
  // not at the end of that test, so that a failed ASSERT there cannot leave it off for later
  // tests.
  void TearDown() override { IsWindowsNt = true; }

  // Being a member, it is constructed before SetUp runs, so the home is in place before any
  // settings call. GoogleTest makes a new fixture object for each test, and with it a new home.
  tavrin_test::TempHome home_;
};

// Just the Winlogon key is written, so the control key does not exist. The load then gives presets
// that differ from the defaults of an existing but empty key: LogLevel is 1 here and 4 there, and
// the paths stay empty here while there they are built from the home folder.
TEST_F(SettingsTest, NoControlKeyKeepsThePresets) {
  platform::RegWriteString(kLM, kWinlogonKey, "DefaultDomainName", "corp.example");
  LoadGlobalSettings();
  auto s = GetServerSettings();
  EXPECT_EQ(s->HostName, "testhost.example");
  EXPECT_EQ(s->Domain, "corp.example");
  EXPECT_EQ(s->LogLevel, 1);
  EXPECT_EQ(s->Flags, 0);  // not even the NT bit
  EXPECT_EQ(s->InstallPath, "");
  EXPECT_EQ(s->MailPath, "");
  EXPECT_EQ(s->LogPath, "");
  EXPECT_EQ(s->ConfigPath, "");
  EXPECT_EQ(s->AdministratorName, "");
  EXPECT_EQ(s->LogViewer, "NOTEPAD.EXE");
  EXPECT_EQ(s->Port, 32000);
  EXPECT_EQ(s->PasswordPort, 106);
  EXPECT_EQ(s->WebPort, 8080);
  EXPECT_EQ(s->MaxLogTime, 7);
  EXPECT_EQ(s->ClosingTime, 90);
  EXPECT_EQ(s->EncryptPasswords, 1);
  EXPECT_EQ(s->SystemAuthentication, 1);
  EXPECT_EQ(s->ClientTimeout, 30);
  EXPECT_EQ(s->ConnectTimeout, 90);
  EXPECT_EQ(s->CommandTimeout, 30);
  EXPECT_EQ(s->DnsTimeout, 180);
}

// One row: registry values of the control key (the key always exists), an
// optional Winlogon domain, the field looked at and what it must hold.
struct GlobalRow {
  const char* what;
  std::vector<RegValue> values;
  std::string logonDomain;
  // Returns text whatever the type of the field, so one table can hold strings and numbers, and a
  // row can join several fields with "|" to check values that depend on each other.
  std::function<std::string(const ServerSettingsBlock&)> field;
  std::string expected;
};

std::string Str(int32_t v) { return std::to_string(v); }

// The comparison ignores case but takes the whole name: "notepad" without its extension and
// "NOTEPAD.EXE2" are other viewers. An empty name counts as the default viewer. No registry is
// involved, so the test does without the fixture.
TEST(LogViewerTest, TheDesktopsOwnViewer) {
  for (const char* v : {"", "NOTEPAD.EXE", "notepad.exe", "NotePad.Exe"}) EXPECT_TRUE(IsDefaultLogViewer(v)) << v;
  for (const char* v : {"/usr/bin/less", "notepad", "NOTEPAD.EXE2"}) EXPECT_FALSE(IsDefaultLogViewer(v)) << v;
}

// Covers missing, empty, too long, wrongly typed and out-of-range values of the control key, with
// the key itself present in each row.
TEST_F(SettingsTest, GlobalDefaultsAndBounds) {
  const std::string home = platform::TavrinHome();
  // Two pairs that sit on either side of a length limit. A HostName of 127 characters is taken and
  // one of 128 is treated as missing, not cut short; for ODBCUserLogin the same step lies between
  // 50 and 51.
  const std::string host127(127, 'h');
  const std::string host128(128, 'h');
  const std::string login50(50, 'l');
  const std::string login51(51, 'l');
  auto hostName = [](const ServerSettingsBlock& b) { return b.HostName; };
  auto domain = [](const ServerSettingsBlock& b) { return b.Domain; };
  auto mailPath = [](const ServerSettingsBlock& b) { return b.MailPath; };

  // Empty and zero do not mean the same for every setting. An empty MailPath or InstallPath stays
  // empty, but an empty CachePath takes its default; IpCacheSize 0 and EncryptPasswords 0 are
  // kept, but MinDiskSpace 0 becomes 10. MailPath follows a changed InstallPath ("/opt/tv/" gives
  // "/opt/tv/mail"), while ConfigPath stays below the home. One trailing slash is removed, so
  // "/l//" ends as "/l/". Flags 0x80 loads as 0x81 because the NT bit is added, and 0xFFFFFFFB is
  // -5 once read as a signed number.
  const GlobalRow rows[] = {
      {"empty HostName", {Sz("HostName", "")}, "", hostName, "testhost.example"},
      {"HostName as DWORD", {Dw("HostName", 5)}, "", hostName, "testhost.example"},
      {"HostName 127 fits", {Sz("HostName", host127)}, "", hostName, host127},
      {"HostName 128 too long", {Sz("HostName", host128)}, "", hostName, "testhost.example"},
      {"value names ignore case", {Sz("hostname", "mx.example")}, "", hostName, "mx.example"},
      {"Domain cut at ;", {Sz("Domain", "a.example;b.example")}, "", domain, "a.example"},
      {"Domain empty takes Winlogon", {Sz("Domain", "")}, "corp", domain, "corp"},
      {"Domain missing takes Winlogon", {}, "corp", domain, "corp"},
      {"LogViewer missing", {Sz("HostName", "x")}, "", [](auto& b) { return b.LogViewer + "|" + b.HostName; },
       "NOTEPAD.EXE|x"},
      {"AdministratorName empty", {Sz("AdministratorName", "")}, "",
       [](auto& b) { return b.AdministratorName; }, "postmaster"},
      {"AdministratorMailBox from Domain", {Sz("Domain", "d.example"), Sz("AdministratorName", "boss")}, "",
       [](auto& b) { return b.AdministratorMailBox + "|" + b.AdministratorName; }, "d.example/admin|boss"},
      {"AdministratorMailBox without Domain", {}, "", [](auto& b) { return b.AdministratorMailBox; },
       "admin"},
      {"InstallPath missing", {}, "", [](auto& b) { return b.InstallPath; }, home},
      {"MailPath from InstallPath", {}, "", mailPath, home + "/mail"},
      {"TempPath, LogPath, CachePath, HTMLPath", {}, "",
       [](auto& b) { return b.TempPath + "|" + b.LogPath + "|" + b.CachePath + "|" + b.HTMLPath; },
       home + "/temp|" + home + "/log|" + home + "/cache|" + home + "/html"},
      {"ConfigPath default", {Sz("InstallPath", "/opt/tv")}, "", [](auto& b) { return b.ConfigPath; },
       home + "/config"},
      {"InstallPath loses one slash", {Sz("InstallPath", "/opt/tv/")}, "",
       [](auto& b) { return b.InstallPath + "|" + b.MailPath; }, "/opt/tv|/opt/tv/mail"},
      {"two slashes keep one", {Sz("InstallPath", "/opt/tv//"), Sz("LogPath", "/l//")}, "",
       [](auto& b) { return b.InstallPath + "|" + b.LogPath; }, "/opt/tv/|/l/"},
      {"empty InstallPath stays empty", {Sz("InstallPath", "")}, "", [](auto& b) { return b.InstallPath; }, ""},
      {"empty MailPath stays empty", {Sz("MailPath", "")}, "", mailPath, ""},
      {"empty CachePath takes default", {Sz("InstallPath", "/i"), Sz("CachePath", "")}, "",
       [](auto& b) { return b.CachePath; }, "/i/cache"},
      {"path of 260 is missing", {Sz("InstallPath", "/i"), Sz("MailPath", std::string(260, 'm'))}, "",
       mailPath, "/i/mail"},
      {"LogLevel missing with key", {}, "", [](auto& b) { return Str(b.LogLevel); }, "4"},
      {"Port as text is missing", {Sz("Port", "25")}, "", [](auto& b) { return Str(b.Port); }, "32000"},
      {"NT bit forced on", {Dw("Flags", 0x80)}, "", [](auto& b) { return Str(b.Flags); }, Str(0x81)},
      {"IpCacheSize 0", {Dw("IpCacheSize", 0)}, "", [](auto& b) { return Str(b.IpCacheSize); }, "0"},
      {"IpCacheSize missing", {}, "", [](auto& b) { return Str(b.IpCacheSize); }, "2"},
      {"MinDiskSpace 0", {Dw("MinDiskSpace", 0)}, "", [](auto& b) { return Str(b.MinDiskSpace); }, "10"},
      {"MinDiskSpace 1 stays", {Dw("MinDiskSpace", 1)}, "", [](auto& b) { return Str(b.MinDiskSpace); }, "1"},
      {"CommandTimeout 0", {Dw("CommandTimeout", 0)}, "", [](auto& b) { return Str(b.CommandTimeout); }, "30"},
      {"ClientTimeout negative", {Dw("ClientTimeout", 0xFFFFFFFBu)}, "",
       [](auto& b) { return Str(b.ClientTimeout); }, "30"},
      {"ConnectTimeout 0", {Dw("ConnectTimeout", 0)}, "", [](auto& b) { return Str(b.ConnectTimeout); }, "90"},
      {"DnsTimeout 0", {Dw("DnsTimeout", 0)}, "", [](auto& b) { return Str(b.DnsTimeout); }, "180"},
      {"WatchInterval missing", {}, "", [](auto& b) { return Str(b.WatchInterval); }, "5"},
      {"ODBCUserLogin 50 fits", {Sz("ODBCUserLogin", login50)}, "", [](auto& b) { return b.ODBCUserLogin; },
       login50},
      {"ODBCUserLogin 51 missing", {Sz("ODBCUserLogin", login51)}, "",
       [](auto& b) { return b.ODBCUserLogin; }, ""},
      {"UseSpecialIP 32 missing", {Sz("UseSpecialIP", std::string(32, '1'))}, "",
       [](auto& b) { return b.UseSpecialIP; }, ""},
      {"EncryptPasswords 0 kept", {Dw("EncryptPasswords", 0)}, "",
       [](auto& b) { return Str(b.EncryptPasswords) + Str(b.SystemAuthentication); }, "01"},
      {"ProgramTimeLimit and ProgramAccount missing", {}, "",
       [](auto& b) { return Str(b.ProgramTimeLimit) + "|" + b.ProgramAccount; }, "600|nobody"},
      {"ProgramTimeLimit of a day kept", {Dw("ProgramTimeLimit", 86400)}, "",
       [](auto& b) { return Str(b.ProgramTimeLimit); }, "86400"},
      {"ResponderDays missing", {}, "", [](auto& b) { return Str(b.ResponderDays); }, "7"},
      {"ResponderDays of a month kept", {Dw("ResponderDays", 30)}, "", [](auto& b) { return Str(b.ResponderDays); },
       "30"},
      {"ProgramAccount empty", {Sz("ProgramAccount", "")}, "", [](auto& b) { return b.ProgramAccount; }, "nobody"},
      {"ProgramAccount kept", {Sz("ProgramAccount", "mailrun")}, "", [](auto& b) { return b.ProgramAccount; },
       "mailrun"},
  };
  for (const GlobalRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Both keys go before each row, or a value written for one row would still be there for the
    // next. The running block is not reset, so a row's load starts from the block the row before
    // it left.
    platform::RegDeleteKey(kLM, kControlParametersKey);
    platform::RegDeleteKey(kLM, kWinlogonKey);
    // Created even for a row without values: with no key the load would give the presets of
    // NoControlKeyKeepsThePresets, for example LogLevel 1 in place of the 4 expected here.
    ASSERT_TRUE(platform::RegCreateKey(kLM, kControlParametersKey));
    if (!row.values.empty()) {
      ASSERT_TRUE(platform::RegWriteValues(kLM, kControlParametersKey, row.values));
    }
    // With an empty logonDomain the Winlogon key stays absent, so Domain has nothing to fall back
    // on. That is what the row "AdministratorMailBox without Domain" needs to get plain "admin".
    if (!row.logonDomain.empty())
      platform::RegWriteString(kLM, kWinlogonKey, "DefaultDomainName", row.logonDomain);
    LoadGlobalSettings();
    EXPECT_EQ(row.field(*GetServerSettings()), row.expected);
  }
}

TEST_F(SettingsTest, ReloadReturnsDeletedValueToItsDefault) {
  platform::RegWriteDword(kLM, kControlParametersKey, "LogLevel", 2);
  LoadGlobalSettings();
  EXPECT_EQ(GetServerSettings()->LogLevel, 2);
  // Removes the value but leaves its key, which is why the next load gives 4, the default of an
  // existing key, and not the 1 of a missing one. The running 2 is not kept either: that is for
  // values that are there but cannot be used.
  platform::RegDeleteValue(kLM, kControlParametersKey, "LogLevel");
  LoadGlobalSettings();
  EXPECT_EQ(GetServerSettings()->LogLevel, 4);
  EXPECT_EQ(GetServerSettings()->LocalHostName, "testhost.example");  // machine facts survive
}

// A value whose line cannot be read (a typo an administrator made before a
// reload) keeps the value the last load read, or its default at the first
// load, while the other values of the key are taken; the file, the line and
// the value are named once.
TEST_F(SettingsTest, AnUnreadableValueKeepsItsRunningValueAndIsNamed) {
  // The key's file is written by hand here, since a registry write function takes a typed value
  // and could not be asked to store a mistyped line.
  const std::string file =
      home_.path() + "/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/TavrinSmtp/Parameters/key.reg";
  auto writeKey = [&](const std::string& flagsLine, int32_t maxSize) {
    tavrin_test::WriteTestFile(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services"
                                     "\\TavrinSmtp\\Parameters]\r\n\"ESMTPMaxMsgSize\"=dword:" +
                                         [&] {
                                           char b[16];
                                           snprintf(b, sizeof b, "%08x", maxSize);
                                           return std::string(b);
                                         }() +
                                         "\r\n" + flagsLine + "\r\n\"Port\"=dword:00000019\r\n");
  };
  // Returns what the load wrote to stderr, so an empty string means it had nothing to complain
  // about. The load must report success even with a bad line in the file. EXPECT_TRUE is used
  // because ASSERT_TRUE returns without a value and would not compile in a lambda that returns
  // text.
  auto load = [] {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadSmtpSettings());
    return testing::internal::GetCapturedStderr();
  };
  // Differs from the default 0 and from the 1 used in later bad lines, so the check on Flags tells
  // whether the running value, the default or the bad line won.
  const int32_t flags = SmtpFlagMaxSize | SmtpFlagEsmtp | SmtpFlagNoRelayAddress;
  // The digits are right and just the type word is misspelt. The corrected line further down
  // reuses everything after the colon, so both lines carry the same number.
  const std::string typo = "\"Flags\"=dwrd:" + [&] {
    char b[16];
    snprintf(b, sizeof b, "%08x", flags);
    return std::string(b);
  }();

  // The first load has nothing running: the default, said on stderr (no
  // service named its event log).
  writeKey(typo, 1000);
  EXPECT_EQ(load(), "Settings file " + file + ", line 5: the value \"Flags\" cannot be read (" + typo +
                        "); the default is used\n");
  // The default of a key that exists. Without any key Flags would be 1, as the "no key" row of
  // SmtpDefaultsAndBounds shows.
  EXPECT_EQ(GetSmtpSettings()->Flags, 0);
  EXPECT_EQ(GetSmtpSettings()->ESMTPMaxMsgSize, 1000);

  // Corrected, then mistyped again at a reload: the running value stays,
  // the other values change.
  writeKey("\"Flags\"=dword:" + typo.substr(typo.find(':') + 1), 2000);
  // This load without complaint gives the next steps a running value to keep. It also lets the
  // same typo be reported again afterwards, although it was already named once.
  EXPECT_EQ(load(), "");
  EXPECT_EQ(GetSmtpSettings()->Flags, flags);
  writeKey(typo, 3000);
  // The same bad line as at the first load, but the message now ends differently, because there is
  // a loaded value to fall back on.
  EXPECT_EQ(load(), "Settings file " + file + ", line 5: the value \"Flags\" cannot be read (" + typo +
                        "); the running value is kept\n");
  EXPECT_EQ(GetSmtpSettings()->Flags, flags);
  EXPECT_EQ(GetSmtpSettings()->ESMTPMaxMsgSize, 3000);
  EXPECT_EQ(GetSmtpSettings()->Port, 25);
  // Said once, not at every load.
  EXPECT_EQ(load(), "");
  EXPECT_EQ(GetSmtpSettings()->Flags, flags);

  // A name without its quotes is named as well; a line that names nothing
  // is only pointed at.
  writeKey("Flags=dword:00000001\r\nnonsense", 3000);
  // One load can report several lines. The unquoted line holds a well-formed number, yet its 1 is
  // not taken: Flags keeps the running value.
  EXPECT_EQ(load(), "Settings file " + file + ", line 5: the value \"Flags\" cannot be read (Flags=dword:00000001); "
                    "the running value is kept\n"
                    "Settings file " + file + ", line 6 cannot be read (nonsense); the line is ignored\n");
  EXPECT_EQ(GetSmtpSettings()->Flags, flags);

  // One of its quotes missing, and the key written between two loads (a
  // service takes its run-now request from it): the line stays as the
  // administrator wrote it, and the running value with it.
  const std::string halfQuoted = "\"Flags=dword:00000001";
  writeKey(halfQuoted, 3000);
  EXPECT_EQ(load(), "Settings file " + file + ", line 5: the value \"Flags\" cannot be read (" + halfQuoted +
                        "); the running value is kept\n");
  EXPECT_EQ(GetSmtpSettings()->Flags, flags);
  // Writing and then deleting a value changes the key twice and leaves its values as they were.
  // Each change has to carry the unreadable line along; if it were dropped, Flags would count as
  // missing and the next load would give 0.
  ASSERT_TRUE(platform::RegWriteDword(kLM, kSmtpParametersKey, "Update", 1));
  ASSERT_TRUE(platform::RegDeleteValue(kLM, kSmtpParametersKey, "Update"));
  // The newline in the search pins the end of the line, so the text must have been kept whole with
  // nothing added behind it.
  EXPECT_NE(tavrin_test::ReadTestFile(file).find(halfQuoted + "\n"), std::string::npos);
  // Silent, although the key was written in between: the complaint belongs to the line, and that
  // has not changed.
  EXPECT_EQ(load(), "");
  EXPECT_EQ(GetSmtpSettings()->Flags, flags);
  // A write of that value replaces the line.
  ASSERT_TRUE(platform::RegWriteDword(kLM, kSmtpParametersKey, "Flags", SmtpFlagEsmtp));
  // The old line has to be gone and not merely followed by a good one, or the key would hold two
  // lines for the same value.
  EXPECT_EQ(tavrin_test::ReadTestFile(file).find(halfQuoted), std::string::npos);
  EXPECT_EQ(load(), "");
  EXPECT_EQ(GetSmtpSettings()->Flags, SmtpFlagEsmtp);
}

// A number its setting's rule refuses - here a decimal typed where the file
// holds hex, "PortEx"=dword:25525 being port 152869 - is taken no more than
// a line that cannot be read: the reload keeps the running value and the
// log names the file, the line and the reason.
TEST_F(SettingsTest, ANumberItsRuleRefusesKeepsTheRunningValueAndIsNamed) {
  const std::string file =
      home_.path() + "/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/TavrinSmtp/Parameters/key.reg";
  auto writeKey = [&](const std::string& portExLine) {
    tavrin_test::WriteTestFile(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services"
                                     "\\TavrinSmtp\\Parameters]\r\n\"MaxThreads\"=dword:00000010\r\n" +
                                         portExLine + "\r\n");
  };
  auto load = [] {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadSmtpSettings());
    return testing::internal::GetCapturedStderr();
  };
  // The part both messages share. What follows it depends on whether a value was loaded before:
  // first the default is used, later the running value is kept.
  const std::string refused = "Settings file " + file + ", line 5: the value \"PortEx\" is refused (dword:00025525, "
                              "that is 152869; a port is a whole number from 1 to 65535); ";

  writeKey("\"PortEx\"=dword:00025525");
  EXPECT_EQ(load(), refused + "the default is used\n");
  EXPECT_EQ(GetSmtpSettings()->PortEx, 25);
  EXPECT_EQ(GetSmtpSettings()->MaxThreads, 16);

  // Hex 9dd is 2525, a valid port that differs from the default 25, so keeping the running value
  // and falling back to the default can be told apart below.
  writeKey("\"PortEx\"=dword:000009dd");
  EXPECT_EQ(load(), "");
  EXPECT_EQ(GetSmtpSettings()->PortEx, 2525);
  writeKey("\"PortEx\"=dword:00025525");
  EXPECT_EQ(load(), refused + "the running value is kept\n");
  EXPECT_EQ(GetSmtpSettings()->PortEx, 2525);
  EXPECT_EQ(load(), "");  // said once
  EXPECT_EQ(GetSmtpSettings()->PortEx, 2525);
  // A save after such a load writes the running value back, not the typo.
  ASSERT_TRUE(SaveSmtpSettings());
  EXPECT_EQ(load(), "");
  EXPECT_NE(tavrin_test::ReadTestFile(file).find("\"PortEx\"=dword:000009dd"), std::string::npos);

  // A number written as text is no number either.
  writeKey("\"PortEx\"=\"2526\"");
  // The text 2526 would be a valid port as a number, so it is refused for its type alone. It is
  // one more than the running 2525; had the text been converted, the check below would show it.
  EXPECT_EQ(load(), "Settings file " + file + ", line 5: the value \"PortEx\" is refused (it is no dword; a port is "
                    "a whole number from 1 to 65535); the running value is kept\n");
  EXPECT_EQ(GetSmtpSettings()->PortEx, 2525);
}

// Each block judges its numbers by the rules of its settings; a refused
// number at the first load gives the default.
TEST_F(SettingsTest, EveryBlockRefusesNumbersOutsideTheirRule) {
  struct Row {
    const char* key;
    const char* name;
    uint32_t value;
    // A function and not a value, because the table is built before any load has run; it is called
    // after the loads of its row.
    std::function<int32_t()> loaded;
    int32_t expected;
  };
  // The limits differ by setting: port 0 is accepted for the control service but refused for
  // DnsPort, and 65535 is the highest port taken, with 65536 refused. Two rows of one setting must
  // not put an accepted number directly before a refused one: the refused number would then keep
  // the accepted one as the running value, and not give the default the table expects.
  const Row rows[] = {
      {kControlParametersKey, "Port", 70000, [] { return GetServerSettings()->Port; }, kDefaultControlPort},
      {kControlParametersKey, "Port", 0, [] { return GetServerSettings()->Port; }, 0},  // the system picks
      {kControlParametersKey, "WebPort", 65536, [] { return GetServerSettings()->WebPort; }, kDefaultWebPort},
      {kControlParametersKey, "LogLevel", 9, [] { return GetServerSettings()->LogLevel; }, 4},
      {kControlParametersKey, "ConnectTimeout", 0xFFFFFFFFu, [] { return GetServerSettings()->ConnectTimeout; }, 90},
      {kControlParametersKey, "ConnectTimeout", 3000000, [] { return GetServerSettings()->ConnectTimeout; }, 90},
      {kSmtpParametersKey, "ForwardType", 4, [] { return GetSmtpSettings()->ForwardType; }, 0},
      {kSmtpParametersKey, "DnsPort", 0, [] { return GetSmtpSettings()->DnsPort; }, 53},
      {kSmtpParametersKey, "MaxExtRecipients", 0xFFFFFFFEu, [] { return GetSmtpSettings()->MaxExtRecipients; }, 0},
      {kPop3ParametersKey, "PortEx", 65536, [] { return GetPop3Settings()->PortEx; }, 110},
      {kImap4ParametersKey, "Port", 65535, [] { return GetImap4Settings()->Port; }, 65535},
      {kImap4ParametersKey, "IdleTimeout", 1441, [] { return GetImap4Settings()->IdleTimeout; }, 30},
      {kControlParametersKey, "ProgramTimeLimit", 86401, [] { return GetServerSettings()->ProgramTimeLimit; },
       kDefaultProgramTimeLimit},
      {kControlParametersKey, "ProgramTimeLimit", 0, [] { return GetServerSettings()->ProgramTimeLimit; },
       kDefaultProgramTimeLimit},
      // No period would answer a robot's every message.
      {kControlParametersKey, "ResponderDays", 0, [] { return GetServerSettings()->ResponderDays; },
       kDefaultResponderDays},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.value));
    // All four keys are cleared, since all four blocks are loaded below and their messages are
    // collected together. A refused value left from an earlier row could put "is refused" into the
    // output of a row whose number is accepted.
    for (const char* key : {kControlParametersKey, kSmtpParametersKey, kPop3ParametersKey, kImap4ParametersKey})
      platform::RegDeleteKey(kLM, key);
    ASSERT_TRUE(platform::RegWriteDword(kLM, r.key, r.name, r.value));
    testing::internal::CaptureStderr();
    LoadGlobalSettings();
    LoadSmtpSettings();
    LoadPop3Settings();
    LoadImap4Settings();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.loaded(), r.expected);
    // Ties the message to the result in both directions: it must appear when the loaded number
    // differs from the stored one, and must not appear when the number was taken as it is. The
    // cast compares 0xFFFFFFFF as -1, the way a signed field would hold it.
    EXPECT_EQ(said.find("is refused") != std::string::npos, r.loaded() != static_cast<int32_t>(r.value)) << said;
  }
}

// A key that is there but cannot be read leaves the running block as it is
// (no fall-back to the defaults: no size limit, relaying by sender open),
// and says why.
TEST_F(SettingsTest, UnreadableKeyKeepsTheRunningBlock) {
  // Values away from the defaults (LogLevel 4, ESMTPMaxMsgSize 2000000, Flags 0), so a fall-back
  // to the defaults would show in the checks below.
  platform::RegWriteDword(kLM, kControlParametersKey, "LogLevel", 2);
  platform::RegWriteDword(kLM, kSmtpParametersKey, "ESMTPMaxMsgSize", 1234);
  platform::RegWriteDword(kLM, kSmtpParametersKey, "Flags", SmtpFlagMaxSize | SmtpFlagNoRelayAddress);
  ASSERT_TRUE(LoadGlobalSettings());
  ASSERT_TRUE(LoadSmtpSettings());
  const std::string keys = home_.path() + "/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/";
  for (const char* service : {"TavrinControl", "TavrinSmtp"}) {
    std::string file = keys + service + "/Parameters/key.reg";
    // Puts a directory where the key file was. The path still exists, so the key does not count as
    // missing, but reading it fails with "Is a directory". Taking away the read permission would
    // not do, because a test run as root could still read the file.
    ASSERT_EQ(::rename(file.c_str(), (file + ".aside").c_str()), 0) << file;
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  }
  std::string why;
  EXPECT_FALSE(LoadGlobalSettings(&why));
  EXPECT_NE(why.find("cannot read the settings of"), std::string::npos) << why;
  EXPECT_NE(why.find("Is a directory"), std::string::npos) << why;
  // Emptied so that the text checked next must come from the SMTP load and not from the global
  // one.
  why.clear();
  EXPECT_FALSE(LoadSmtpSettings(&why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(GetServerSettings()->LogLevel, 2);
  EXPECT_EQ(GetSmtpSettings()->ESMTPMaxMsgSize, 1234);
  EXPECT_EQ(GetSmtpSettings()->Flags, SmtpFlagMaxSize | SmtpFlagNoRelayAddress);
  // Takes the directories away and puts the real files back, so the final load shows that the
  // failure was not remembered: the same key loads again once it can be read.
  for (const char* service : {"TavrinControl", "TavrinSmtp"}) {
    std::string file = keys + service + "/Parameters/key.reg";
    ASSERT_EQ(::rmdir(file.c_str()), 0);
    ASSERT_EQ(::rename((file + ".aside").c_str(), file.c_str()), 0);
  }
  EXPECT_TRUE(LoadSmtpSettings(&why));
}

// Starts from a copy of the running block, so fields not set here, such as LocalHostName, carry
// over. The values are chosen to stand apart from the defaults where possible; EncryptPasswords
// and SystemAuthentication stay at 1, which is also their default. A field added here needs a line
// in ExpectSameRegistryPart too, or its round trip goes unchecked.
ServerSettingsBlock DistinctGlobalBlock(const std::string& base) {
  ServerSettingsBlock b = *GetServerSettings();
  b.HostName = "mail.example";
  b.Domain = "example";
  b.NameServer = "192.0.2.53";
  b.InstallPath = base;  // not saved; the test writes it as an installer would
  b.MailPath = base + "/m";
  b.TempPath = base + "/t";
  b.LogPath = base + "/l";
  b.ConfigPath = base + "/c";
  b.CachePath = base + "/k";
  b.HTMLPath = base + "/h";
  b.LogLevel = 5;
  b.LogViewer = "less";
  b.MaxLogTime = 14;
  b.Port = 32001;
  b.PasswordPort = 1106;
  b.WebPort = 8180;
  // Needs the NT bit, because a load adds it while IsWindowsNt is true; without it the saved and
  // the loaded Flags would differ.
  b.Flags = SysFlagWindowsNt | SysFlagOdbcLog | SysFlagIpCache;
  b.RASEntry = "provider";
  b.RASUser = "dialer";
  b.RASPassword = "ras secret";
  b.ClosingTime = 120;
  b.AdministratorName = "postmaster;root";
  b.AdministratorMailBox = "example/boss";
  b.NoResponse = "*@lists.example";
  b.ODBCUserSource = "UserDsn";
  b.ODBCUserLogin = "dbuser";
  // The quote is the character that encloses strings in a key file, so this password tests that
  // such text survives storing and reading.
  b.ODBCUserPass = "db\"pa|ss";
  b.ODBCLogSource = "LogDsn";
  b.ODBCLogTable = "EventLog";
  b.ODBCLogLogin = "logger";
  b.ODBCLogPass = "log pass";
  b.PriorityHigh = "urgent";
  b.PriorityLow = "bulk";
  b.IpCacheSize = 64;
  b.WatchInterval = 9;
  b.UseSpecialIP = "192.0.2.10";
  b.GrantedAccess = "192.0.2.*";
  b.MinDiskSpace = 77;
  b.ClientTimeout = 31;
  b.ConnectTimeout = 91;
  b.CommandTimeout = 32;
  b.DnsTimeout = 181;
  b.RemoteServer = "remote.example";
  b.RemoteLogin = "admin";
  // Contains a byte outside ASCII. The hex escape ends at the "s" because that is no hex digit; a
  // letter from a to f in its place would be taken into the escape.
  b.RemotePass = "remote \xe9secret";
  b.EncryptPasswords = 1;
  b.SystemAuthentication = 1;
  return b;
}

// A macro so that a failed comparison prints the name of its field. LocalHostName is compared as
// well, although a load does not read it from the registry, so the caller must give both blocks
// the same one.
void ExpectSameRegistryPart(const ServerSettingsBlock& a, const ServerSettingsBlock& b) {
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
  SAME(HostName); SAME(Domain); SAME(NameServer); SAME(InstallPath); SAME(MailPath);
  SAME(TempPath); SAME(LogPath); SAME(ConfigPath); SAME(CachePath); SAME(HTMLPath);
  SAME(LogLevel); SAME(LogViewer); SAME(MaxLogTime); SAME(Port); SAME(PasswordPort); SAME(WebPort); SAME(Flags);
  SAME(RASEntry); SAME(RASUser); SAME(RASPassword); SAME(ClosingTime); SAME(AdministratorName);
  SAME(AdministratorMailBox); SAME(NoResponse); SAME(ODBCUserSource); SAME(ODBCUserLogin);
  SAME(ODBCUserPass); SAME(ODBCLogSource); SAME(ODBCLogTable); SAME(ODBCLogLogin); SAME(ODBCLogPass);
  SAME(PriorityHigh); SAME(PriorityLow); SAME(IpCacheSize); SAME(WatchInterval); SAME(UseSpecialIP);
  SAME(GrantedAccess); SAME(MinDiskSpace); SAME(ClientTimeout); SAME(ConnectTimeout);
  SAME(CommandTimeout); SAME(DnsTimeout); SAME(RemoteServer); SAME(RemoteLogin); SAME(RemotePass);
  SAME(EncryptPasswords); SAME(SystemAuthentication); SAME(LocalHostName);
#undef SAME
}

TEST_F(SettingsTest, GlobalSaveLoadRoundTripAndPasswordsNeverInClear) {
  const std::string base = home_ / "inst";
  // The base folder must exist first, because the save creates just the last level of each working
  // directory below it.
  ASSERT_TRUE(platform::MakeDirs(base));
  ServerSettingsBlock saved = DistinctGlobalBlock(base);
  SetServerSettings(saved);
  ASSERT_TRUE(SaveGlobalSettings());
  // The connection values have a save of their own: it writes Port, RemoteServer, RemoteLogin and
  // RemotePass.
  ASSERT_TRUE(SaveRemoteConnectSettings());
  platform::RegWriteString(kLM, kControlParametersKey, "InstallPath", base);

  // The save created the four working directories (one level each).
  for (const char* d : {"/t", "/l", "/m", "/k"}) {
    struct stat st;
    EXPECT_EQ(::stat((base + d).c_str(), &st), 0) << d;
  }

  // Replaces the running block with an empty one, so whatever matches afterwards was read from the
  // registry. LocalHostName has to be filled in by hand, since the load leaves it alone and the
  // comparison includes it.
  ServerSettingsBlock blank;
  blank.LocalHostName = "testhost.example";
  SetServerSettings(blank);
  LoadGlobalSettings();
  ExpectSameRegistryPart(saved, *GetServerSettings());
  // Read back whole, though the folders of the home are stored relative to
  // it: a copy of the home reads them as its own.
  std::string mailPath;
  ASSERT_TRUE(platform::RegReadString(kLM, kControlParametersKey, "MailPath", kPathWidth, mailPath));
  EXPECT_EQ(mailPath, "inst/m");

  // The stored values are scrambled, and so is everything on disk.
  std::string stored;
  ASSERT_TRUE(platform::RegReadString(kLM, kControlParametersKey, "RASPassword", 128, stored));
  EXPECT_EQ(stored, ScrambleText("ras secret", false));
  std::string all;
  for (const std::string& f : platform::ListDir(platform::TavrinRegistryDir(), "*")) all += f;
  // Gathers the content of each file in the registry folder and below. It is a std::function
  // because the lambda calls itself, which it could not do through a variable declared with auto.
  std::function<void(const std::string&)> collect = [&](const std::string& dir) {
    for (const std::string& f : platform::ListDir(dir, "*")) all += tavrin_test::ReadTestFile(dir + "/" + f);
    for (const std::string& d : platform::ListDir(dir, "*", true)) collect(dir + "/" + d);
  };
  collect(platform::TavrinRegistryDir());
  ASSERT_NE(all.find("mail.example"), std::string::npos);  // we did read the key files
  // "secret" is also part of the RAS and remote passwords, so that entry covers the remote one
  // without its special byte. "pa|ss" is the part of the database password after the quote, so a
  // clear copy would be found even if the quote were stored in escaped form.
  for (const char* secret : {"ras secret", "pa|ss", "log pass", "secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(SettingsTest, RemoteConnectSaveWritesOnlyItsFourValues) {
  ServerSettingsBlock b = DistinctGlobalBlock("/x");
  SetServerSettings(b);
  SaveRemoteConnectSettings();
  std::vector<std::string> names = platform::RegEnumValues(kLM, kControlParametersKey);
  // The key did not exist before the save, so the list is exactly what the save wrote, in the
  // order it was written. The rest of the block holds distinct values too, and none of them may
  // appear.
  EXPECT_EQ(names, (std::vector<std::string>{"Port", "RemoteServer", "RemoteLogin", "RemotePass"}));
}

TEST_F(SettingsTest, ASaveFromTheLoadedBlockWritesOnlyWhatChanged) {
  // Keys that hold a few values, one of them an old access list.
  ASSERT_TRUE(platform::RegWriteValues(kLM, kControlParametersKey, {Sz("HostName", "mail.example")}));
  ASSERT_TRUE(platform::RegWriteValues(kLM, kSmtpParametersKey, {Dw("Port", 2525), Sz("GrantedAccess", "old list")}));
  ASSERT_TRUE(platform::RegWriteValues(kLM, kPop3ParametersKey, {Dw("Port", 1110)}));
  ASSERT_TRUE(platform::RegWriteValues(kLM, kImap4ParametersKey, {Dw("Port", 1143)}));
  ASSERT_TRUE(LoadGlobalSettings());
  ASSERT_TRUE(LoadSmtpSettings());
  ASSERT_TRUE(LoadPop3Settings());
  ASSERT_TRUE(LoadImap4Settings());
  // Copies, not the shared snapshots, taken right after the loads. The saves below compare the
  // running blocks with them, so they must show the state before the edits; taken after an edit,
  // they would hide it.
  const ServerSettingsBlock g = *GetServerSettings();
  const SmtpSettingsBlock smtp = *GetSmtpSettings();
  const Pop3SettingsBlock pop3 = *GetPop3Settings();
  const Imap4SettingsBlock imap4 = *GetImap4Settings();
  ASSERT_EQ(g.MinDiskSpace, 10);  // a default, not in the key

  // One edit in the control key and one in the POP3 key; the SMTP block as
  // loaded, whose old list the saver writes empty.
  ServerSettingsBlock editedG = g;
  editedG.AdministratorName = "chief";
  SetServerSettings(editedG);
  Pop3SettingsBlock editedPop3 = pop3;
  editedPop3.Flags = Pop3FlagWatchdog;
  SetPop3Settings(editedPop3);
  EXPECT_TRUE(SaveGlobalSettingsChanges(g));
  EXPECT_TRUE(SaveSmtpSettingsChanges(smtp));
  EXPECT_TRUE(SavePop3SettingsChanges(pop3));
  EXPECT_TRUE(SaveImap4SettingsChanges(imap4));

  using Names = std::vector<std::string>;
  // HostName was in the key already and AdministratorName is the one change. The defaults the load
  // filled in, such as MinDiskSpace 10, equal the loaded copy and stay out of the key, so they can
  // still follow a later default.
  EXPECT_EQ(platform::RegEnumValues(kLM, kControlParametersKey), (Names{"HostName", "AdministratorName"}));
  EXPECT_EQ(platform::RegEnumValues(kLM, kSmtpParametersKey), (Names{"Port", "GrantedAccess"}));
  // Starts as "x" so that the empty result must come from the registry and not from a variable
  // that was empty all along.
  std::string list = "x";
  EXPECT_TRUE(platform::RegReadString(kLM, kSmtpParametersKey, "GrantedAccess", 100, list));
  EXPECT_EQ(list, "");
  EXPECT_EQ(platform::RegEnumValues(kLM, kPop3ParametersKey), (Names{"Port", "Flags"}));
  EXPECT_EQ(platform::RegEnumValues(kLM, kImap4ParametersKey), (Names{"Port"}));

  // Without the loaded block, a save writes the whole block as before.
  EXPECT_TRUE(SaveImap4Settings());
  // The key held Port alone before, so more than four values mean that defaults were written as
  // well.
  EXPECT_GT(platform::RegEnumValues(kLM, kImap4ParametersKey).size(), 4u);
}

TEST_F(SettingsTest, SmtpDefaultsAndBounds) {
  struct Row {
    const char* what;
    bool key;
    std::vector<RegValue> values;
    std::function<std::string(const SmtpSettingsBlock&)> field;
    std::string expected;
  };
  // Both timers in one text, return before warn, because a warn time that is not earlier than the
  // return time gets replaced.
  auto timers = [](const SmtpSettingsBlock& b) { return Str(b.ReturnTimer) + "/" + Str(b.WarnTimer); };
  auto threads = [](const SmtpSettingsBlock& b) { return Str(b.MaxThreads); };
  // With no key WarnTimer is 0 and Flags is 1; with an empty key they are 172800 and 0. A
  // WarnTimer of 300000 lies after the return at 259200 and is replaced by 172800, while 99
  // against 100 is still early enough and stays. MaxThreads is taken from 1 to 999, and both 0 and
  // 1000 end as 30.
  const Row rows[] = {
      {"no key", false, {}, [](auto& b) {
         return Str(b.ReturnTimer) + "/" + Str(b.WarnTimer) + " " + Str(b.Flags) + " " + Str(b.Port) + " " +
                Str(b.PortEx) + " " + Str(b.DnsPort) + " " + Str(b.MaxThreads) + " " + Str(b.ESMTPMaxMsgSize);
       }, "259200/0 1 25 25 53 30 2000000"},
      {"warn after return", true, {Dw("ReturnTimer", 259200), Dw("WarnTimer", 300000)}, timers, "259200/172800"},
      {"both missing", true, {}, timers, "259200/172800"},
      {"warn before return kept", true, {Dw("ReturnTimer", 100), Dw("WarnTimer", 99)}, timers, "100/99"},
      {"flags missing with key", true, {}, [](auto& b) { return Str(b.Flags); }, "0"},
      {"MaxThreads 0", true, {Dw("MaxThreads", 0)}, threads, "30"},
      {"MaxThreads 1000", true, {Dw("MaxThreads", 1000)}, threads, "30"},
      {"MaxThreads 999", true, {Dw("MaxThreads", 999)}, threads, "999"},
      {"MaxThreads 1", true, {Dw("MaxThreads", 1)}, threads, "1"},
      {"ESMTPMaxMsgSize 0", true, {Dw("ESMTPMaxMsgSize", 0)}, [](auto& b) { return Str(b.ESMTPMaxMsgSize); },
       "2000000"},
      {"schedule 512 missing", true, {Sz("SMTPSchedule", std::string(512, 's'))},
       [](auto& b) { return b.SMTPSchedule; }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    platform::RegDeleteKey(kLM, kSmtpParametersKey);
    // Rows with key set to false leave the key deleted, which is how the "no key" presets are
    // reached.
    if (row.key) {
      ASSERT_TRUE(platform::RegCreateKey(kLM, kSmtpParametersKey));
    }
    if (!row.values.empty()) {
      ASSERT_TRUE(platform::RegWriteValues(kLM, kSmtpParametersKey, row.values));
    }
    LoadSmtpSettings();
    EXPECT_EQ(row.field(*GetSmtpSettings()), row.expected);
  }
}

// Every program loads the SMTP block; a queue pass's marker must survive
// them all (only the SMTP service's start deletes a stale one).
TEST_F(SettingsTest, SmtpLoadLeavesTheUpdatingMarker) {
  platform::RegWriteDword(kLM, kSmtpParametersKey, "Updating", 1);
  LoadSmtpSettings();
  LoadSmtpSettings();
  // A deleted value would give RegType::None, so this checks in one step that the marker is still
  // there and still a number.
  EXPECT_EQ(platform::RegValueType(kLM, kSmtpParametersKey, "Updating"), RegType::Dword);
}

// A save that cannot write its key says so (it once reported success).
TEST_F(SettingsTest, SavesReportAKeyTheyCouldNotWrite) {
  struct Case {
    const char* name;
    // Plain function pointers that take no argument and return bool. A save that gains a
    // parameter, even one with a default, no longer fits this table.
    bool (*save)();
  } cases[] = {{"global", SaveGlobalSettings},
               {"remote connect", SaveRemoteConnectSettings},
               {"smtp", SaveSmtpSettings},
               {"pop3", SavePop3Settings},
               {"imap4", SaveImap4Settings}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The save must work first; otherwise the failure below could come from the setup and not from
    // the injected fault.
    EXPECT_TRUE(c.save());
    // Makes a rename under the registry folder fail with ENOSPC, the error of a full disk. The
    // save has to pass that failure on to its caller.
    platform::SetFileFaultForTest(platform::FileFault::Rename, ENOSPC, 0, "registry");
    EXPECT_FALSE(c.save());
    // Cleared inside the loop, or the next case would already fail at its first save. The checks
    // above are EXPECT, which do not leave the test, so this line is reached in any case.
    platform::ClearFileFaultForTest();
  }
}

TEST_F(SettingsTest, ServiceBlocksRoundTripWithAccessListsEmptied) {
  SmtpSettingsBlock smtp;
  smtp.ExchangeHost = "relay.example";
  smtp.SMTPSchedule = "1;2";
  smtp.SMTPScheduleHigh = "3";
  smtp.SMTPScheduleLow = "4";
  smtp.ReturnTimer = 1000;
  // Has to stay below ReturnTimer, here 500 against 1000, because the load would replace a later
  // warn time and the round trip would not match.
  smtp.WarnTimer = 500;
  smtp.Port = 2525;
  smtp.PortEx = 2526;
  smtp.DnsPort = 5353;
  smtp.Flags = SmtpFlagEsmtp | SmtpFlagMaxSize;
  smtp.ForwardUnknown = "catch@example";
  smtp.ESMTPMaxMsgSize = 123456;
  smtp.MaxExtRecipients = 10;
  smtp.InfoExtRecipients = 5;
  smtp.MaxThreads = 12;
  smtp.ForwardType = 2;
  smtp.GrantedAccess = "old list";
  SetSmtpSettings(smtp);
  SaveSmtpSettings();

  // Filled by position: port, second port, flags and access list come first, as the checks at the
  // end confirm. A field inserted among them would shift these values.
  Pop3SettingsBlock pop3{1110, 1995, Pop3FlagWatchdog, "old", 0};
  SetPop3Settings(pop3);
  SavePop3Settings();
  Imap4SettingsBlock imap4{1143, 1993, Imap4FlagDenyList, "old", 0};
  // Above the lower limit of 30, so the load keeps it as it is.
  imap4.IdleTimeout = 45;
  imap4.LiteralTimeout = 90;
  SetImap4Settings(imap4);
  SaveImap4Settings();

  // Puts default blocks in place before loading, so the values checked below must have come from
  // the registry.
  SetSmtpSettings(SmtpSettingsBlock());
  SetPop3Settings(Pop3SettingsBlock());
  SetImap4Settings(Imap4SettingsBlock());
  LoadSmtpSettings();
  LoadPop3Settings();
  LoadImap4Settings();

  auto s = GetSmtpSettings();
  EXPECT_EQ(s->ExchangeHost, smtp.ExchangeHost);
  EXPECT_EQ(s->SMTPSchedule, smtp.SMTPSchedule);
  EXPECT_EQ(s->SMTPScheduleHigh, smtp.SMTPScheduleHigh);
  EXPECT_EQ(s->SMTPScheduleLow, smtp.SMTPScheduleLow);
  EXPECT_EQ(s->ReturnTimer, smtp.ReturnTimer);
  EXPECT_EQ(s->WarnTimer, smtp.WarnTimer);
  EXPECT_EQ(s->Port, smtp.Port);
  EXPECT_EQ(s->PortEx, smtp.PortEx);
  EXPECT_EQ(s->DnsPort, smtp.DnsPort);
  EXPECT_EQ(s->Flags, smtp.Flags);
  EXPECT_EQ(s->ForwardUnknown, smtp.ForwardUnknown);
  EXPECT_EQ(s->ESMTPMaxMsgSize, smtp.ESMTPMaxMsgSize);
  EXPECT_EQ(s->MaxExtRecipients, smtp.MaxExtRecipients);
  EXPECT_EQ(s->InfoExtRecipients, smtp.InfoExtRecipients);
  EXPECT_EQ(s->MaxThreads, smtp.MaxThreads);
  EXPECT_EQ(s->ForwardType, smtp.ForwardType);
  // The block held "old list" when it was saved. The saver writes the access list empty, and the
  // same goes for the other two services below.
  EXPECT_EQ(s->GrantedAccess, "");

  auto p = GetPop3Settings();
  EXPECT_EQ(p->Port, 1110);
  EXPECT_EQ(p->PortEx, 1995);
  EXPECT_EQ(p->Flags, Pop3FlagWatchdog);
  EXPECT_EQ(p->GrantedAccess, "");
  auto i = GetImap4Settings();
  EXPECT_EQ(i->Port, 1143);
  EXPECT_EQ(i->PortEx, 1993);
  EXPECT_EQ(i->Flags, Imap4FlagDenyList);
  EXPECT_EQ(i->GrantedAccess, "");
  EXPECT_EQ(i->IdleTimeout, 45);
  EXPECT_EQ(i->LiteralTimeout, 90);
}

TEST_F(SettingsTest, MailboxServiceDefaults) {
  LoadPop3Settings();
  LoadImap4Settings();
  EXPECT_EQ(GetPop3Settings()->Port, 110);
  // The second port has the same default as the first one, here and for IMAP.
  EXPECT_EQ(GetPop3Settings()->PortEx, 110);
  EXPECT_EQ(GetImap4Settings()->Port, 143);
  EXPECT_EQ(GetImap4Settings()->PortEx, 143);
  platform::RegWriteString(kLM, kPop3ParametersKey, "Port", "995");  // wrong type
  LoadPop3Settings();
  EXPECT_EQ(GetPop3Settings()->Port, 110);
  // IMAP's idle limit is never below the 30 minutes the protocol asks for.
  EXPECT_EQ(GetImap4Settings()->IdleTimeout, 30);
  platform::RegWriteDword(kLM, kImap4ParametersKey, "IdleTimeout", 5);
  LoadImap4Settings();
  EXPECT_EQ(GetImap4Settings()->IdleTimeout, 30);
}

TEST_F(SettingsTest, DesktopBuildsKeepStartUpEntries) {
  // Selects the desktop way of starting services: a save writes auto-start entries under the
  // run-services key. TearDown sets the flag back.
  IsWindowsNt = false;
  ServerSettingsBlock b = *GetServerSettings();
  b.ControlAutoStart = 1;
  SetServerSettings(b);
  SaveGlobalSettings();
  std::string cmd;
  ASSERT_TRUE(platform::RegReadString(kLM, kRunServicesKey, "TavrinControl", 260, cmd));
  EXPECT_EQ(cmd, platform::JoinPath(platform::TavrinBin(), "tvctrl95"));

  // Changed in the running block but not saved, so the 1 seen after the load can only come from
  // the start-up entry still in the registry.
  b.ControlAutoStart = 0;
  SetServerSettings(b);
  LoadGlobalSettings();
  EXPECT_EQ(GetServerSettings()->ControlAutoStart, 1);
  // The load adds the NT bit just while IsWindowsNt is true; here it has to stay clear.
  EXPECT_EQ(GetServerSettings()->Flags & SysFlagWindowsNt, 0);

  SmtpSettingsBlock smtp;
  smtp.SmtpAutoStart = 1;
  SetSmtpSettings(smtp);
  SaveSmtpSettings();
  // Saving with the switch off must remove the entry the save before it made. RegType::None is the
  // answer for a value that does not exist.
  smtp.SmtpAutoStart = 0;
  SetSmtpSettings(smtp);
  SaveSmtpSettings();
  EXPECT_EQ(platform::RegValueType(kLM, kRunServicesKey, "TavrinSmtp"), RegType::None);
}

// Versions come from the markers of the service programs; a missing
// program leaves its version empty.
TEST_F(SettingsTest, VersionsOfInstalledServicePrograms) {
  const std::string bin = home_ / "bin";
  // The explicit length of 38 keeps the zero byte and the "tail" behind it, which a plain C string
  // would lose; the version has to end at that zero. The literal is split after \x7f because the E
  // of ELF is a hex digit and would be read as part of the escape. Changing the text means
  // counting again, and the same holds for the 27 below.
  tavrin_test::WriteTestFile(bin + "/tvrsmtp", std::string("\x7f" "ELF...TAVRIN-FILEVERSION:3.10.18\0tail", 38));
  tavrin_test::WriteTestFile(bin + "/tvrctrl", std::string("TAVRIN-FILEVERSION:3.10.02\0", 27));
  const char* old = getenv("TAVRIN_BIN");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  std::string saved = old ? old : "";
  setenv("TAVRIN_BIN", bin.c_str(), 1);
  platform::RegCreateKey(kLM, kControlParametersKey);
  LoadGlobalSettings();
  // Restored before the checks and told apart by whether the variable was set at all: one that was
  // unset is removed again and not left behind as an empty string.
  if (old) {
    setenv("TAVRIN_BIN", saved.c_str(), 1);
  } else {
    unsetenv("TAVRIN_BIN");
  }
  auto s = GetServerSettings();
  EXPECT_EQ(s->SmtpVersion, "3.10.18");
  EXPECT_EQ(s->ControlVersion, "3.10.02");
  EXPECT_EQ(s->Pop3Version, "");
  EXPECT_EQ(s->Imap4Version, "");
}

// Readers hold whole snapshots: while one thread keeps swapping blocks in,
// every block a reader takes is internally consistent.
TEST_F(SettingsTest, ReaderNeverSeesAHalfWrittenBlock) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // Set before the readers start, because the block from SetUp has an empty HostName, which would
  // count as inconsistent without any race.
  ServerSettingsBlock first;
  first.HostName = "0";
  SetServerSettings(first);
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        // Taken once per round, and all fields are read through it. Calling the getter for each
        // field could return different blocks and report a mix that no single snapshot holds.
        auto s = GetServerSettings();
        if (s->HostName != std::to_string(s->Port) || s->MailPath.size() != static_cast<size_t>(s->Port % 300))
          ++bad;
      }
    });
  for (int i = 0; i < 5000; ++i) {
    ServerSettingsBlock b;
    b.Port = i;
    b.HostName = std::to_string(i);
    b.MailPath.assign(static_cast<size_t>(i % 300), 'p');
    SetServerSettings(b);
  }
  // Has to come before the joins: the readers loop until they see it, so joining first would wait
  // forever.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
