#include "win95/shell_tray.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/spawn.h"
#include "platform/window_channel.h"

namespace {

// The settings program the launcher opens: the configuration program that
// opens the control panel applet on its own.
constexpr const char* kLauncherProgram = "tvrconfig";

// An envelope; the active icon carries a lit corner.
QIcon DrawIcon(bool active) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(QColor(250, 250, 240));
  p.drawRect(3, 8, 26, 17);
  p.drawLine(3, 8, 16, 18);
  p.drawLine(29, 8, 16, 18);
  if (active) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 170, 0));
    p.drawEllipse(20, 18, 11, 11);
  }
  return QIcon(pixmap);
}

}  // namespace

ShellTray::ShellTray(const QString& tip, const QString& stopText, int id, QObject* parent)
    : QObject(parent), tip_(tip), id_(id), idleIcon_(DrawIcon(false)), activeIcon_(DrawIcon(true)),
      menu_(std::make_unique<QMenu>()) {
  onProperties = [] { OpenLauncher(); };
  QAction* properties = menu_->addAction(QStringLiteral("&Properties"));
  properties->setData(kIdmProperties);
  QAction* stop = menu_->addAction(stopText);
  stop->setData(kIdmStopServer);
  connect(menu_.get(), &QMenu::triggered, this, [this](QAction* a) { Command(a->data().toInt()); });
}

ShellTray::~ShellTray() { Remove(); }

QIcon ShellTray::icon() const { return active_ ? activeIcon_ : idleIcon_; }

bool ShellTray::Add() {
  ++attempts_;
  if (added_) return true;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  tray_ = new QSystemTrayIcon(icon(), this);
  tray_->setToolTip(tip_);
  tray_->setContextMenu(menu_.get());
  connect(tray_, &QSystemTrayIcon::activated, this, &ShellTray::Activated);
  tray_->show();
  added_ = true;
  return true;
}

void ShellTray::RetryAdd() {
  if (!added_) Add();
}

void ShellTray::Remove() {
  if (tray_) {
    tray_->hide();
    tray_->deleteLater();
    tray_ = nullptr;
  }
  added_ = false;
}

void ShellTray::SetActive(bool active) {
  active_ = active;
  if (tray_) tray_->setIcon(icon());
}

void ShellTray::Command(int id) {
  if (id == kIdmProperties) {
    if (onProperties) onProperties();
  } else if (id == kIdmStopServer) {
    if (onStop) onStop();
  }
}

void ShellTray::Activated(QSystemTrayIcon::ActivationReason why) {
  if (why == QSystemTrayIcon::DoubleClick) Command(kIdmProperties);
}

int OpenLauncher() {
  // This home's dialog, of this user: a configuration program of another
  // home (or user) running on the machine is none of ours.
  if (platform::RaiseChannelWindow(platform::WindowChannelPath(kLauncherProgram))) return 0;
  std::string program = platform::JoinPath(platform::TavrinBin(), kLauncherProgram);
  // Not the tray program's blocked signals: the launcher ends on kill and
  // at the end of the session like any program.
  return platform::StartDetached(program, {}) ? 1 : -1;
}
