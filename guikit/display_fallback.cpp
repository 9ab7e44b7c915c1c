#include "clienttools/help/desktop.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "guikit/message_box.h"

namespace clienttools {

namespace {

class ConsoleBoxes : public guikit::MessageBoxService {
 public:
  int Show(QWidget*, const std::string& text, const std::string& caption, uint32_t flags) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    const bool second = (flags & guikit::MB_DEFBUTTON2) != 0;
    switch (flags & 0xF) {
      case guikit::MB_OKCANCEL: return second ? guikit::IDCANCEL : guikit::IDOK;
      case guikit::MB_YESNO:
      case guikit::MB_YESNOCANCEL: return second ? guikit::IDNO : guikit::IDYES;
      case guikit::MB_RETRYCANCEL: return second ? guikit::IDCANCEL : guikit::IDRETRY;
      default: return guikit::IDOK;
    }
  }
};

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

void PrepareDisplay() {
  if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void UseConsoleBoxesOffscreen() {
  QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
    guikit::SetMessageBoxService(std::make_shared<ConsoleBoxes>());
}

}  // namespace clienttools
