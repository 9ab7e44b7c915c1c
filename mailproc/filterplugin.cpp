/*
 * Loads plug-in libraries through the dynamic loader and passes a message through those held by
 * the rule rows. Loading rejects a library without the entry symbol; running looks the symbol up
 * again from the row's module handle, so no function pointer is kept. Each plug-in gets a fresh
 * record filled from the values the previous one left.
 */
#include "mailproc/filterplugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "common/address.h"
#include "common/mailpaths.h"
#include "mailproc/routetable.h"
#include "platform/home.h"

void* LoadFilterPlugin(const char* libraryName) {
  if (!libraryName || !*libraryName) return nullptr;
  std::string name = ForwardSlashes(libraryName);
  void* module = nullptr;
  if (name.find('/') == std::string::npos) {
    std::string local = platform::JoinPath(platform::TavrinBin(), name);
    if (::access(local.c_str(), R_OK) == 0) module = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // Also reached when the local copy is readable but fails to load.
  if (!module) module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  if (!::dlsym(module, "TVRFilterProc")) {
    ::dlclose(module);
    return nullptr;
  }
  return module;
}

bool RunFilterPlugins(std::string& originator, std::string& recipient, std::string& fileName,
                      int file, const void* /*route*/) {
  auto table = GetRouteTable();
  int current = file;
  for (const RuleRow& row : table->rules) {
    if (!row.module) continue;
    auto proc = reinterpret_cast<FilterProc>(::dlsym(row.module, "TVRFilterProc"));
    if (!proc) continue;
    FilterPluginRecord record;
    std::memset(&record, 0, sizeof record);
    CopyBounded(record.Originator, originator.c_str(), sizeof record.Originator);
    CopyBounded(record.Recipient, recipient.c_str(), sizeof record.Recipient);
    CopyBounded(record.FileName, fileName.c_str(), sizeof record.FileName);
    record.File = current;
    if (proc(&record) != 0) {
      // Uses the descriptor and name from before this call: what the consuming plug-in itself
      // wrote into the record is ignored.
      if (current >= 0) ::close(current);
      ::unlink(fileName.c_str());
      return true;
    }
    // The bound holds even if the plug-in overwrote the terminator: 255 filled bytes yield 254
    // characters.
    originator = std::string(record.Originator, strnlen(record.Originator, sizeof record.Originator - 1));
    recipient = std::string(record.Recipient, strnlen(record.Recipient, sizeof record.Recipient - 1));
    fileName = std::string(record.FileName, strnlen(record.FileName, sizeof record.FileName - 1));
    current = record.File;
  }
  return false;
}
