// The Save As dialog of the monitor's views: the filter "Text files
// (*.txt)|*.txt|All files (*.*)|*.*", default extension "txt", the folder
// must exist, the user is asked before a file is overwritten. A replaceable
// service, so tests answer it without a modal dialog.
//
// GUI thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace monitor {

// True with `path` set when the user chose a file; false on Cancel.
bool ChooseSaveFile(QWidget* parent, std::string& path);

// Replaces the dialog (null: the real one again).
void SetSaveFileChooser(std::function<bool(QWidget* parent, std::string& path)> chooser);

}  // namespace monitor
