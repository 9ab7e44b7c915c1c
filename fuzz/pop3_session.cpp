// The POP3 session as a hostile client drives it: the input is the client's
// byte stream, cut into command lines at each LF as the connection cuts it.
// Each command is first tried where nothing may wait when the input's hash
// says so, as the event loop tries it, then run where waiting is allowed.
// The user joe (password "secret") finds three messages in his mailbox,
// one of them with a line that starts with a dot and one without an empty
// line, so RETR and TOP meet stuffing and messages without a body.
//
// Checked besides memory safety: every answer in memory starts "+OK" or
// "-ERR" and ends with CRLF, a try that would wait says nothing and changes
// nothing, and an answer that goes on in a file is a RETR or TOP.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/login_guard.h"
#include "common/settings.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_mail.h"
#include "mailproc/routetable.h"
#include "platform/files.h"
#include "platform/home.h"
#include "pop3/session.h"
#include "pop3/session_internal.h"

namespace {

using fuzz_support::Fail;

constexpr const char* kMessages[][2] = {
    {"0000001.in", "From: ann@else.test\r\nSubject: one\r\n\r\nfirst line\r\n.starts with a dot\r\n.\r\nend\r\n"},
    {"0000002.in", "Subject: no body and no empty line\r\n"},
    {"0000003.in", "From: bob@else.test\r\n\r\n\r\n\r\nthree\r\nlines\r\n"},
};

void FillMailbox(const std::string& dir) {
  if (!platform::MakeDirs(dir)) abort();
  int64_t when = 1797170000;
  for (const auto& m : kMessages) {
    std::string path = dir + "/" + m[0];
    if (!platform::WriteFileAtomic(path, m[1])) abort();
    std::error_code ec;
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type(std::chrono::seconds(when += 60)), ec);
  }
}

void CheckReply(const Pop3Reply& reply, std::string_view line, std::string_view input) {
  if (reply.wait) {
    if (!reply.text.empty() || reply.file) Fail("a try that would wait answered", reply.text, input);
    return;
  }
  if (reply.result == Pop3ResultNone) return;
  const std::string& t = reply.text;
  if (t.rfind("+OK", 0) != 0 && t.rfind("-ERR", 0) != 0) Fail("answer neither +OK nor -ERR", t, line);
  if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0) Fail("answer without a final CRLF", t, line);
  if (reply.file && reply.result != Pop3ResultMessage && reply.result != Pop3ResultTop)
    Fail("an answer other than RETR or TOP goes on in a file", t, line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetPop3Settings(Pop3SettingsBlock());
  fuzz_support::OpenJoesHome(fuzz_support::FuzzServerSettings());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_support::FuzzHome& home = fuzz_support::MakeFuzzHome();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz_support::SplitRandom rnd{fuzz_support::HashInput(data, size)};
  FillMailbox(home.mail + "/mail.test/joe");

  std::unique_ptr<Pop3Session> session = NewPop3Session("127.0.0.1", "0.0.0.0", 1);
  size_t pos = 0;
  while (pos < size && session->state != Pop3StateClosing) {
    std::string_view line = fuzz_support::NextLine(input, pos);
    if (rnd.Next() & 1) {
      int32_t before = session->state;
      Pop3Reply tried = DispatchPop3Command(*session, line, false);
      CheckReply(tried, line, input);
      if (!tried.wait) {
        if (tried.close) break;
        continue;
      }
      if (session->state != before) Fail("a try that would wait changed the session state", line, input);
    }
    Pop3Reply reply = DispatchPop3Command(*session, line, true);
    if (reply.wait) Fail("a command asked to wait where waiting is allowed", line, input);
    CheckReply(reply, line, input);
    if (reply.close) break;
  }
  FreePop3Session(std::move(session));

  ProcessLoginGuard().Clear();
  fuzz_support::ClearAfterInput();
  return 0;
}
