// The converter program's Prompter on the message-box service of guikit:
// questions without an owner window, results over `owner`.
//
// GUI thread only.
#pragma once

#include "maintenance/convert/converter_program.h"

class QWidget;

namespace tvconvert {

class BoxPrompter : public convert::Prompter {
 public:
  explicit BoxPrompter(QWidget* owner) : owner_(owner) {}
  void Error(const std::string& text) override;
  void Results(const std::string& text, bool failed) override;
  Answer Ask(const std::string& text, bool withCancel) override;
  void Busy(bool on) override;

 private:
  QWidget* owner_;
};

}  // namespace tvconvert
