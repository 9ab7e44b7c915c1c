// TLedGadget: the activity lamp at the right end of the status bar, lit
// while the views are being refreshed. SetLit repaints it at once, so the
// lamp shows even while the refresh keeps the event loop busy.
//
// GUI thread only.
#pragma once

#include <QWidget>

namespace monitor {

class TLedGadget : public QWidget {
  Q_OBJECT

 public:
  explicit TLedGadget(QWidget* parent = nullptr);

  bool Lit() const { return lit_; }
  void SetLit(bool lit);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  bool lit_ = false;
};

}  // namespace monitor
