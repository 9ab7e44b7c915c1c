// ChooseFile: the file-open dialog of the tools. The dialog itself is a
// replaceable service, so tests answer it (and see the folder and filter it
// was opened with) without a modal dialog.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace guikit {

// Flags of the file dialog; ChooseFile always adds OFN_HIDEREADONLY and
// OFN_PATHMUSTEXIST.
inline constexpr uint32_t OFN_HIDEREADONLY = 0x4;
inline constexpr uint32_t OFN_PATHMUSTEXIST = 0x800;
inline constexpr uint32_t OFN_FILEMUSTEXIST = 0x1000;

struct FileDialogRequest {
  std::string initialFolder;  // where the dialog starts
  std::string filter;         // Qt form: "Description (*.x);;All files (*)"
  uint32_t flags = 0;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // True and `chosen` set when the user chose a file; false on cancel.
  virtual bool ChooseOpenFile(QWidget* parent, const FileDialogRequest& request, std::string& chosen) = 0;
};

// The chooser in force (a QFileDialog until another is set; null restores it).
FileChooser& FileChoosers();
void SetFileChooser(std::shared_ptr<FileChooser> chooser);

// The tools' filter form "Description|pattern|Description|pattern" as a Qt
// filter; a pattern list "*.a;*.b" becomes "*.a *.b", and "*.*" becomes "*".
std::string QtFileFilter(const std::string& filter);

// Runs the file-open dialog in the folder part of `path` (up to its last
// "/"; the whole text when it holds none), with no file name preset, the
// filter and OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | flags. On OK the chosen
// path replaces `path` and the result is true; otherwise `path` stays.
bool ChooseFile(QWidget* parent, std::string& path, const std::string& filter, uint32_t flags);

}  // namespace guikit
