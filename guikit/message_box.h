// Message boxes of the graphical tools. Every box a tool shows goes through
// one service, so tests answer Yes, No or Cancel without a modal box and see
// which texts were shown. The program's service shows a QMessageBox.
//
// Flags and answers keep the numbers the tools' code is written in: the
// button set in the low four bits, the icon in the next four, the default
// button above that.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace guikit {

class StringTable;

// Button sets.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
// Icons.
inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONASTERISK = 0x40;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
// Default button (the first when none is given).
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Shows `text` with `caption` over `parent` and returns the answer. Texts
  // are 8-bit bytes.
  virtual int Show(QWidget* parent, const std::string& text, const std::string& caption, uint32_t flags) = 0;
};

// The service in force (the QMessageBox one until another is set). Setting
// null restores that one.
MessageBoxService& MessageBoxes();
void SetMessageBoxService(std::shared_ptr<MessageBoxService> service);

// Shows a box through the service in force.
int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, uint32_t flags);

// The box of a text and a caption taken from `strings` by id: the text cut
// to 259 characters, the caption to 127; an id the table lacks gives an
// empty text.
int ResourceMessageBox(const StringTable& strings, QWidget* parent, int textId, int captionId, uint32_t flags);

}  // namespace guikit
