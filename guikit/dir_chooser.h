// ChooseDirDialog: the modal "Choose directory" dialog of the tools: the
// path edit (100), the tree of directories (200) and the drive list (300).
// It works on this machine, or on a server through the tool's logged-in
// control connection (the caption then names the server). The tree is
// filled lazily: the levels down to the start path and the directories the
// user opens, one listing each; a directory that holds sub-directories
// shows its expand button before it is listed.
//
// A start path whose directories do not all exist opens the tree down to
// the deepest one found; a level its parent cannot list (a server lists only
// the folders it serves) is still followed, as nothing says it is missing.
// Typed paths are not checked: the edit's text is the result.
//
// GUI thread only.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <memory>
#include <string>

#include "guikit/dir_listing.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace guikit {

inline constexpr int kDirPathId = 100;
inline constexpr int kDirTreeId = 200;
inline constexpr int kDriveListId = 300;

// The drive list: one item per drive, its text "<drive>  <label>", its
// data the drive item text ("<type>\t<drive>\t<label>").
class DriveBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveBox(QWidget* parent = nullptr);
  void AddDrive(const DriveItem& drive);
  // The selected drive (empty when none) and its picture's index (2 → 0,
  // 5 → 2, 4 → 3, 6 → 4, any other → 1; 0 when none is selected).
  std::string GetSelectedDrive() const;
  int GetSelectedDriveImage() const;
  // Selects the first drive that `path` begins with; false when none.
  bool SelectDrive(const std::string& path);
};

class ChooseDirDialog : public QDialog {
  Q_OBJECT

 public:
  // `path` is read now and written whenever the dialog closes (OK or
  // Cancel; callers use it after OK only). With a control socket (> 0) the
  // server's directories are shown, `host` in the caption.
  ChooseDirDialog(QWidget* parent, std::string& path, int controlSocket = 0, const std::string& host = "");
  ~ChooseDirDialog() override;
  // IDOK or IDCANCEL.
  int Execute();

  QTreeWidget* Tree() const { return tree_; }
  QLineEdit* PathEdit() const { return edit_; }
  // The tree path of an item ("/" for the root).
  std::string NodePath(const QTreeWidgetItem* item) const;

 protected:
  void done(int result) override;

 private:
  void ShowDrivePath(const std::string& path);
  void ListItem(QTreeWidgetItem* item);
  QTreeWidgetItem* AddDirectory(QTreeWidgetItem* parent, const DirectoryEntry& entry);

  std::string& path_;
  std::unique_ptr<DirectorySource> source_;
  QLineEdit* edit_;
  QTreeWidget* tree_;
  DriveBox* drives_;
};

// The user manager's call of the chooser: true when the user chose OK
// (`path` then holds the choice); false on Cancel, `path` unchanged.
bool ChooseDirectory(QWidget* parent, std::string& path, int controlSocket = 0, const std::string& host = "");

}  // namespace guikit
