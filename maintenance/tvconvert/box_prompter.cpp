/*
 * Carries the converter's errors, results and questions to message boxes, and its busy state to
 * the application's cursor.
 */
#include "maintenance/tvconvert/box_prompter.h"

#include <QApplication>
#include <QCursor>

#include "guikit/message_box.h"

namespace tvconvert {

void BoxPrompter::Error(const std::string& text) {
  guikit::ShowMessageBox(nullptr, text, "Error", guikit::MB_OK | guikit::MB_ICONSTOP);
}

void BoxPrompter::Results(const std::string& text, bool failed) {
  guikit::ShowMessageBox(owner_, text, failed ? "Error" : convert::kResultsCaption,
                         guikit::MB_OK | (failed ? guikit::MB_ICONSTOP : guikit::MB_ICONINFORMATION));
}

convert::Prompter::Answer BoxPrompter::Ask(const std::string& text, bool withCancel) {
  int answer = guikit::ShowMessageBox(nullptr, text, "Question",
                                      (withCancel ? guikit::MB_YESNOCANCEL : guikit::MB_YESNO) | guikit::MB_ICONQUESTION);
  if (answer == guikit::IDYES) return Answer::Yes;
  if (answer == guikit::IDNO) return Answer::No;
  // Reached for a result other than Yes or No, such as IDCANCEL. Where Cancel was not offered it
  // becomes No, so a caller gets Cancel only when it asked for it.
  return withCancel ? Answer::Cancel : Answer::No;
}

// Qt stacks override cursors, so each call with true needs a matching one with false.
void BoxPrompter::Busy(bool on) {
  if (on)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

}  // namespace tvconvert
