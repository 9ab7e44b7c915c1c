// The SMTP session core as a hostile client drives it: the input is the
// client's byte stream. Command lines go to DispatchSmtpCommand one by one
// (as the connection layer cuts them, at each LF); after a "354" the stream
// goes to ReceiveMessageData in blocks of pseudo-random sizes, so the end
// marker and dot-stuffing fall across every possible split, and what follows
// the marker is read as commands again. The sizes and the service flags come
// from a hash of the input, so each input always takes the same path.
//
// Checked besides memory safety: every reply is well formed (three digits,
// "-" on every line but the last, CRLF line ends and no other CR, LF or NUL,
// so a peer's text can never open a reply line of its own), and a data block
// is consumed whole until the end marker and never beyond its length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/records.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_mail.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "smtp/router.h"
#include "smtp/session.h"
#include "userdb/tvr_db.h"

namespace {

using fuzz_support::Fail;
using fuzz_support::SplitRandom;

void CheckReply(const std::string& reply, std::string_view input) {
  if (reply.empty()) Fail("empty reply", input, "");
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find("\r\n", pos);
    if (end == std::string::npos) Fail("reply line without CRLF", reply, input);
    std::string_view line(reply.data() + pos, end - pos);
    bool last = end + 2 == reply.size();
    if (line.size() < 4 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '9' ||
        line[2] < '0' || line[2] > '9' || line[3] != (last ? ' ' : '-'))
      Fail("malformed reply line", reply, input);
    for (char c : line)
      if (c == '\r' || c == '\n' || c == '\0') Fail("CR, LF or NUL inside a reply line", reply, input);
    pos = end + 2;
  }
}

// Flags the input's hash may switch on, over ESMTP with a size limit.
constexpr int32_t kVariableFlags[] = {
    SmtpFlagEsmtp,        SmtpFlagMaxSize,     SmtpFlagDenyVrfy,         SmtpFlagDenyList,
    SmtpFlagCheckHelo,    SmtpFlagNoRelayAddress, SmtpFlagNoRelayDomain, SmtpFlagReplyTo,
    SmtpFlagForwardUnknown, SmtpFlagSearchSubDomains, SmtpFlagInfoAdminUnknown,
    SmtpFlagInfoOriginatorUnknown, SmtpFlagReceipts,
};

void ApplySettings(SplitRandom& rnd) {
  SmtpSettingsBlock smtp;
  smtp.Flags = SmtpFlagEsmtp | SmtpFlagMaxSize;
  uint64_t bits = rnd.Next();
  if (bits & 1) {
    smtp.Flags = 0;
    for (size_t i = 0; i < sizeof kVariableFlags / sizeof kVariableFlags[0]; ++i)
      if (bits & (2ull << i)) smtp.Flags |= kVariableFlags[i];
  }
  // Small enough that inputs reach it.
  smtp.ESMTPMaxMsgSize = (bits >> 20) & 1 ? 300 : 2000000;
  smtp.MaxExtRecipients = (bits >> 21) & 1 ? 2 : 0;
  smtp.ForwardUnknown = "catchall@dom.test";
  SetSmtpSettings(smtp);
}

// TAVRIN_FUZZ_TRACE=1 prints the dialogue, to follow one input by hand.
const bool g_trace = getenv("TAVRIN_FUZZ_TRACE") != nullptr;

void LogDialogue(const char* marker, std::string_view text) {
  if (text.empty()) return;
  if (g_trace) fprintf(stderr, "%s %.*s", marker, static_cast<int>(text.size()), text.data());
  WriteLogLine(4, 1, "127.0.0.1", "0.0.0.0", marker, text.data(), static_cast<int32_t>(text.size()), "s",
               nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetServerSettings(fuzz_support::FuzzServerSettings());
  const fuzz_support::FuzzHome& home = fuzz_support::MakeFuzzHome();
  fuzz_support::OpenMailDatabase(home.config);
  fuzz_support::AddDomain("dom.test");
  fuzz_support::AddDomain("other.test", "joe@dom.test");
  fuzz_support::AddUser("joe", "dom.test", "joe");
  fuzz_support::AddUser("catchall", "dom.test", "catchall");
  RegisterSmtpRouter();
  LoadRouteTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_support::FuzzHome& home = fuzz_support::MakeFuzzHome();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  SplitRandom rnd{fuzz_support::HashInput(data, size)};
  ApplySettings(rnd);

  std::unique_ptr<SmtpSession> session = NewSmtpSession("127.0.0.1", "0.0.0.0", 1);
  bool inData = false;
  size_t pos = 0;
  while (pos < size && session->state != SmtpStateClosing) {
    if (!inData) {
      std::string_view line = fuzz_support::NextLine(input, pos);
      LogDialogue("-->", line);
      std::string reply;
      ReplyAction action = DispatchSmtpCommand(*session, line, reply);
      if (action == ReplyActionNone) continue;
      CheckReply(reply, input);
      LogDialogue("<--", reply);
      inData = action == ReplyActionData;
      continue;
    }
    size_t n = rnd.BlockOf(size - pos);
    SmtpDataResult r = ReceiveMessageData(*session, input.data() + pos, n);
    if (!r.complete) {
      if (r.consumed != n) Fail("an unfinished data block was not consumed whole", input, "");
      pos += n;
      continue;
    }
    if (r.consumed > n) Fail("data consumed beyond the block", input, "");
    CheckReply(r.reply, input);
    LogDialogue("<--", r.reply);
    pos += r.consumed;
    inData = false;
  }
  CloseSmtpSession(std::move(session));

  fuzz_support::RemoveFilesBelow(home.mail);
  fuzz_support::RemoveFilesBelow(home.temp);
  fuzz_support::TruncateFilesBelow(home.log);
  return 0;
}
