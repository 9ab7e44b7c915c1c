// The packed time word: the number that names mailbox message files (and so
// gives an IMAP4 message its UID) and that the IMAP4 folder store derives its
// UIDVALIDITY and UIDNEXT from.
//
// From the high bits down: year - 1997 (4 bits, wrapping every 16 years),
// month (4), day (5), hour (5), minute (6), second (6), and two low bits that
// keep up to four names of one second apart. Pure; any thread.
#pragma once

#include <cstdint>

#include "platform/clock.h"

uint32_t PackedTimeWord(const platform::LocalTime& t, int uniquifier);
