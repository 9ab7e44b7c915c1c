// For the tests of the conversion: the previous installation's tables
// written by testdata/old_tables.py from JSON, and the settings of a
// converted home.
//
// Header-only, for test programs only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/settings.h"
#include "platform/registry.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_home.h"

namespace convert_test {

// The previous installation: tables from JSON through the fixture script.
inline void WriteOldTables(const std::string& dir, const std::string& json) {
  // The JSON file goes into this folder, so the folder has to exist first; one left by an earlier
  // call is no error.
  std::filesystem::create_directories(dir);
  const std::string spec = dir + "/tables.json";
  tavrin_test::WriteTestFile(spec, json);
  const std::string command = "/usr/bin/python3 " + tavrin_test::SourcePath("maintenance/convert/testdata/old_tables.py") +
                              " " + dir + " " + spec;
  // On a failed script this leaves only WriteOldTables: the caller runs on unless it checks for
  // fatal failures itself. The JSON file then stays in the folder, since the removal below is not
  // reached.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(spec);
}

// Usable records stand beside ones the conversion does not count: the user with an empty alias,
// and the list and the command with an empty domain. Hence the command-line test expects Users: 2,
// Lists: 1 and Executables: 1, and a record added or dropped here changes those numbers.
inline const char kTables[] = R"({
  "user": [
    {"alias": "carol", "domain": "c.test", "password": "Carol-pw", "name": "Carol", "mailbox": "c.test/carol",
     "flags": 16, "responder": "away"},
    {"alias": "", "domain": "a.test", "password": "x"},
    {"alias": "amy", "domain": "A.TEST", "password": "amy-pw", "name": "Amy", "mailbox": "a.test/amy"}
  ],
  "lists": [
    {"alias": "crew", "domain": "d.test", "name": "The crew", "memberfile": "lists/Crew.mls", "flags": 128,
     "owneralias": "amy", "ownerdomain": "a.test"},
    {"alias": "nodomain", "domain": ""}
  ],
  "responder": [{"name": "away", "textfile": "away.txt", "flags": 1, "mask": "*@lists.test"}],
  "commands": [
    {"alias": "run", "domain": "a.test", "name": "Runner", "application": "/old/bin/run", "arguments": "%%From:%%",
     "flags": 1},
    {"alias": "nowhere", "domain": ""}
  ],
  "accounts": [
    {"name": "both", "host": "pop.test", "login": "u1;dialuser", "password": "p1;dialpw", "interval": 900,
     "flags": 8, "rasprofile": "isp"},
    {"name": "manual", "host": "pop.test", "login": "u2", "password": "p2", "interval": 600, "flags": 16},
    {"name": "startup", "host": "pop.test", "login": "u3", "interval": 60, "flags": 24}
  ],
  "routes": [
    {"key": "1", "recipients": "x@y.test;;z@y.test", "type": 4, "target": "relay.test"},
    {"key": "2", "recipients": "", "type": 2, "target": ""},
    {"key": "3", "recipients": "a@b.test", "type": 0, "target": "alpha.test"}
  ]
})";

// The control and SMTP keys of the home the tables are converted in.
inline void WriteSettings(bool encryptPasswords) {
  const auto lm = platform::Hive::LocalMachine;
  // Two domains in one value, separated by a semicolon. Together with c.test and d.test from
  // kTables they match the four local domains the command-line test expects.
  platform::RegWriteString(lm, kControlParametersKey, "Domain", "a.test;b.test");
  platform::RegWriteString(lm, kControlParametersKey, "AdministratorName", "boss");
  platform::RegWriteDword(lm, kControlParametersKey, "Flags", 0x1000);
  platform::RegWriteDword(lm, kControlParametersKey, "EncryptPasswords", encryptPasswords ? 1 : 0);
  // Writing these values also makes the SMTP key exist, which the conversion needs: with the key
  // deleted it ends as not installed.
  platform::RegWriteDword(lm, kSmtpParametersKey, "Flags", 0x4);
  platform::RegWriteDword(lm, kSmtpParametersKey, "SMTPTimer", 600);
  platform::RegWriteString(lm, kSmtpParametersKey, "ForwardUnknown", "postmaster@a.test");
}

}  // namespace convert_test
