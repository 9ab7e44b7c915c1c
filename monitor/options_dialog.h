// TOptionsDlg: the "Monitor Settings" dialog (form 2000). It edits four keys
// of [TVRMON]: Interval (check 100 and edit 110), BufferSize (edit 200),
// FontFace and FontSize (shown in text 300 as "face, points", changed with
// the font button 310). It reads them when it opens and writes all four on
// OK, texts as typed (their readers make sense of them); Cancel writes
// nothing. Applying the new values is the caller's (the client).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace monitor {

inline constexpr int FormSettings = 2000;

// The font the dialog edits: face name (at most 31 characters) and logical
// height (negative: the characters' height in pixels).
struct LogFontDesc {
  std::string face;
  int height = -16;
};

// The text of the font field: "face, points" with the points rounded from
// the height at `dpi` pixels per inch.
std::string FontDisplayText(const LogFontDesc& font, int dpi);

// The font dialog behind button 310: true with `font` changed when the
// user chose a font. Replaceable for tests (null: the real one, which lists
// fixed-pitch fonts only).
using FontChooser = std::function<bool(QWidget* parent, LogFontDesc& font)>;
void SetFontChooser(FontChooser chooser);

class TOptionsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TOptionsDlg(QWidget* parent);

  const LogFontDesc& Font() const { return font_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void SetupWindow();
  void EnablePeriod();
  void ChooseFont();
  void ShowFont();
  void Ok();

  QCheckBox* automatic_;
  QLineEdit* period_;
  QLabel* seconds_;
  QLineEdit* buffer_;
  QLabel* fontText_;
  LogFontDesc font_;
};

}  // namespace monitor
