// Dial-up sharing: several activities in several processes (the SMTP queue
// pass and route queues, the SMTP housekeeping that keeps the line up, the
// POP3 and IMAP4 collectors) share one dial-up connection. The first user
// dials, later users join, and the line is hung up when the last user lets
// go. Dialling itself goes through platform/ras.h.
//
// The bookkeeping is the INI file "m$con.sem" in platform::TavrinEtcDir():
// one section per phone-book entry, one key per user (its owner tag), whose
// value is the user's state: "[OPENING]" (dialling), "[OPENED]" (dialled and
// holds the line), "[CLOSED]" (dialled, released, others still on the line),
// another owner's tag (joined that owner's connection) or "[UNKNOWN]"
// (joined a connection nobody here dialled). No key: not holding the line.
// Every change to the file is one read-modify-write under an exclusive
// flock of a lock file beside it, written to a new file and renamed, so two
// processes never lose each other's keys and a reader never sees half a file.
//
// Calls may block: an open waits for another user's dialling (up to the
// opening limit) and dials up to three times with a pause between; a close
// waits for the line to go. Call them from a worker thread, never from a
// thread that must keep answering clients. Any thread, any process.
#pragma once

#include <cstdint>
#include <string>

// Owner tags of the users of the line.
inline constexpr const char* kRasOwnerPing = "<TavrinPing>";    // SMTP housekeeping
inline constexpr const char* kRasOwnerSmtp = "<TavrinSmtp>";    // SMTP queue pass and route queues
inline constexpr const char* kRasOwnerPop3 = "<TavrinPop3>";    // POP3 collector
inline constexpr const char* kRasOwnerImap4 = "<TavrinImap4>";  // IMAP4 collector

inline constexpr const char* kRasStateOpening = "[OPENING]";
inline constexpr const char* kRasStateOpened = "[OPENED]";
inline constexpr const char* kRasStateClosed = "[CLOSED]";
inline constexpr const char* kRasStateUnknown = "[UNKNOWN]";

// Waits of the sharing protocol, in milliseconds. Tests shorten them.
struct DialUpTimings {
  int openingPollMs = 5000;     // look again for a user that is dialling
  int openingLimitMs = 120000;  // stop waiting for it after this
  int redialWaitMs = 30000;     // pause after a failed dial
  int dialAttempts = 3;
  int hangUpPollMs = 500;       // look whether the line has gone
  int hangUpLimitMs = 30000;    // stop looking after this (the close still succeeds)
};
DialUpTimings GetDialUpTimings();
void SetDialUpTimings(const DialUpTimings& timings);

// Full path of m$con.sem.
std::string DialUpSemPath();

// True and the first key of the entry's section whose value equals `state`
// (without regard to case); false when there is none.
bool FindRasOwnerByState(const char* entry, const char* state, std::string& owner);

// The value of `owner`'s key in the entry's section; false when missing.
bool GetRasOwnerState(const char* entry, const char* owner, std::string& state);

// Returns the handle of the entry's connection (existing or newly dialled),
// or 0 with a reason in `errorText` (at most 127 characters) when the line
// cannot be had. `ownerTag` is one of the kRasOwner tags.
int64_t OpenSharedRasConnection(const char* entry, const char* user, const char* password,
                                std::string& errorText, const char* ownerTag);

// Releases `ownerTag`'s claim; hangs up when nobody else holds the line.
// 1 when the claim was released without hanging up, or the hang-up
// succeeded; 0 when dial-up is not available, no connection of the entry
// exists (the claim is still released), or the hang-up failed.
int CloseSharedRasConnection(const char* entry, const char* ownerTag);
