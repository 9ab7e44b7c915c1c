#include "guikit/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <utility>
#include <vector>

#include "guikit/string_table.h"
#include "guikit/text.h"

namespace guikit {

namespace {

// A text whose lines hold tabs is laid out in columns: the parts of each
// line between tabs (a run of tabs is one step) in the cells of a table
// row, so what follows labels of different widths lines up whatever the
// font, as the desktop box's tab stops lined it up for the font it was
// written for. A line without a tab spans the row. Other texts stay plain.
void SetBoxText(QMessageBox& box, const std::string& text) {
  if (text.find('\t') == std::string::npos) {
    box.setText(Latin1(text));
    return;
  }
  std::vector<std::vector<QString>> rows;
  size_t columns = 1;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<QString> cells;
    for (size_t from = at; from <= end;) {
      size_t tab = text.find('\t', from);
      if (tab == std::string::npos || tab > end) tab = end;
      cells.push_back(Latin1(text.substr(from, tab - from)));
      from = tab + 1;
      while (from < end && text[from] == '\t') ++from;
    }
    columns = std::max(columns, cells.size());
    rows.push_back(std::move(cells));
    at = end + 1;
  }
  QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
  for (const std::vector<QString>& cells : rows) {
    html += QStringLiteral("<tr>");
    for (size_t c = 0; c < cells.size(); ++c) {
      const bool last = c + 1 == cells.size();
      const size_t span = last ? columns - c : 1;
      html += QStringLiteral("<td style=\"white-space:pre; padding-right:%1px\"%2>%3</td>")
                  .arg(last ? 0 : 12)
                  .arg(span > 1 ? QStringLiteral(" colspan=\"%1\"").arg(span) : QString())
                  .arg(cells[c].toHtmlEscaped());
    }
    html += QStringLiteral("</tr>");
  }
  html += QStringLiteral("</table>");
  box.setTextFormat(Qt::RichText);
  box.setText(html);
}

class QtMessageBoxes : public MessageBoxService {
 public:
  int Show(QWidget* parent, const std::string& text, const std::string& caption, uint32_t flags) override {
    QMessageBox box(parent);
    SetBoxText(box, text);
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
