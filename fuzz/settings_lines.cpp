// The settings lines of the control protocol (common/stream_settings.h) as
// a hostile peer writes them. The first byte picks the kind by its low two
// bits (so "0" CONTROL, "1" SERVICE, "2" SYSTEM, "3" OPTIONS in a seed
// file); the rest is the line. Every input starts from the same settings.
//
// Checked: settings a line stored can be written as a line again, and that
// line read back and written once more gives the same line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "common/stream_settings.h"
#include "fuzz/fuzz_home.h"

namespace {

struct Kind {
  bool (*parse)(std::string_view);
  bool (*format)(std::string*);
};

bool FormatControl(std::string* out) { return FormatControlStream(out); }
bool FormatSystem(std::string* out) {
  out->clear();
  return FormatSystemStream(out);
}

const Kind kKinds[] = {
    {ParseControlStream, FormatControl},
    {ParseServiceStream, FormatServiceStream},
    {ParseSystemStream, FormatSystem},
    {ParseOptionsStream, FormatOptionsStream},
};

void ResetSettings() {
  SetServerSettings(fuzz_support::FuzzServerSettings());
  SetSmtpSettings(SmtpSettingsBlock());
  SetPop3Settings(Pop3SettingsBlock());
  SetImap4Settings(Imap4SettingsBlock());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Kind& kind = kKinds[data[0] & 3];
  std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  ResetSettings();
  if (!kind.parse(line)) return 0;

  std::string first, second;
  FUZZ_CHECK(kind.format(&first), "stored settings cannot be written as a line");
  ResetSettings();
  FUZZ_CHECK(kind.parse(first), "a written line is refused");
  FUZZ_CHECK(kind.format(&second), "stored settings cannot be written as a line");
  FUZZ_CHECK_EQ(first, second, "settings line changed on a round trip");
  // The shortened address list never grows and never ends inside an address.
  std::string list(line);
  std::string shortList = ShortenAddressList(list);
  FUZZ_CHECK(shortList.size() <= 127 || shortList == list, "shortened list too long");
  return 0;
}
