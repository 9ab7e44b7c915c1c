// tvrinst: calls one function of the set-up library (libtvrinst.so) for
// package scripts and tests, prints its output buffer (GetNameOfHost,
// LoadRasProfiles) and exits with its result.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/home_folders.h"
#include "common/value_rules.h"
#include "maintenance/setup/tvrinst.h"
#include "platform/program_switches.h"
#include "platform/version.h"

namespace {

struct Function {
  const char* name;
  int arguments;
  const char* usage;
};
const Function kFunctions[] = {
    {"GetNameOfHost", 0, ""},
    {"UpdateOldVersion", 2, "OLDDIR NEWDIR"},
    {"DeleteOldVersionFiles", 1, "DIR"},
    {"CreateDemoUser", 3, "CONFIGDIR INSTALLDIR DOMAIN"},
    {"CreateDomain", 3, "CONFIGDIR DOMAIN FORWARD"},
    {"CreateRemoteAccount", 8, "CONFIGDIR NAME HOST LOGIN PASSWORD RASENTRY RASLOGIN RASPASSWORD"},
    {"IsRasInstalled", 0, ""},
    {"LoadRasProfiles", 0, ""},
};

std::string UsageText() {
  std::string text = std::string("tvrinst ") + platform::ProgramVersion() +
                     ": calls a function of the TAVRIN set-up library\nusage: tvrinst FUNCTION [ARGUMENTS]\n";
  for (const Function& f : kFunctions) text += std::string("       tvrinst ") + f.name + " " + f.usage + "\n";
  return text;
}

int Usage() {
  std::fputs(UsageText().c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch("tvrinst", argc, argv, UsageText()); code >= 0) return code;
  if (argc < 2) return Usage();
  const std::string name = argv[1];
  const Function* f = nullptr;
  for (const Function& candidate : kFunctions)
    if (name == candidate.name) f = &candidate;
  if (!f || argc - 2 != f->arguments) return Usage();
  char** a = argv + 2;
  // A copy of a home that still names the original's folders is refused as
  // every program refuses it, before a function writes anything.
  if (const std::string why = OtherHomeRefusal(); !why.empty()) {
    std::fprintf(stderr, "tvrinst: Cannot start: %s\n", why.c_str());
    return 2;
  }
  // A domain the records would be made for is judged by the rule every
  // tool takes a domain by: a refused one changes nothing (exit 2).
  const int domainArgument = name == "CreateDemoUser" ? 2 : name == "CreateDomain" ? 1 : -1;
  if (domainArgument >= 0)
    if (std::string why = DomainFault(a[domainArgument]); !why.empty()) {
      std::fprintf(stderr, "tvrinst: DOMAIN %s: %s\n", a[domainArgument], why.c_str());
      return 2;
    }
  std::vector<char> buffer(50 * 257 + 1, '\0');
  int result = 0;
  if (name == "GetNameOfHost") result = GetNameOfHost(buffer.data());
  else if (name == "UpdateOldVersion") result = UpdateOldVersion(a[0], a[1]);
  else if (name == "DeleteOldVersionFiles") result = DeleteOldVersionFiles(a[0]);
  else if (name == "CreateDemoUser") result = CreateDemoUser(a[0], a[1], a[2]);
  else if (name == "CreateDomain") result = CreateDomain(a[0], a[1], a[2]);
  else if (name == "CreateRemoteAccount") result = CreateRemoteAccount(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  else if (name == "IsRasInstalled") result = IsRasInstalled();
  else if (name == "LoadRasProfiles") result = LoadRasProfiles(buffer.data());
  if (buffer[0] != '\0') std::printf("%s\n", buffer.data());
  return result;
}
