// The IMAP4 session as a hostile client drives it: the input is the client's
// byte stream. Command lines go to DispatchImapCommand one by one (cut at
// each LF, as the connection cuts them); while a literal is awaited the
// stream goes to ReceiveLiteral in blocks of pseudo-random sizes, so a
// literal's end and the rest of its line fall across every split. A
// command is first tried where nothing may wait, as the event loop tries
// it, and run again where waiting is allowed when it asks to be. The user
// joe (password "secret") has a folder store, so the seeds reach the
// selected state; the block sizes and the tries come from a hash of the
// input, so each input always takes the same path.
//
// Checked besides memory safety: every reply in memory ends with CRLF, a
// try that would wait says nothing and leaves the session where it was, a
// literal block is consumed whole until the literal ends and never beyond
// its length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/login_guard.h"
#include "common/records.h"
#include "common/settings.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_mail.h"
#include "imap4/session.h"
#include "imap4/session_internal.h"
#include "mailproc/routetable.h"

namespace {

using fuzz_support::Fail;

constexpr int kMaxResumes = 64;

void CheckReply(const ImapReply& reply, std::string_view input) {
  if (reply.wait) {
    if (!reply.text.empty() || reply.file) Fail("a try that would wait answered", reply.text, input);
    return;
  }
  if (!reply.text.empty() && (reply.text.size() < 2 || reply.text.compare(reply.text.size() - 2, 2, "\r\n") != 0))
    Fail("reply without a final CRLF", reply.text, input);
}

// Runs a command line as the connection does: first where nothing may wait
// when the input says so, then where waiting is allowed.
ImapReply Dispatch(ImapSession& session, std::string_view line, bool tryFirst, std::string_view input) {
  if (tryFirst) {
    int32_t before = session.state;
    ImapReply r = DispatchImapCommand(session, line, false);
    CheckReply(r, input);
    if (!r.wait) return r;
    if (session.state != before) Fail("a try that would wait changed the session state", line, input);
  }
  ImapReply r = DispatchImapCommand(session, line, true);
  if (r.wait) Fail("a command asked to wait where waiting is allowed", line, input);
  CheckReply(r, input);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetImap4Settings(Imap4SettingsBlock());
  fuzz_support::OpenJoesHome(fuzz_support::FuzzServerSettings(), UserFlagImap4);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz_support::SplitRandom rnd{fuzz_support::HashInput(data, size)};

  std::unique_ptr<ImapSession> session = NewImapSession("127.0.0.1", "0.0.0.0", "", 1);
  bool inLiteral = false;
  size_t pos = 0;
  while (pos < size && session->state != ImapStateLoggedOut) {
    ImapReply reply;
    if (!inLiteral) {
      reply = Dispatch(*session, fuzz_support::NextLine(input, pos), rnd.Next() & 1, input);
    } else {
      size_t n = rnd.BlockOf(size - pos);
      ImapLiteralResult r = ReceiveLiteral(*session, input.data() + pos, n, rnd.Next() & 1);
      if (!r.complete) {
        if (r.consumed != n) Fail("an unfinished literal block was not consumed whole", input, "");
        pos += n;
        continue;
      }
      if (r.consumed > n) Fail("literal consumed beyond the block", input, "");
      pos += r.consumed;
      reply = r.reply.wait ? FinishLiteral(*session) : std::move(r.reply);
      if (reply.wait) Fail("a finished literal asked to wait again", input, "");
      CheckReply(reply, input);
    }
    // A command that waits for a folder's names without a thread is carried
    // on as the connection does after its pause; the clock stands still
    // here, so a wait that never ends is a client that gives up.
    for (int resumes = 0; reply.retryAfterMs > 0 && resumes < kMaxResumes; ++resumes) {
      reply = ResumeImapCommand(*session);
      CheckReply(reply, input);
    }
    if (reply.retryAfterMs > 0 || reply.next == ImapNext::Close) break;
    inLiteral = reply.next == ImapNext::Literal;
  }
  FreeImapSession(std::move(session));

  ProcessLoginGuard().Clear();
  fuzz_support::ClearAfterInput();
  return 0;
}
