/*
 * Looks up the notifier's texts and keeps one process-wide busy flag, which BusyMark holds while a
 * message box is open.
 */
#include "clienttools/tvrspy/spy_strings.h"

#include <QtGlobal>

#include "guikit/message_box.h"
#include "guikit/string_table.h"

// Stays outside the namespace, since Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void InitSpyResources() { Q_INIT_RESOURCE(tvrspy); }

namespace tvrspy {

namespace {
bool g_busy = false;
}

std::string SpyText(int id) {
  static const guikit::StringTable table = [] {
    InitSpyResources();
    return guikit::StringTable::FromResource(":/tvrspy/tvrspy.strings");
  }();
  return table.Get(id);
}

std::string FormatSpyText(int id, const std::string& arg) {
  std::string text = SpyText(id);
  size_t at = text.find('%');
  if (at != std::string::npos && at + 1 < text.size() && (text[at + 1] == 's' || text[at + 1] == 'd'))
    text.replace(at, 2, arg);
  return text;
}

bool SpyBusy() { return g_busy; }

// taken_ reads the flag before the body sets it; a nested mark therefore gets false and leaves the
// flag to the outer one.
BusyMark::BusyMark() : taken_(!g_busy) { g_busy = true; }
BusyMark::~BusyMark() {
  if (taken_) g_busy = false;
}

int ShowSpyBoxUnlessBusy(const std::string& text, int captionId, uint32_t flags) {
  BusyMark mark;
  if (!mark.taken()) return 0;
  return guikit::ShowMessageBox(nullptr, text, SpyText(captionId), flags);
}

}  // namespace tvrspy
