// The auto-responders' record of whom they answered: one reply per sender
// and answering address within a period of days (RFC 3834 section 2). A
// robot elsewhere that answers every message, marked or not, gets one
// reply however long it goes on; a person who writes every day gets one
// reply in each period.
//
// The record lies in the home (run/answered/), one file for each answering
// address, named by a hash of it, so it survives restarts and is the same
// for every process that delivers mail (the SMTP service and the POP3 and
// IMAP4 services that collect remote accounts) and each user's flood stays
// his own. A claim holds the folder's lock file (an flock, which excludes
// threads of one process as well as processes) while it reads the record
// and replaces it whole (written beside it, synced, renamed over it): two
// deliveries at once never both claim one reply, and a crash leaves the old
// record or the new one.
//
// Bounded: what is older than the period goes, and a record holds at most
// kMaxAnsweredSenders senders, the oldest going first. Damage costs a reply
// at most, never all of them and never a crash: a line that cannot be read
// is dropped, and a time no true clock gave (ahead of the clock, or before
// any true time: common/clock_floor.h) counts from now, so it holds back a
// reply for one period, not for good.
//
// Threads: any; claims exclude each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kMaxAnsweredSenders = 2000;

enum class AnswerClaim {
  Granted,         // not answered within the period: the reply is recorded as made at `now`
  AnsweredBefore,  // answered within the period (at *answeredAt): no reply
  Unrecorded,      // the record could not be read or written (*why says why): no reply, lest it loop
};

// Claims the reply of `answering` (the user's address) to `sender` at the
// time `now`, within a period of `days` days (less than 1 counts as 1).
// Addresses are compared without regard to case.
AnswerClaim ClaimAnswer(const std::string& answering, const std::string& sender, int64_t now, int32_t days,
                        int64_t* answeredAt, std::string* why);

// Gives back the claim of `answering` to `sender` made at `at`, whose
// reply was then not made after all: the sender's next message is
// answered. Nothing happens when the record holds no such claim or cannot
// be written.
void ReleaseAnswer(const std::string& answering, const std::string& sender, int64_t at);
