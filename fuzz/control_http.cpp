// The control port's request reader as a hostile browser drives it: the
// input is the byte stream of one connection, arriving in blocks of
// pseudo-random sizes. ControlRequestLength frames it as the port does;
// every framed HTTP request goes to the web administration (pages and web
// mail from the project's own page folder, a user joe with web mail), and
// the connection ends where the port would close it. Control-protocol
// lines are framed but not run: a login there would reach the commands
// that start and stop this machine's services.
//
// Checked besides memory safety: a frame never reaches beyond what has
// arrived, a protocol line is framed whole, and every HTTP answer starts
// with an HTTP status line whose header ends in an empty line and says
// the answer may be neither framed nor sniffed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/settings.h"
#include "control/http_head.h"
#include "control/login_guard.h"
#include "control/session.h"
#include "control/web_admin.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_mail.h"
#include "mailproc/routetable.h"

namespace {

using fuzz_support::Fail;

bool IsHttp(std::string_view request) {
  return AsciiStartsWithNoCase(request, "GET ") || AsciiStartsWithNoCase(request, "POST ");
}

void CheckAnswer(const ControlReply& reply, std::string_view request) {
  const std::string& t = reply.text;
  if (t.rfind("HTTP/1.", 0) != 0) Fail("an HTTP answer without a status line", t, request);
  const size_t end = t.find("\r\n\r\n");
  if (end == std::string::npos) Fail("an HTTP answer whose header never ends", t, request);
  const size_t guard = t.find(std::string("\r\n") + kHttpGuardFields);
  if (guard == std::string::npos || guard > end) Fail("an HTTP answer that may be framed or sniffed", t, request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ServerSettingsBlock server = fuzz_support::FuzzServerSettings();
  server.HTMLPath = TAVRIN_PAGE_FOLDER;
  fuzz_support::OpenJoesHome(server);
  InstallWebAdministration();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz_support::SplitRandom rnd{fuzz_support::HashInput(data, size)};

  ControlSession session;
  session.ClientAddress = "127.0.0.1";
  std::string pending;
  size_t pos = 0;
  bool open = true;
  while (open && pos < size) {
    size_t n = rnd.BlockOf(size - pos);
    pending.append(input.substr(pos, n));
    pos += n;
    for (;;) {
      size_t length = ControlRequestLength(pending);
      if (length == 0) {
        // Nothing framed yet: the port closes a connection whose pending
        // bytes outgrow its longest request.
        if (pending.size() > kHttpMaxRequest) open = false;
        break;
      }
      if (length > kHttpMaxRequest) {  // the port's abortive close
        open = false;
        break;
      }
      if (length > pending.size()) Fail("a frame beyond the bytes that arrived", pending, input);
      std::string request = pending.substr(0, length);
      pending.erase(0, length);
      if (!IsHttp(request)) {
        if (request.size() < 2 || request.compare(request.size() - 2, 2, "\r\n") != 0)
          Fail("a protocol request framed without its CRLF", request, input);
        continue;
      }
      ControlReply reply;
      if (DispatchControlCommand(session, request, reply) != DispatchHttp)
        Fail("an HTTP request not answered by the HTTP side", request, input);
      CheckAnswer(reply, request);
      if (reply.closeAfter) {
        open = false;
        break;
      }
    }
  }

  ProcessLoginGuard().Clear();
  fuzz_support::ClearAfterInput();
  return 0;
}
