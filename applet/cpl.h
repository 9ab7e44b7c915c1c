// The control panel applet's entry: CPlApplet(window, message, param1,
// param2). The library tavrin.cpl exports it (main_cpl.cpp) and nothing
// else; hosts load the library and call it with CPL_DBLCLK.
//
// CPL_DBLCLK runs the configuration dialog in an event loop of its own and
// returns when it has closed; the host's windows stay usable meanwhile, and
// a second CPL_DBLCLK while the dialog is open raises it and returns at
// once. param1 of CPL_DBLCLK points to the connection text
// "host;login;password" (null or empty: this machine).
//
// The GUI thread of a process that has a QApplication.
#pragma once

#include <cstdint>

namespace applet {

inline constexpr unsigned CPL_INIT = 1;
inline constexpr unsigned CPL_GETCOUNT = 2;
inline constexpr unsigned CPL_INQUIRE = 3;
inline constexpr unsigned CPL_SELECT = 4;
inline constexpr unsigned CPL_DBLCLK = 5;
inline constexpr unsigned CPL_STOP = 6;
inline constexpr unsigned CPL_EXIT = 7;
inline constexpr unsigned CPL_NEWINQUIRE = 8;

// The record CPL_NEWINQUIRE fills: 32-bit fields, 244 bytes.
struct NEWCPLINFO {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHelpContext;
  int32_t lData;
  uint32_t hIcon;  // the library's icon number
  char szName[32];
  char szInfo[64];
  char szHelpFile[128];
};
static_assert(sizeof(NEWCPLINFO) == 244);

int32_t CplApplet(void* window, unsigned message, intptr_t param1, intptr_t param2);

// True while the configuration dialog is open.
bool CplDialogOpen();

}  // namespace applet
