#include "control/served_paths.h"

#include "common/transfer.h"
#include "platform/home.h"

namespace {

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// "text|rest" split at the first "|"; `rest` keeps its "|".
void Split(const std::string& s, std::string& text, std::string& rest) {
  size_t bar = s.find('|');
  text = s.substr(0, bar);
  rest = bar == std::string::npos ? std::string() : s.substr(bar);
}

}  // namespace

bool IsServedPath(const std::string& path, std::string* resolved) {
  std::string p = Slashes(path);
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
  pattern = Slashes(pattern);
  size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return false;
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
