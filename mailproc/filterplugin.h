// Filter plug-ins: an operator's own shared objects, named by a filter
// route's DLLName and exporting
//
//   extern "C" int32_t TVRFilterProc(FilterPluginRecord* record);
//
// For every recipient that no rule route claimed, the routers offer the
// message to every loaded plug-in in route-table order. A plug-in returns
// nonzero to take the message away (the message file is then closed and
// deleted) or 0 to let delivery go on; it may rewrite all four fields of the
// record first, and later plug-ins and the router see the rewritten values.
// Plug-ins run on the delivering thread, several at once, and must return.
#pragma once

#include <cstdint>
#include <string>

#pragma pack(push, 1)
// The one argument of TVRFilterProc, 774 bytes, packed. Texts are
// NUL-terminated; `File` is the open descriptor of the message file.
struct FilterPluginRecord {
  char Originator[255];
  char Recipient[255];
  char FileName[260];
  int32_t File;
};
#pragma pack(pop)
static_assert(sizeof(FilterPluginRecord) == 774, "plug-in record layout is fixed");

using FilterProc = int32_t (*)(FilterPluginRecord* record);

// Loads a plug-in library (dlopen). A name without "/" is looked for in
// TAVRIN_BIN first, then by the loader's own search. Null when the library
// cannot be loaded or does not export "TVRFilterProc" (the library is then
// unloaded again). Modules stay loaded for the life of the process.
void* LoadFilterPlugin(const char* libraryName);

// Offers the message to the plug-ins of the route table's rule rows, in row
// order. Returns true when one consumed it: the current file descriptor is
// then closed and the file deleted. Otherwise the (possibly rewritten)
// originator, recipient and file name are copied back (cut to 254, 254 and
// 259 characters, the widths of the routers' buffers). `file` is not
// replaced: a descriptor a plug-in put into the record is only used by later
// plug-ins and for the close. `route` is not used.
bool RunFilterPlugins(std::string& originator, std::string& recipient, std::string& fileName,
                      int file, const void* route = nullptr);
