/*
 * Chooses Qt's offscreen platform through the environment when no display is set, and answers
 * message boxes on standard error when the running platform shows no windows.
 */
#include "guikit/display_fallback.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "guikit/message_box.h"

namespace guikit {

namespace {

class ConsoleBoxes : public MessageBoxService {
 public:
  int Show(QWidget*, const std::string& text, const std::string& caption, uint32_t flags) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    const bool second = (flags & MB_DEFBUTTON2) != 0;
    // The low four bits select the button set: MB_YESNO with MB_DEFBUTTON2 answers IDNO, without
    // it IDYES.
    switch (flags & 0xF) {
      case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
      case MB_YESNO:
      case MB_YESNOCANCEL: return second ? IDNO : IDYES;
      case MB_RETRYCANCEL: return second ? IDCANCEL : IDRETRY;
      default: return IDOK;
    }
  }
};

// A variable that exists but is empty counts as not set.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

void PrepareDisplay() {
  // Overwriting is needed because QT_QPA_PLATFORM may exist with an empty value, which setenv
  // would otherwise keep.
  if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool WithoutDisplay() {
  QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void UseConsoleBoxesOffscreen() {
  if (WithoutDisplay()) SetMessageBoxService(std::make_shared<ConsoleBoxes>());
}

}  // namespace guikit
