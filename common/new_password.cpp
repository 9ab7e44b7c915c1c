#include "common/new_password.h"

#include <random>

#include "platform/files.h"
#include "platform/home.h"

std::string RandomPassword() {
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string pw;
  for (int i = 0; i < 16; ++i) pw += kChars[pick(rd)];
  return pw;
}

std::string PasswordFilePath(const std::string& configPath, const std::string& name) {
  std::string file = name;
  for (char& c : file)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  if (file.empty() || file == "." || file == "..") return "";
  return platform::JoinPath(configPath, file + ".password");
}

std::string WritePasswordFile(const std::string& configPath, const std::string& name, const std::string& password) {
  const std::string path = PasswordFilePath(configPath, name);
  return !path.empty() && platform::WriteFileAtomic(path, password + "\n", 0600) ? path : std::string();
}
