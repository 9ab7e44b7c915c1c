// The Connection page's model: the idle time in its units, the ports (what
// an empty field stores, what a typed one must be, what an untouched one
// keeps), the thread count, and the dial-up login with its hidden password.
#include "applet/network_models.h"

#include <gtest/gtest.h>

namespace applet {
namespace {

AppletSettings Stored() {
  AppletSettings s;
  s.smtp.Port = 25;
  s.smtp.PortEx = 2525;
  s.pop3.Port = 110;
  s.pop3.PortEx = 110;
  s.imap4.Port = 143;
  s.imap4.PortEx = 143;
  s.g.PasswordPort = 106;
  s.g.Port = 0;  // a test home's "any free port"
  s.smtp.DnsPort = 53;
  s.smtp.MaxThreads = 4;
  s.g.ClosingTime = 120;
  s.g.RASEntry = "isp";
  s.g.RASUser = "dial";
  s.g.RASPassword = "8-chars!";
  s.RasEntryList = "isp;office;";
  return s;
}

int PortIndex(int id) {
  for (int i = 0; i < kPortFields; ++i)
    if (kNetworkPorts[static_cast<size_t>(i)].id == id) return i;
  ADD_FAILURE() << id;
  return 0;
}

TEST(NetworkModel, IdleTimeShowsInTheLargestWholeUnitAndSavesBack) {
  struct Row {
    int32_t seconds;
    int32_t value;
    int unit;
  };
  for (const Row& r : std::vector<Row>{{90, 90, IdleSeconds},
                                       {60, 60, IdleSeconds},
                                       {0, 0, IdleSeconds},
                                       {120, 2, IdleMinutes},
                                       {3600, 60, IdleMinutes},
                                       {5400, 90, IdleMinutes},
                                       {7200, 2, IdleHours},
                                       {216000, 60, IdleHours}}) {
    SCOPED_TRACE(r.seconds);
    int32_t value;
    int unit;
    IdleTimeShown(r.seconds, value, unit);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(unit, r.unit);
    AppletSettings s = Stored();
    s.g.ClosingTime = r.seconds;
    NetworkModel m = NetworkFromSettings(s);
    s.g.ClosingTime = -1;
    ASSERT_EQ(NetworkToSettings(m, s), "");
    EXPECT_EQ(s.g.ClosingTime, r.seconds);
  }
  // Typed: 2 with Hours, 90 with Seconds; a count of hours beyond what the
  // setting holds, or no count at all, is refused by the setting's rule.
  const std::string idleRule = "The field 'Disconnect after max. idle time' is refused: ";
  for (auto [text, unit, seconds, refusal] : std::vector<std::tuple<const char*, int, int32_t, std::string>>{
           {"2", IdleHours, 7200, ""},
           {"90", IdleSeconds, 90, ""},
           {"", IdleMinutes, 0, ""},
           {"999999", IdleHours, 0, idleRule + "a time in seconds is a whole number from 0 to 2147483647 !"},
           {"-2", IdleMinutes, 0, idleRule + "a count is a whole number from 0 to 2147483647 !"},
           {"2h", IdleHours, 0, idleRule + "a count is a whole number from 0 to 2147483647 !"}}) {
    AppletSettings s = Stored();
    NetworkModel m = NetworkFromSettings(s);
    m.idleTime = text;
    m.idleUnit = unit;
    ASSERT_EQ(NetworkToSettings(m, s), refusal);
    EXPECT_EQ(s.g.ClosingTime, refusal.empty() ? seconds : 120) << text;
  }
}

// Typed ports are judged by the rules of their settings: a port the
// service listens on may be 0 (a free port the system picks), a port it
// connects to may not.
TEST(NetworkModel, PortsTypedMustBePortsUntouchedOnesStay) {
  struct Row {
    const char* name;
    int id;
    std::string text;
    int32_t stored;   // the setting after the save (when accepted)
    std::string refusal;
  };
  const std::string connect = "a port is a whole number from 1 to 65535 !";
  const std::string listen = "a port to listen on is a whole number from 0 to 65535 (0: a free port the system picks) !";
  for (const Row& r : std::vector<Row>{
           {"typed", 511, "587", 587, ""},
           {"blanks around", 502, " 995 ", 995, ""},
           {"highest", 505, "65535", 65535, ""},
           {"lowest", 515, "1", 1, ""},
           {"leading zeros", 502, "000000110", 110, ""},
           {"empty SMTP", 501, "", 25, ""},
           {"empty POP3 external", 512, "", 110, ""},
           {"empty password port", 503, "", 106, ""},
           {"empty configuration", 504, "", 32000, ""},
           {"empty DNS", 510, "", 53, ""},
           {"untouched 0 stays", 504, "0", 0, ""},
           {"0 typed to listen on", 501, "0", 0, ""},
           {"0 typed to connect to", 511, "0", 0, "The field 'SMTP External' is refused: " + connect},
           {"too high", 511, "70000", 0, "The field 'SMTP External' is refused: " + connect},
           {"not a number", 510, "dns", 0, "The field 'DNS' is refused: " + connect},
           {"trailing letters", 503, "106x", 0, "The field 'Password' is refused: " + listen},
           {"negative", 515, "-143", 0, "The field 'IMAP4 External' is refused: " + connect},
       }) {
    SCOPED_TRACE(r.name);
    AppletSettings s = Stored();
    NetworkModel m = NetworkFromSettings(s);
    m.ports[static_cast<size_t>(PortIndex(r.id))] = r.text;
    m.ports[static_cast<size_t>(PortIndex(502))] = r.id == 502 ? r.text : "1110";  // another edit on the way
    m.rasUser = "changed";
    const AppletSettings before = s;
    EXPECT_EQ(NetworkToSettings(m, s), r.refusal);
    if (!r.refusal.empty()) {
      // Nothing moved: no port, no other field.
      EXPECT_EQ(s.pop3.Port, before.pop3.Port);
      EXPECT_EQ(s.g.RASUser, "dial");
      continue;
    }
    NetworkModel back = NetworkFromSettings(s);
    EXPECT_EQ(back.ports[static_cast<size_t>(PortIndex(r.id))], std::to_string(r.stored));
  }
}

TEST(NetworkModel, ThreadCountOutsideOneTo999IsRefused) {
  const std::string refused =
      "The field 'Max. number of threads' is refused: a thread count is a whole number from 1 to 999 !";
  for (auto [text, stored, refusal] : std::vector<std::tuple<const char*, int32_t, std::string>>{
           {"12", 12, ""}, {"999", 999, ""}, {"", 4, ""}, {"0", 4, refused}, {"1000", 4, refused}, {"many", 4, refused}}) {
    AppletSettings s = Stored();
    NetworkModel m = NetworkFromSettings(s);
    m.maxThreads = text;
    EXPECT_EQ(NetworkToSettings(m, s), refusal) << text;
    EXPECT_EQ(s.smtp.MaxThreads, stored) << text;
  }
}

TEST(NetworkModel, DialUpLoginAndItsHiddenPassword) {
  AppletSettings s = Stored();
  NetworkModel m = NetworkFromSettings(s);
  EXPECT_EQ(m.rasPassword, "########");
  EXPECT_EQ(m.rasEntries, (std::vector<std::string>{"isp", "office"}));
  EXPECT_EQ(m.rasEntry, "isp");
  EXPECT_TRUE(m.dialUpChoice);
  EXPECT_FALSE(m.dialUp);
  EXPECT_FALSE(m.dialUpFields);
  EXPECT_FALSE(m.idleFields);

  // Untouched, the placeholder is never stored.
  m.dialUp = true;
  ASSERT_EQ(NetworkToSettings(m, s), "");
  EXPECT_EQ(s.g.RASPassword, "8-chars!");
  EXPECT_TRUE(s.g.Flags & SysFlagDialUp);
  m.rasPassword = "new";
  m.passwordChanged = true;
  m.rasEntry = "office";
  ASSERT_EQ(NetworkToSettings(m, s), "");
  EXPECT_EQ(s.g.RASPassword, "new");
  EXPECT_EQ(s.g.RASEntry, "office");

  // With the bits set, the dial-up and idle fields are offered.
  s.g.Flags = SysFlagDialUp;
  m = NetworkFromSettings(s);
  EXPECT_TRUE(m.dialUpFields && m.idleFields);
  s.g.Flags = SysFlagHangUpIdle;
  m = NetworkFromSettings(s);
  EXPECT_FALSE(m.dialUpFields);
  EXPECT_TRUE(m.idleFields);

  // A machine without entries offers no dial-up; an entry the machine does
  // not list is still offered, so a save does not replace it unasked.
  s.RasEntryList = "";
  m = NetworkFromSettings(s);
  EXPECT_FALSE(m.dialUpChoice);
  EXPECT_EQ(m.rasEntries, std::vector<std::string>{"office"});
  EXPECT_EQ(m.rasEntry, "office");
  s.g.RASEntry = "";
  s.RasEntryList = "a;b";
  EXPECT_EQ(NetworkFromSettings(s).rasEntry, "a");
}

}  // namespace
}  // namespace applet
