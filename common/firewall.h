// Access rules shared by every server: "firewall.dat" in ConfigPath, ordered
// fixed-size 168-byte records (no header) that admit or refuse clients by
// address and mask, optionally by sender or login address or domain, per
// service. Listeners check each new connection; the SMTP, POP3, IMAP4 and
// control services check a sender or login again.
//
// File format (little-endian, records back to back in rule order):
//   0 index int32 | 4 flags int32 | 8 ip char[16] | 24 mask char[16] |
//   40 address char[128]
// Texts are NUL-terminated inside their field; bytes after the NUL carry no
// meaning. Records are encoded field by field, never copied from memory.
//
// Writers replace the whole file (new file + rename) under a lock, so a
// check sees the old or the new rule set, never half of one, and two
// writers never lose each other's change.
//
// All calls may be made from any thread of any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t FwSmtp = 0x1;
inline constexpr int32_t FwPop3 = 0x2;
inline constexpr int32_t FwImap4 = 0x4;
inline constexpr int32_t FwConfig = 0x8;
inline constexpr int32_t FwDeny = 0x10;     // the rule refuses (else it grants)
inline constexpr int32_t FwDomain = 0x20;   // `address` is a sender domain
inline constexpr int32_t FwAddress = 0x40;  // `address` is a whole sender/login address

inline constexpr size_t kFirewallIpWidth = 16;
inline constexpr size_t kFirewallMaskWidth = 16;
inline constexpr size_t kFirewallAddressWidth = 128;
inline constexpr size_t kFirewallRecordSize = 168;

struct FIREWALLSTRUCT {
  int32_t index = 0;        // the number the tools show; not used by the check
  int32_t flags = 0;        // Fw* bits
  std::string ip;           // dotted; "0.0.0.0" = any client (at most 15 chars kept)
  std::string mask;         // dotted (at most 15 chars kept)
  std::string address;      // sender/login address or domain (at most 127 chars kept)
};

// One record as its 168 bytes (texts cut to their field width - 1).
std::string EncodeFirewallRecord(const FIREWALLSTRUCT& rule);
// Decodes 168 bytes at `data`.
FIREWALLSTRUCT DecodeFirewallRecord(const unsigned char* data);

// Full path of firewall.dat (ConfigPath of the global settings).
std::string FirewallFilePath();

// Reads every whole record of firewall.dat. Returns 1 when the file was
// read (a short final record is ignored), 0 when there is no file (no rules),
// -1 when the file exists but cannot be read; `err` then says why.
int ReadFirewallRules(std::vector<FIREWALLSTRUCT>& rules, std::string* err = nullptr);

// Replaces firewall.dat with `rules` (atomically, under the writers' lock).
// False with `err` on failure; the old file is then unchanged.
bool WriteFirewallRules(const std::vector<FIREWALLSTRUCT>& rules, std::string* err = nullptr);

// Appends one rule (read-modify-replace under the writers' lock). A
// firewall.dat that exists but cannot be read is left alone (false).
bool AppendFirewallRule(const FIREWALLSTRUCT& rule, std::string* err = nullptr);
// Appends several rules in one replacement: all of them or none.
bool AppendFirewallRules(const std::vector<FIREWALLSTRUCT>& added, std::string* err = nullptr);

// The rule walk over a given rule set (no file access); see CheckFirewall.
int CheckFirewallRules(const std::vector<FIREWALLSTRUCT>& rules, const char* client,
                       int32_t service, std::string* matched, const char* sender);

// 1 = the client (dotted IPv4 text) may use `service` (one of FwSmtp ..
// FwConfig), 0 = refused. `sender` is the sender or login address, or null
// at connection time. `matched` (may be null) receives "*@<domain>" or the
// address of the last sender rule that was compared, else "".
//
// No client address, or no firewall.dat: allowed. A firewall.dat that
// exists but cannot be read refuses the client and writes the reason to the
// event log of the service at level 1 (once in a while, with the count of
// such refusals; platform/shortage.h tells when the reason is a process
// out of descriptors): allowing everyone because a rule
// file went unreadable would open the server to exactly the clients the
// rules were written to keep out.
int CheckFirewall(const char* client, int32_t service, std::string* matched, const char* sender);
