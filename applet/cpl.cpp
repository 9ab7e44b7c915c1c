/*
 * Answers the messages a control panel host sends, describing one applet and running its dialog on
 * request. A double-click blocks in the dialog's event loop, and g_open, set just for that time,
 * turns a second one into raising the open window.
 */
#include "applet/cpl.h"

#include <QApplication>
#include <cstring>
#include <string>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "common/settings.h"

namespace applet {

namespace {

TavrinDlg* g_open = nullptr;

// Zeroes the whole field, then copies at most size - 1 bytes, so the 64-byte szInfo keeps up to 63
// and a closing zero. size must be at least 1.
void CopyText(char* to, size_t size, const std::string& text) {
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(size - 1, text.size()));
}

}  // namespace

bool CplDialogOpen() { return g_open != nullptr; }

int32_t CplApplet(void*, unsigned message, intptr_t param1, intptr_t param2) {
  switch (message) {
    case CPL_INIT:
    case CPL_GETCOUNT:
    case CPL_SELECT:
    case CPL_STOP:
      return 1;
    case CPL_NEWINQUIRE: {
      auto* info = reinterpret_cast<NEWCPLINFO*>(param2);
      if (info == nullptr) return 0;
      info->dwSize = sizeof(NEWCPLINFO);
      info->dwFlags = 0;
      info->dwHelpContext = 0;
      info->lData = 0;
      info->hIcon = 1;
      CopyText(info->szName, sizeof info->szName, "TAVRIN");
      CopyText(info->szInfo, sizeof info->szInfo, Text(IsWindowsNt ? StrInfoNt : StrInfo95, 255));
      CopyText(info->szHelpFile, sizeof info->szHelpFile, "");
      return 0;
    }
    case CPL_DBLCLK: {
      if (g_open != nullptr) {
        g_open->raise();
        g_open->activateWindow();
        return 0;
      }
      if (QApplication::instance() == nullptr) return 0;
      const char* text = reinterpret_cast<const char*>(param1);
      TavrinDlg dlg(nullptr, text ? text : "");
      dlg.AddPages();
      g_open = &dlg;
      dlg.Execute();
      // Cleared before the local dlg is destroyed, or the next double-click would use a dead
      // window.
      g_open = nullptr;
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace applet
