// The messages the IMAP4 benchmarks fill their folders with: plain
// messages of about 3 KB with the header a message gets on its way through
// a few relays. The same message for the same number, so two servers can be
// given the same folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace bench {

inline const char* const kWords[] = {"report", "meeting", "budget", "release", "server", "invoice", "lunch", "travel",
                        "review", "backup",  "update", "question", "project", "contract", "holiday", "build"};

// A plain message of about 3 KB with the header a message gets on its way
// through a few relays; one in a hundred mentions the word searched for.
inline std::string MakeMessage(int i, int64_t when) {
  char date[64];
  platform::LocalTime t = platform::ToUtcTime(when);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(date, sizeof date, "%d %s %d %02d:%02d:%02d +0000", t.day, kMonths[t.month - 1], t.year, t.hour,
                t.minute, t.second);
  int from = i % 97;
  std::string m;
  m += "Received: from relay" + std::to_string(i % 7) + ".example.test ([192.0.2." + std::to_string(i % 250) +
       "])\r\n          by mail.bench.test with TAVRIN-SMTP/POP3/IMAP4-Server (v3.10.18 linux)\r\n"
       "          for <user@bench.test>; " + date + "\r\n";
  m += "Received: from client.example.test (client [198.51.100.7])\r\n\tby relay.example.test with ESMTP id " +
       std::to_string(1000000 + i) + "\r\n\tfor <user@bench.test>; " + date + "\r\n";
  m += "From: Sender " + std::to_string(from) + " <user" + std::to_string(from) + "@example.test>\r\n";
  m += "To: Bench User <user@bench.test>\r\n";
  if (i % 5 == 0) m += "Cc: team@bench.test, \"Doe, Jane\" <jane@example.test>\r\n";
  m += "Subject: " + std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " #" + std::to_string(i) + "\r\n";
  m += std::string("Date: ") + date + "\r\n";
  m += "Message-ID: <" + std::to_string(i) + ".bench@example.test>\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
  for (int line = 0; line < 40; ++line) {
    m += "Line " + std::to_string(line) + " of message " + std::to_string(i) + ": the quick brown fox about the " +
         kWords[(i + line) % 16] + ".\r\n";
    if (line == 20 && i % 100 == 0) m += "This one carries the needle.\r\n";
  }
  return m;
}


}  // namespace bench
