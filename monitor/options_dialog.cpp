/*
 * Builds the settings dialog in code, fills it from the stored values and writes them back on OK.
 * The chosen font lives in a member and not in a control: choosing one changes that member and the
 * text shown for it, and the settings see it only when OK writes all values together. Heights are
 * kept in pixels and shown in points, so the conversion between them depends on the screen's
 * resolution.
 */
#include "monitor/options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "guikit/control_id.h"
#include "guikit/text.h"
#include "monitor/images.h"
#include "monitor/monitor_settings.h"

namespace monitor {

namespace {

// As in Windows' LOGFONT, whose 32-character face name includes the terminating zero.
constexpr size_t kMaxFaceName = 31;

// A static inside a function, so it exists from the first use on, whichever file calls first.
// While it is empty, ChooseFont opens the real dialog.
FontChooser& Chooser() {
  static FontChooser chooser;
  return chooser;
}

// Uses the widget's own screen, else the primary one, else 96. The result is above 0, so it can
// serve as a divisor.
int ScreenDpi(const QWidget* w) {
  const QScreen* s = w != nullptr && w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  int dpi = s != nullptr ? static_cast<int>(std::lround(s->logicalDotsPerInchY())) : 96;
  return dpi > 0 ? dpi : 96;
}

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits and rounded on its magnitude, then the sign is put back: -10
  // * 72 / 96 gives (720 + 48) / 96 = 8, so -8 for -7.5. `c` must not be 0.
  long long p = static_cast<long long>(a) * b;
  long long q = (std::llabs(p) + std::llabs(static_cast<long long>(c)) / 2) / std::llabs(static_cast<long long>(c));
  return static_cast<int>((p < 0) != (c < 0) ? -q : q);
}

bool RealFontDialog(QWidget* parent, LogFontDesc& font) {
  QFont initial(guikit::Latin1(font.face));
  // A pixel size must be positive, so the sign of the height is dropped, and a height of 0 opens
  // the dialog at 16.
  initial.setPixelSize(font.height < 0 ? -font.height : (font.height > 0 ? font.height : 16));
  bool ok = false;
  QFont chosen = QFontDialog::getFont(&ok, initial, parent, QString(), QFontDialog::MonospacedFonts);
  if (!ok) return false;
  font.face = guikit::ToBytes(chosen.family()).substr(0, kMaxFaceName);
  int pixels = chosen.pixelSize();
  // pixelSize() is -1 for a font given in points. 12 points at 96 dpi become 12 * 96 / 72 = 16
  // pixels, stored as height -16.
  if (pixels <= 0) pixels = MulDiv(static_cast<int>(std::lround(chosen.pointSizeF())), ScreenDpi(parent), 72);
  font.height = -pixels;
  return true;
}

}  // namespace

// A height of -16 at 96 dpi gives -(-16 * 72 / 96) = 12 points. `dpi` must not be 0.
std::string FontDisplayText(const LogFontDesc& font, int dpi) {
  char text[96];
  std::snprintf(text, sizeof text, "%s, %d", font.face.c_str(), -MulDiv(font.height, 72, dpi));
  return text;
}

void SetFontChooser(FontChooser chooser) { Chooser() = std::move(chooser); }

