/*
 * Gets the name of a file to save from the function installed with SetSaveFileChooser, or from a
 * modal Qt dialog when none is installed.
 */
#include "monitor/save_file.h"

#include <QFileDialog>

#include "guikit/file_chooser.h"
#include "guikit/text.h"
#include "monitor/monitor_strings.h"

namespace monitor {

namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation.
std::function<bool(QWidget*, std::string&)>& Chooser() {
  static std::function<bool(QWidget*, std::string&)> chooser;
  return chooser;
}

}  // namespace

void SetSaveFileChooser(std::function<bool(QWidget* parent, std::string& path)> chooser) {
  Chooser() = std::move(chooser);
}

bool ChooseSaveFile(QWidget* parent, std::string& path) {
  if (Chooser()) return Chooser()(parent, path);
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setNameFilter(guikit::Latin1(guikit::QtFileFilter(Strings().Get(16043))));
  // `path` is written only after this check, so Cancel leaves the caller's string as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  path = guikit::ToBytes(dialog.selectedFiles().front());
  return true;
}

}  // namespace monitor
