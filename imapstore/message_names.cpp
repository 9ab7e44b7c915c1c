// Flag words and message file names.
#include <cstdlib>

#include "common/ascii.h"
#include "imapstore/folder_store.h"

namespace {

struct FlagWord {
  int32_t bit;
  const char* word;
};

// The order of the words in replies.
constexpr FlagWord kFlagWords[] = {
    {ImapFlagAnswered, "\\Answered"},  {ImapFlagFlagged, "\\Flagged"},      {ImapFlagDeleted, "\\Deleted"},
    {ImapFlagSeen, "\\Seen"},          {ImapFlagDraft, "\\Draft"},          {ImapFlagRecent, "\\Recent"},
    {ImapFolderNoselect, "\\Noselect"}, {ImapFolderMarked, "\\Marked"},     {ImapFolderUnmarked, "\\Unmarked"},
    {ImapFolderNoinferiors, "\\Noinferiors"},
};

}  // namespace

std::string FlagsToText(int32_t mask) {
  std::string text;
  for (const FlagWord& f : kFlagWords) {
    if ((mask & f.bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += f.word;
  }
  return text;
}

// Lowercases the caller's own string in place, then looks for each table word as a substring, so
// order and separators don't matter. Words not in the table are ignored, and no match gives 0.
int32_t TextToFlags(std::string& text) {
  for (char& c : text) c = AsciiLower(c);
  int32_t mask = 0;
  for (const FlagWord& f : kFlagWords)
    if (text.find(AsciiLowerCopy(f.word)) != std::string::npos) mask |= f.bit;
  return mask;
}

std::string MessageFileName(const std::string& baseName, int32_t mask) {
  return mask == 0 ? baseName + ".in" : baseName + ".i" + std::to_string(mask);
}

// Reads back what MessageFileName builds; on false, `baseName` and `mask` keep their old values.
bool ParseMessageFileName(const std::string& name, std::string& baseName, int32_t& mask) {
  if (name.empty() || name[0] == '.') return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size() || AsciiLower(name[dot + 1]) != 'i') return false;
  baseName = name.substr(0, dot);
  // The number starts after the "i": "12.i10" gives 10, while "12.in" leaves strtol at "n" with no
  // digits and so gives 0, the mask that ".in" stands for.
  mask = static_cast<int32_t>(std::strtol(name.c_str() + dot + 2, nullptr, 10));
  return true;
}

uint32_t UidFromBaseName(const std::string& baseName) {
  char* end = nullptr;
  long long v = std::strtoll(baseName.c_str(), &end, 10);
  // No digits at the front gives 0; otherwise the leading digits count and what follows them is
  // ignored.
  if (end == baseName.c_str()) return 0;
  return static_cast<uint32_t>(v);
}
