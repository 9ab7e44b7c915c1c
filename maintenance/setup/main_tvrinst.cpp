// tvrinst: calls one function of the set-up library (libtvrinst.so) for
// package scripts and tests and prints its output buffer (GetNameOfHost,
// LoadRasProfiles).
//
// Exit codes, as a shell reads them: 0 when the function answered 1 (done,
// or yes: old data files found, dial-up present); 1 when it answered 0, with
// what that means on stderr (a domain that exists already, records that
// could not be written, no old data files, no dial-up); 2 for the usage, a
// copy of a home that still names the original's folders, or an argument
// refused before the call (a folder that is not there, a domain its rule
// refuses), named with its value and the reason - nothing is written then.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/home_folders.h"
#include "common/record_traits.h"
#include "common/value_rules.h"
#include "maintenance/setup/tvrinst.h"
#include "platform/home.h"
#include "platform/program_switches.h"
#include "platform/version.h"
#include "userdb/flatfile_index.h"

namespace {

struct Function {
  const char* name;
  int arguments;
  const char* usage;
  // The argument (from 0) naming a folder that must be there, or -1.
  int folder;
  // What an answer of 0 means, "%s" the folder's value where it is named.
  const char* zero;
};
const Function kFunctions[] = {
    {"GetNameOfHost", 0, "", -1, "the host name cannot be read"},
    {"UpdateOldVersion", 2, "OLDDIR NEWDIR", 0, "no data file of the previous version in %s"},
    {"DeleteOldVersionFiles", 1, "DIR", 0, "the old data files could not be deleted"},
    {"CreateDemoUser", 3, "CONFIGDIR INSTALLDIR DOMAIN", 0,
     "the sample records could not all be written to %s (a value does not fit its record field, or a file "
     "cannot be written)"},
    {"CreateDomain", 3, "CONFIGDIR DOMAIN FORWARD", 0,
     "the domain record could not be written to %s (a value does not fit its record field, or a file cannot be "
     "written)"},
    {"CreateRemoteAccount", 8, "CONFIGDIR NAME HOST LOGIN PASSWORD RASENTRY RASLOGIN RASPASSWORD", 0,
     "the remote account could not be written to %s (a value does not fit its record field, or a file cannot be "
     "written)"},
    {"IsRasInstalled", 0, "", -1, "dial-up networking cannot be used"},
    {"LoadRasProfiles", 0, "", -1, "dial-up networking cannot be used, or it has more than 50 entries"},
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

// The usage's word for argument `index` of `f` ("CONFIGDIR").
std::string ArgumentName(const Function& f, int index) {
  std::string words = f.usage;
  for (int i = 0; i < index && words.find(' ') != std::string::npos; ++i) words.erase(0, words.find(' ') + 1);
  return words.substr(0, words.find(' '));
}

// Why `path` is no folder the function can work in ("" when it is one).
std::string FolderFault(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "it is no folder";
  return std::string();
}

bool DomainExists(const std::string& configDir, const char* domain) {
  const std::string index = platform::JoinPath(configDir, std::string(records::Kind<DOMAINSTRUCT>::kFile) + ".idx");
  return userdb::IndexFind(domain, index, 0) >= 0;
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
  // The folder the records go to (or the old files are looked for in) is
  // there: a library function would otherwise find nothing to write to and
  // answer as for a domain that exists.
  if (f->folder >= 0)
    if (std::string why = FolderFault(a[f->folder]); !why.empty()) {
      std::fprintf(stderr, "tvrinst: %s %s: %s\n", ArgumentName(*f, f->folder).c_str(), a[f->folder], why.c_str());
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
  // A domain there before the call is what its answer 0 then means.
  const bool existed = name == "CreateDomain" && DomainExists(a[0], a[1]);
  int result = 0;
  if (name == "GetNameOfHost") result = GetNameOfHost(buffer.data());
  else if (name == "UpdateOldVersion") result = UpdateOldVersion(a[0], a[1]);
  else if (name == "DeleteOldVersionFiles") result = DeleteOldVersionFiles(a[0]);
  else if (name == "CreateDemoUser") result = CreateDemoUser(a[0], a[1], a[2]);
  else if (name == "CreateDomain") result = CreateDomain(a[0], a[1], a[2]);
  else if (name == "CreateRemoteAccount")
    result = CreateRemoteAccount(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  else if (name == "IsRasInstalled") result = IsRasInstalled();
  else if (name == "LoadRasProfiles") result = LoadRasProfiles(buffer.data());
  if (buffer[0] != '\0') std::printf("%s\n", buffer.data());
  if (result == 1) return 0;
  if (existed) {
    std::fprintf(stderr, "tvrinst: %s: the domain %s exists already in %s\n", f->name, a[1], a[0]);
  } else {
    std::string said(f->zero);
    if (const size_t at = said.find("%s"); at != std::string::npos) said.replace(at, 2, a[f->folder]);
    std::fprintf(stderr, "tvrinst: %s: %s\n", f->name, said.c_str());
  }
  return 1;
}
