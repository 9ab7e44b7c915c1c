// The send job: everything one run of tvrsend sends, collected from the
// dialog or the command line, built into a message file and delivered.
//
// Texts keep the limits the utility always had (a list that would grow past
// its limit is cut there); SetLimited and AppendWord apply them.
//
// A plain value, one per run, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvrsend {

inline constexpr size_t kFieldLimit = 259;
inline constexpr size_t kCcLimit = 1023;
inline constexpr size_t kExtraHeaderLimit = 2047;
inline constexpr size_t kExtraLineLimit = 1023;
// Records of the attachment list file: one path each, zero-padded.
inline constexpr size_t kAttachmentRecord = 260;
inline constexpr int kDialogAttachmentLimit = 20;

struct SendJob {
  std::string nameServers;  // blank, ";" or "," separated; may be empty
  std::string relayHost;    // empty: straight to the MX hosts
  std::string localHost;    // announced in HELO and the trace line
  std::string originator;   // no angle brackets
  std::string toList;       // blank separated
  std::string ccList;       // blank separated, may be empty
  std::string subject;
  std::string dateText;      // from a "Date:" line of a message file, else empty
  std::string extraHeaders;  // further header lines, each ended by CR LF
  std::string textFile;        // temporary file with the message text
  std::string attachmentFile;  // temporary attachment list file
  int attachmentCount = 0;
  std::string tempFolder;
  uint16_t port = 25;
  bool mime = false;  // text quoted-printable as ISO-8859-1, else US-ASCII
  // Where the MX queries go (the name servers' DNS port); tests move it.
  uint16_t dnsPort = 53;
  // How long each wait for a name server or an SMTP reply may last.
  int dnsWaitMs = 30000;
  int replyWaitMs = 60000;
};

// `field` = `value` cut to `limit` characters.
void SetLimited(std::string& field, std::string_view value, size_t limit);
// Appends `word` to a blank-separated list (a blank first when the list is
// not empty), cut at `limit`.
void AppendWord(std::string& list, std::string_view word, size_t limit);

// The system's temporary folder: $TMPDIR, else /tmp.
std::string SystemTempFolder();
// A new file "<folder>/TVRxxxxxx" (mode 0600) holding `data`; its path, or
// empty when it could not be written whole (nothing is left behind).
std::string WriteTempFile(const std::string& folder, std::string_view data);

}  // namespace tvrsend
