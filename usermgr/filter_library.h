// Whether a file is a filter library for static routes: a shared object
// whose dynamic symbol table exports the filter entry point. The file is
// only read, never loaded: a library's constructors are code of its own and
// must not run inside the user manager.
//
// Pure file reading; any thread.
#pragma once

#include <string>

namespace usermgr {

// The exported entry point of a filter library.
inline constexpr const char* kFilterEntryPoint = "TVRFilterProc";

// True when `path` is an ELF shared object (of this machine's word size)
// that defines `symbol` as a global or weak symbol of its dynamic symbol
// table. False for anything else: no such file, another format, a damaged
// table, a symbol only imported.
bool SharedObjectExports(const std::string& path, const std::string& symbol);

}  // namespace usermgr
