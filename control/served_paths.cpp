/*
 * Decides which paths a client may reach by resolving a path first and then comparing the result
 * with a few fixed folders. The argument checks cut a command's argument at its bar, pass the path
 * part through IsServedPath and put the resolved path back in front of the rest, so that the
 * caller works on what was checked. PathSettingsRefusal compares two settings blocks instead and
 * answers with a reason text.
 */
#include "control/served_paths.h"

#include <vector>

#include "common/home_folders.h"
#include "common/mailpaths.h"
#include "common/settings.h"
#include "common/transfer.h"
#include "platform/home.h"

namespace {

// "text|rest" split at the first "|"; `rest` keeps its "|".
void Split(const std::string& s, std::string& text, std::string& rest) {
  size_t bar = s.find('|');
  // Without a bar, `bar` is npos: substr then takes the whole string and `rest` stays empty.
  text = s.substr(0, bar);
  rest = bar == std::string::npos ? std::string() : s.substr(bar);
}

}  // namespace

bool IsServedPath(const std::string& path, std::string* resolved) {
  std::string p = ForwardSlashes(path);
  if (p.empty() || p[0] != '/') return false;  // relative paths would depend on the service's directory
  std::string real;
  if (!platform::ResolvePath(p, real)) return false;
  const std::string home = platform::TavrinHome();
  for (const char* folder : {"log", "cache", "config"}) {
    if (platform::PathInside(real, platform::JoinPath(home, folder))) {
      if (resolved) *resolved = real;
      return true;
    }
  }
  return false;
}

bool ServedFileArgument(const std::string& arg, std::string& rewritten) {
  std::string path, rest;
  Split(TransferArgument(arg), path, rest);
  std::string real;
  if (!IsServedPath(path, &real)) return false;
  // `rest` still begins with its bar, so "/h/log/a.txt|120" becomes the resolved path followed by
  // "|120".
  rewritten = real + rest;
  return true;
}

bool ServedDeleteArgument(const std::string& arg, std::string& rewritten) {
  std::string real;
  if (!IsServedPath(TransferArgument(arg), &real)) return false;
  rewritten = real;
  return true;
}

bool ServedListingArgument(const std::string& arg, std::string& rewritten) {
  std::string pattern, rest;
  Split(TransferArgument(arg), pattern, rest);
  pattern = ForwardSlashes(pattern);
  size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return false;
  // For "/x" the slash is at 0 and the text before it is empty, which IsServedPath would refuse as
  // relative.
  std::string folder = slash == 0 ? "/" : pattern.substr(0, slash);
  std::string names = pattern.substr(slash + 1);
  // The last part may hold wildcards; it names entries of the folder and
  // must not itself lead elsewhere.
  if (names == ".." || names == ".") return false;
  std::string real;
  if (!IsServedPath(folder, &real)) return false;
  rewritten = platform::JoinPath(real, names) + rest;
  return true;
}

bool IsServedPage(const std::string& path, std::string* resolved) {
  std::string real;
  if (!platform::ResolvePath(ForwardSlashes(path), real)) return false;
  std::vector<std::string> folders = {platform::JoinPath(platform::TavrinHome(), "html")};
#ifdef TAVRIN_BIN_TO_HTML
  folders.push_back(platform::JoinPath(platform::TavrinBin(), TAVRIN_BIN_TO_HTML));
#endif
  for (const std::string& folder : folders) {
    if (platform::PathInside(real, folder)) {
      if (resolved) *resolved = real;
      return true;
    }
  }
  return false;
}

std::string PathSettingsRefusal(const ServerSettingsBlock& before, const ServerSettingsBlock& after) {
  const std::string home = platform::TavrinHome();
  // The first changed setting that fails gives the reason; later ones are not looked at.
  for (const PathSetting& h : kPathSettings) {
    const std::string& value = after.*h.field;
    if (value == before.*h.field) continue;
    const std::string folder = platform::JoinPath(home, h.folder);
    const std::string p = ForwardSlashes(value);
    if (p.empty() || p[0] != '/' || !platform::PathInside(p, folder))
      return std::string(h.name) + " \"" + value + "\" does not lie in " + folder;
  }
  if (after.LogViewer != before.LogViewer && !IsDefaultLogViewer(after.LogViewer))
    return "LogViewer \"" + after.LogViewer + "\" is not the desktop's own viewer";
  return std::string();
}
