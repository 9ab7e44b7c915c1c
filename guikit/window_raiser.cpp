/*
 * Listens on a window channel and brings the program's front window forward when a request
 * arrives. Open ties a socket notifier to the channel's descriptor, and each activation runs Take,
 * which picks the window and then emits raised.
 */
#include "guikit/window_raiser.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

namespace guikit {

WindowRaiser::WindowRaiser(QObject* parent) : QObject(parent) {}

WindowRaiser::~WindowRaiser() {
  // The notifier watches the channel's descriptor, so it must go before the channel closes or
  // reopens.
  notifier_.reset();
  channel_.Close();
}

platform::WindowChannel::Listen WindowRaiser::Open(const std::string& path) {
  notifier_.reset();
  const platform::WindowChannel::Listen result = channel_.Open(path);
  if (result == platform::WindowChannel::Listen::Ok) {
    notifier_ = std::make_unique<QSocketNotifier>(channel_.fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &WindowRaiser::Take);
  }
  return result;
}

QWidget* WindowRaiser::FrontWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  // The program's dialog before any other window it shows beside it.
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog)) continue;
    if (qobject_cast<QDialog*>(w) != nullptr) return w;
    if (window == nullptr) window = w;
  }
  return window;
}

void WindowRaiser::Take() {
  if (!channel_.TakeRequests()) return;
  QWidget* window = FrontWindow();
  if (window != nullptr) {
    // Clearing only the minimized bit lets a maximized window come back maximized.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
  }
  // Emitted even when no window was found; receivers must then expect null.
  emit raised(window);
}

}  // namespace guikit
