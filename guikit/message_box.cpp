#include "guikit/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "guikit/string_table.h"
#include "guikit/text.h"

namespace guikit {

namespace {

class QtMessageBoxes : public MessageBoxService {
 public:
  int Show(QWidget* parent, const std::string& text, const std::string& caption, uint32_t flags) override {
    QMessageBox box(parent);
    box.setText(Latin1(text));
    box.setWindowTitle(Latin1(caption));
    switch (flags & 0xF0) {
      case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct Button {
      QMessageBox::StandardButton qt;
      int answer;
    };
    std::vector<Button> buttons;
    switch (flags & 0xF) {
      case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
      case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
      case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
      default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const Button& b : buttons) set |= b.qt;
    box.setStandardButtons(set);
    size_t def = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    if (def < buttons.size()) box.setDefaultButton(buttons[def].qt);
    // Closing the box without a button is the Cancel of the box, or its only
    // button's answer.
    int pressed = box.exec();
    for (const Button& b : buttons)
      if (pressed == b.qt) return b.answer;
    for (const Button& b : buttons)
      if (b.answer == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].answer : IDCANCEL;
  }
};

std::shared_ptr<MessageBoxService>& Current() {
  static std::shared_ptr<MessageBoxService> service = std::make_shared<QtMessageBoxes>();
  return service;
}

}  // namespace

MessageBoxService& MessageBoxes() { return *Current(); }

void SetMessageBoxService(std::shared_ptr<MessageBoxService> service) {
  Current() = service ? std::move(service) : std::make_shared<QtMessageBoxes>();
}

int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, uint32_t flags) {
  // The service may be replaced while a box is open; keep this one alive.
  std::shared_ptr<MessageBoxService> service = Current();
  return service->Show(parent, text, caption, flags);
}

int ResourceMessageBox(const StringTable& strings, QWidget* parent, int textId, int captionId, uint32_t flags) {
  return ShowMessageBox(parent, strings.Load(textId, 260), strings.Load(captionId, 128), flags);
}

}  // namespace guikit
