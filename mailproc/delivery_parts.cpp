#include "mailproc/delivery_parts.h"

namespace {

thread_local DeliveryParts* t_parts = nullptr;
thread_local int t_partsSpool = -1;

// A done part as its line: the kind, the program alias's address, and the
// file stored for it.
constexpr char kProgramCopyPart[] = "program-copy";

std::string ProgramCopyLine(const std::string& address, const std::string& file) {
  std::string line = std::string(kProgramCopyPart) + "\t" + address + "\t" + file;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

DeliveryParts* Tracked(int spoolFile) { return t_parts && spoolFile == t_partsSpool ? t_parts : nullptr; }

}  // namespace

void TrackDeliveryParts(DeliveryParts* parts, int spoolFile) {
  t_parts = parts;
  t_partsSpool = parts ? spoolFile : -1;
}

std::optional<std::string> ProgramCopyStored(int spoolFile, const std::string& address) {
  DeliveryParts* parts = Tracked(spoolFile);
  if (!parts || !parts->done) return std::nullopt;
  const std::string prefix = std::string(kProgramCopyPart) + "\t" + address + "\t";
  for (const std::string& line : *parts->done)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return std::nullopt;
}

void ProgramCopyDone(int spoolFile, const std::string& address, const std::string& file) {
  DeliveryParts* parts = Tracked(spoolFile);
  if (!parts || !parts->done) return;
  parts->done->push_back(ProgramCopyLine(address, file));
  if (parts->record) parts->record();
}

bool OweRecipient(int spoolFile, const std::string& token) {
  DeliveryParts* parts = Tracked(spoolFile);
  return parts && parts->owe && parts->owe(token);
}
