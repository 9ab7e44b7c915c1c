/*
 * Fills a string with dial-up entry names separated by semicolons, from the local RAS service when
 * no positive socket is given, otherwise by one request and one reply line over the socket. The
 * local list ends in a semicolon; the remote one loses its trailing separators.
 */
#include "guikit/ras_names.h"

#include <vector>

#include "common/sockline.h"
#include "platform/ras.h"

namespace guikit {

bool GetRasEntryNames(std::string& out, int controlSocket) {
  out.clear();
  if (controlSocket <= 0) {
    if (platform::RasLoad() != platform::RasLoadOk) return false;
    std::vector<std::string> entries = platform::RasListEntries();
    if (entries.size() > kMaxRasEntries) return false;
    for (const std::string& name : entries) {
      // Stops at the first name that would not fit whole with its semicolon, so no name is cut.
      if (out.size() + name.size() + 1 > kRasEntryNamesSize - 1) break;
      out += name + ";";
    }
    return true;
  }
  static const char kRequest[] = "GETSTREAM RASENTRY\r\n";
  if (SendAll(controlSocket, kRequest, sizeof kRequest - 1) != 1) return false;
  std::vector<char> reply(kRasEntryNamesSize, '\0');
  if (RecvLine(controlSocket, reply.data(), static_cast<int32_t>(reply.size()), true) <= 0) return false;
  std::string text(reply.data());
  // A server that keeps its dial-up entries from this login (a domain
  // administrator's) refuses the command: no names, not its refusal text.
  if (text.rfind("Invalid Command", 0) == 0) return false;
  while (!text.empty() && (text.back() == '|' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  for (char& c : text)
    if (c == '|') c = ';';
  out = text.substr(0, kRasEntryNamesSize - 1);
  return false;
}

}  // namespace guikit
