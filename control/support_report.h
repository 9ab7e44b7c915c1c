// The support report: a problem description with a report on the machine,
// the server configuration, the user database and the recent event logs,
// sent as a mail message through the outgoing queue (the SMTP service sends
// it) or written as a plain file (the tools' preview).
//
// Mail form: a queue file in MailPath/forward ("To:" and "From:" envelope
// lines, then the message), written under a name no queue pass takes and
// renamed into place when whole; with log sections the message is
// multipart/mixed and every log file is a Base64 attachment named after it.
// File form: the same sections as text, each log file copied as it is.
//
// Threads: any (a control-protocol worker); the settings are read from
// their snapshots and the user database without moving its shared cursors.
#pragma once

#include <cstdint>
#include <string>

// Section bits.
inline constexpr int32_t SupportSystem = 0x01;
inline constexpr int32_t SupportConfiguration = 0x02;
inline constexpr int32_t SupportUserDatabase = 0x04;
inline constexpr int32_t SupportSmtpLogs = 0x08;
inline constexpr int32_t SupportPop3Logs = 0x10;
inline constexpr int32_t SupportImap4Logs = 0x20;

// The MIME boundary (its two leading hyphens belong to it).
inline constexpr const char* kSupportBoundary = "--TVR30CB001D.B7F49390";

struct SupportRequest {
  std::string originator;   // at most 127 characters
  std::string recipient;    // at most 127 characters
  std::string description;  // at most 1,023 characters
  int32_t sections = 0;
  int32_t smtpDays = 0;
  int32_t pop3Days = 0;
  int32_t imap4Days = 0;
};

// Reads "originator|recipient|description|sections|smtp days|pop3 days|imap4
// days" (the line ends at the first CR or LF; each field with its leading
// blanks skipped; a missing field is empty or 0). The description is
// escaped as EncodeFieldText writes it (common/stream_fields.h).
SupportRequest ParseSupportLine(const std::string& line);

// PUTSTREAM SUPPORT: the request queued as mail. The result of
// WriteSupportReport (the control protocol answers ">" whatever it is).
bool ParseSupportRequest(const std::string& line);

// Writes the report: into `fileName` (file form; replaced whole, or left
// as it was when the report cannot be written), or, with an empty name, as
// a queue file (mail form; `queueName`, when given, receives its path).
// False when the output cannot be created or written.
bool WriteSupportReport(const std::string& fileName, const SupportRequest& request,
                        std::string* queueName = nullptr);

// The section texts (support_sections.cpp), each starting with its heading.
std::string SupportSystemSection();
std::string SupportConfigurationSection();
std::string SupportUserDatabaseSection();
// "3600 seconds" as the report shows a timer: "1 hours"; with `attempts`
// the count itself as "retries".
std::string SupportTimerText(int32_t seconds, bool attempts);
