// Dial-up connections on Linux. The phone book is the directory of pppd peer
// files (one file per entry, the file name is the entry name); dialling,
// hanging up and asking whether an entry's link is up run commands of the
// configuration below, each with an argument vector (fork/exec, never a
// shell), so neither an entry name nor a user name can change what runs.
//
// Configuration, read on each call unless a test installed its own with
// SetRasConfig:
//   TAVRIN_RAS_PEERS    phone-book directory          (default /etc/ppp/peers)
//   TAVRIN_RAS_DIAL     dial command words            (default "pon")
//   TAVRIN_RAS_HANGUP   hang-up command words         (default "poff")
//   TAVRIN_RAS_STATUS   status command words          (default: none, see below)
// Command words are split at blanks; the entry name is appended as the last
// argument. The dial command gets the user name in the environment variable
// TAVRIN_RAS_USER and the password in TAVRIN_RAS_PASSWORD: an environment is
// readable by the same user only, an argument vector by everybody (pppd's
// own "pon" takes the secret from its secrets files and ignores both).
// The status command exits 0 while the entry's link is up; the first word it
// prints on standard output names the link's interface. Without a status
// command the link is up when pppd's pid file of the link
// (/var/run/ppp-<entry>.pid, "linkname <entry>" in the peer file) names a
// living process and the interface named in it (its second line) is up.
//
// Every call may be made from any thread; nothing here keeps state between
// calls apart from a configuration that a test installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct RasConfig {
  std::string peersDir;
  std::vector<std::string> dialCommand;
  std::vector<std::string> hangUpCommand;
  std::vector<std::string> statusCommand;  // empty: pppd pid file and interface state
  std::string pidDir = "/var/run";         // where pppd writes ppp-<entry>.pid
  int dialWaitMs = 60000;      // how long a dial waits for the link to come up
  int commandTimeoutMs = 30000;  // any command running longer is killed
};

// The configuration in force (a test's, else the environment's).
RasConfig GetRasConfig();
void SetRasConfig(const RasConfig& config);
void ClearRasConfig();

// What "loading the dial-up library" means here: 0 when the dial command can
// be run; RasLoadNoLibrary when the dial command is missing or not
// executable; RasLoadNoFunction when the hang-up command is missing.
inline constexpr int RasLoadOk = 0;
inline constexpr int RasLoadNoLibrary = 1;
inline constexpr int RasLoadNoFunction = 2;
int RasLoad();

// The phone-book entries (peer file names), sorted; hidden files and names
// that could not be passed safely as an argument are left out.
std::vector<std::string> RasListEntries();

// The device type every link here reports: all of them are pppd links.
inline constexpr const char* kRasDeviceTypePpp = "PPP";

// One active connection. `handle` is never 0 while the link is up.
struct RasConnection {
  int64_t handle = 0;
  std::string entry;       // the phone-book spelling
  std::string deviceType;  // kRasDeviceTypePpp
  std::string deviceName;  // the link's network interface ("ppp0"); empty when unknown
};

// The phone-book entry named `entry` without regard to case, in its stored
// spelling; false when the phone book has no such entry.
bool RasFindEntry(const std::string& entry, std::string& stored);

// The link of `entry` (without regard to case) when it is up; false when it
// is down or the entry is unknown.
bool RasFindConnection(const std::string& entry, RasConnection& out);

// All entries whose link is up.
std::vector<RasConnection> RasEnumConnections();

// Error codes of RasDial / RasHangUp (0 = success); RasErrorString gives the
// text callers put into logs and error buffers.
inline constexpr int RasErrorUnknownEntry = 623;
inline constexpr int RasErrorCommandStart = 700;
inline constexpr int RasErrorCommandTimeout = 701;
inline constexpr int RasErrorLinkNotUp = 702;
inline constexpr int RasErrorExitBase = 1000;  // + exit status of the command

// Connection states as the dial-up status reports them (the numbers callers
// know from the dial-up interface: connected, disconnected).
inline constexpr int RasStateConnected = 0x2000;
inline constexpr int RasStateDisconnected = 0x2001;

struct RasConnStatus {
  int state = 0;
  int error = 0;  // 0, or a code for RasErrorString
  std::string deviceType;
  std::string deviceName;
};

// The state of a connection's link now: connected while it is up, else
// disconnected. Returns 0, or RasErrorUnknownEntry when the entry has left
// the phone book.
int RasGetConnectStatus(const RasConnection& conn, RasConnStatus& out);

// Dials `entry` and waits until the link is up (dialWaitMs). Returns 0 and
// the connection, or an error code; after a failure nothing of the attempt
// is left to hang up except what the caller's RasHangUp call clears.
int RasDial(const std::string& entry, const std::string& user, const std::string& password,
            RasConnection& out);

// Runs the hang-up command for the connection's entry; 0 or an error code.
// Returns at once: use RasFindConnection to see the link go.
int RasHangUp(const RasConnection& conn);

std::string RasErrorString(int code);

}  // namespace platform
