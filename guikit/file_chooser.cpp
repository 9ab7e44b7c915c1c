/*
 * Asks the user for a file through a replaceable chooser object. ChooseFile derives the start
 * folder and the Qt filter from the caller's text, hands them to the chooser in force and changes
 * the caller's path only on success.
 */
#include "guikit/file_chooser.h"

#include <QFileDialog>
#include <utility>
#include <vector>

#include "guikit/text.h"

namespace guikit {

namespace {

class QtFileChooser : public FileChooser {
 public:
  bool ChooseOpenFile(QWidget* parent, const FileDialogRequest& request, std::string& chosen) override {
    QFileDialog dialog(parent, QString(), Latin1(request.initialFolder), Latin1(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    chosen = dialog.selectedFiles().first().toLatin1().toStdString();
    return true;
  }
};

// Made on first use and returned by reference, so SetFileChooser replaces the chooser by assigning
// to the result.
std::shared_ptr<FileChooser>& Current() {
  static std::shared_ptr<FileChooser> chooser = std::make_shared<QtFileChooser>();
  return chooser;
}

// Keeps empty parts, so "a||b" gives "a", "", "b"; QtFileFilter pairs the parts by position and
// would slip out of step without them.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(sep, b);
    parts.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return parts;
    b = e + 1;
  }
}

}  // namespace

// The reference holds until SetFileChooser replaces the chooser, unless someone else shares
// ownership.
FileChooser& FileChoosers() { return *Current(); }

void SetFileChooser(std::shared_ptr<FileChooser> chooser) {
  Current() = chooser ? std::move(chooser) : std::make_shared<QtFileChooser>();
}

std::string QtFileFilter(const std::string& filter) {
  std::vector<std::string> parts = Split(filter, '|');
  std::string out;
  // A last description without a pattern part forms no pair and is ignored.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty() && parts[i + 1].empty()) break;  // a trailing "|"
    std::string patterns;
    for (std::string p : Split(parts[i + 1], ';')) {
      if (p == "*.*") p.erase(1);  // "*": every file
      if (p.empty()) continue;
      patterns += (patterns.empty() ? "" : " ") + p;
    }
    // A description that already names its patterns keeps them where they
    // are; Qt reads the patterns from the parentheses.
    std::string entry = parts[i];
    size_t open = entry.rfind('(');
    if (open != std::string::npos) entry = entry.substr(0, open);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    // "Text (*.txt)|*.txt;*.md|All|*.*" comes out as "Text (*.txt *.md);;All (*)".
    out += (out.empty() ? "" : ";;") + entry + " (" + patterns + ")";
  }
  return out;
}

bool ChooseFile(QWidget* parent, std::string& path, const std::string& filter, uint32_t flags) {
  FileDialogRequest request;
  size_t slash = path.rfind('/');
  request.initialFolder = slash == std::string::npos ? path : path.substr(0, slash);
  request.filter = QtFileFilter(filter);
  request.flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | flags;
  // This own share keeps the chooser alive if another one is set while its dialog is open.
  std::shared_ptr<FileChooser> chooser = Current();
  std::string chosen;
  if (!chooser->ChooseOpenFile(parent, request, chosen)) return false;
  path = chosen;
  return true;
}

}  // namespace guikit

