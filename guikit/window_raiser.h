// A program with one window per home (the configuration program): while it
// runs it answers at its window channel (platform/window_channel.h), and a
// request brings its window to the front: the modal dialog open now, else
// its dialog, else its first visible top-level window; shown again when
// minimised, raised and activated.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "platform/window_channel.h"

class QSocketNotifier;
class QWidget;

namespace guikit {

class WindowRaiser : public QObject {
  Q_OBJECT

 public:
  explicit WindowRaiser(QObject* parent = nullptr);
  ~WindowRaiser() override;

  // Listens at `path` (platform::WindowChannelPath of the program). Taken:
  // this home's window of the program is open elsewhere and was asked to
  // come to the front, so this start has nothing to show.
  platform::WindowChannel::Listen Open(const std::string& path);

  // The window a request brings to the front now; null when none is shown.
  static QWidget* FrontWindow();

 signals:
  // A request came and `window` (null when none is shown) was brought to
  // the front.
  void raised(QWidget* window);

 private:
  void Take();

  platform::WindowChannel channel_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace guikit