TOptionsDlg::TOptionsDlg(QWidget* parent) : QDialog(parent) {
  guikit::SetControlId(this, FormSettings);
  setWindowTitle(QStringLiteral("Monitor Settings"));

  automatic_ = guikit::SetControlId(new QCheckBox(QStringLiteral("Update automatically every")), 100);
  period_ = guikit::SetControlId(new QLineEdit, 110);
  period_->setMaximumWidth(60);
  seconds_ = guikit::SetControlId(new QLabel(QStringLiteral("Seconds")), 111);
  auto* interval = new QGroupBox(QStringLiteral("Interval"));
  auto* intervalRow = new QHBoxLayout(interval);
  intervalRow->addWidget(automatic_);
  intervalRow->addWidget(period_);
  intervalRow->addWidget(seconds_);
  intervalRow->addStretch();

  buffer_ = guikit::SetControlId(new QLineEdit, 200);
  buffer_->setMaximumWidth(60);
  auto* bufferBox = new QGroupBox(QStringLiteral("Buffer"));
  auto* bufferRow = new QHBoxLayout(bufferBox);
  bufferRow->addWidget(new QLabel(QStringLiteral("Max. event log buffer size:")));
  bufferRow->addWidget(buffer_);
  bufferRow->addWidget(new QLabel(QStringLiteral("kBytes")));
  bufferRow->addStretch();

  fontText_ = guikit::SetControlId(new QLabel, 300);
  fontText_->setAlignment(Qt::AlignCenter);
  fontText_->setFrameShape(QFrame::StyledPanel);
  auto* fontButton = guikit::SetControlId(new QPushButton, 310);
  fontButton->setIcon(QIcon(FontGlyph()));
  fontButton->setIconSize(QSize(20, 20));
  // Otherwise Enter would press this button while it has the focus; this way it goes to OK, the
  // default button.
  fontButton->setAutoDefault(false);
  auto* fontBox = new QGroupBox(QStringLiteral("Event log font"));
  auto* fontRow = new QHBoxLayout(fontBox);
  fontRow->addWidget(fontText_, 1);
  fontRow->addWidget(fontButton);

  auto* ok = guikit::SetControlId(new QPushButton(QStringLiteral("OK")), 1);
  ok->setDefault(true);
  auto* cancel = guikit::SetControlId(new QPushButton(QStringLiteral("Cancel")), 2);
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  // The controls were created without a parent; installing the layouts makes them children of the
  // dialog, which deletes them.
  auto* box = new QVBoxLayout(this);
  box->addWidget(interval);
  box->addWidget(bufferBox);
  box->addWidget(fontBox);
  box->addLayout(buttons);

  connect(automatic_, &QCheckBox::toggled, this, &TOptionsDlg::EnablePeriod);
  connect(fontButton, &QPushButton::clicked, this, &TOptionsDlg::ChooseFont);
  connect(ok, &QPushButton::clicked, this, &TOptionsDlg::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Comes last, since it writes into the controls created above.
  SetupWindow();
}

void TOptionsDlg::SetupWindow() {
  long interval = GetMonitorInt("Interval", 0);
  automatic_->setChecked(interval != 0);
  // With no interval stored, 2 is only a suggestion in a disabled field; it is saved if the user
  // ticks the box.
  period_->setText(interval != 0 ? QString::number(interval) : QStringLiteral("2"));
  // Needed although toggled is connected: setChecked sends no signal when the box is already in
  // that state, as with a stored 0.
  EnablePeriod();
  // Shows the stored text itself, not the corrected number of BufferKilobytes: a stored "0"
  // appears as 0, though readers take it as 1.
  buffer_->setText(guikit::Latin1(GetMonitorString("BufferSize", "12").substr(0, 127)));
  const std::string fixedFace = guikit::ToBytes(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  // A missing key gives the system's fixed-pitch face here; a key stored with an empty value gets
  // it in the next step.
  std::string face = GetMonitorString("FontFace", fixedFace).substr(0, 127);
  // The face name of a font description holds 31 characters.
  font_.face = (face.empty() ? fixedFace : face).substr(0, kMaxFaceName);
  font_.height = static_cast<int>(GetMonitorInt("FontSize", -16));
  ShowFont();
}

// Centres the dialog at show time, when its size is known. The screen's origin is added for second
// monitors: 400 pixels wide on a 1920 pixel screen starting at x = 1920, it lands at 1920 + 760 =
// 2680.
void TOptionsDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (const QScreen* s = screen()) {
    const QRect g = s->geometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
}

void TOptionsDlg::EnablePeriod() {
  const bool on = automatic_->isChecked();
  period_->setEnabled(on);
  seconds_->setEnabled(on);
}

void TOptionsDlg::ShowFont() { fontText_->setText(guikit::Latin1(FontDisplayText(font_, ScreenDpi(this)))); }

void TOptionsDlg::ChooseFont() {
  // Works on a copy, so a cancelled choice leaves `font_` as it was.
  LogFontDesc chosen = font_;
  const bool ok = Chooser() ? Chooser()(this, chosen) : RealFontDialog(this, chosen);
  if (!ok) return;
  // A replaced chooser may return a longer name, so the limit is applied here again.
  chosen.face = chosen.face.substr(0, kMaxFaceName);
  font_ = chosen;
  ShowFont();
}

// An unticked box is stored as interval "0", so the period typed beside it is not kept. accept()
// follows the writes, so a caller that sees the dialog accepted reads the new values.
void TOptionsDlg::Ok() {
  WriteMonitorString("Interval",
                     automatic_->isChecked() ? guikit::ToBytes(period_->text()).substr(0, 127) : std::string("0"));
  WriteMonitorString("BufferSize", guikit::ToBytes(buffer_->text()));
  WriteMonitorString("FontSize", std::to_string(font_.height));
  WriteMonitorString("FontFace", font_.face);
  accept();
}

}  // namespace monitor
