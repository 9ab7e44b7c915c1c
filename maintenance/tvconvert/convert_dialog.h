// The converter's dialog: the source root and data folder, the destination
// root and data folder, and whether files that records name move along.
// OK converts (asking about missing destination folders and tables the
// destination has) and closes when the conversion ran; Cancel closes.
//
// GUI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace tvconvert {

// Control ids.
inline constexpr int kDialogId = 1000;
inline constexpr int kSourceRootId = 101;
inline constexpr int kSourceDataId = 102;
inline constexpr int kIncludeId = 103;
inline constexpr int kDestRootId = 104;
inline constexpr int kDestDataId = 105;

class ConvertDialog : public QDialog {
  Q_OBJECT
 public:
  // Fills the folders from the control service's InstallPath and ConfigPath.
  explicit ConvertDialog(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RootsChanged();
  void Ok();

  QLineEdit* sourceRoot_;
  QLineEdit* sourceData_;
  QLineEdit* destRoot_;
  QLineEdit* destData_;
  QCheckBox* include_;
};

}  // namespace tvconvert
