#include "guikit/test_services.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

namespace guikit {

namespace {

// The QPointer turns null when the timer is deleted, by whatever route, so the slot never points
// at a dead timer.
QPointer<QTimer>& PendingModal() {
  static QPointer<QTimer> timer;
  return timer;
}

}  // namespace


// The box is recorded before an answer is picked, so boxes nobody scripted show up in `shown` too.
int ScriptedMessageBoxes::Show(QWidget*, const std::string& text, const std::string& caption, uint32_t flags) {
  shown.push_back({text, caption, flags});
  if (answers.empty()) return unscripted;
  int a = answers.front();
  answers.pop_front();
  return a;
}

bool RecordingLauncher::Help(const std::string& helpFile, HelpCommand command, int context) {
  help.push_back({helpFile, command, context});
  return result;
}

bool RecordingLauncher::OpenFile(const std::string& path) {
  opened.push_back(path);
  return result;
}

bool ScriptedFileChooser::ChooseOpenFile(QWidget*, const FileDialogRequest& request, std::string& chosen) {
  requests.push_back(request);
  // With no answer queued `chosen` keeps its value; a queued empty answer clears it. Both return
  // false, as Cancel does.
  if (answers.empty()) return false;
  chosen = answers.front();
  answers.pop_front();
  return !chosen.empty();
}

TestServices::TestServices()
    : boxes_(std::make_shared<ScriptedMessageBoxes>()),
      launcher_(std::make_shared<RecordingLauncher>()),
      files_(std::make_shared<ScriptedFileChooser>()) {
  SetMessageBoxService(boxes_);
  SetLauncher(launcher_);
  SetFileChooser(files_);
}

TestServices::~TestServices() {
  // A timer left behind would run this test's action on a dialog of a later test. Deleting null is
  // harmless.
  delete PendingModal().data();  // a dialog the test waited for in vain
  SetMessageBoxService(nullptr);
  SetLauncher(nullptr);
  SetFileChooser(nullptr);
}

void OnNextModal(std::function<void(QWidget* dialog)> act) {
  // A new action replaces one still waiting, which then never runs.
  delete PendingModal().data();
  // A timer of interval 0 runs whenever an event loop is idle, so also
  // inside the dialog's exec(); it acts once the dialog is the modal one.
  auto* timer = new QTimer(qApp);
  PendingModal() = timer;
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Returning leaves the timer running, so it looks again at the next idle moment.
    if (modal == nullptr || !modal->isVisible()) return;
    // Stopped before `act`, which may run event loops of its own in which the timer would fire
    // again. deleteLater is needed because deleting the timer here would destroy the lambda that
    // is running.
    timer->stop();
    timer->deleteLater();
    // `act` may close or even delete the dialog; the QPointer is then null and the reject below is
    // skipped.
    QPointer<QWidget> dialog = modal;
    act(modal);
    if (auto* d = qobject_cast<QDialog*>(dialog.data()); d && d->isVisible()) d->reject();
  });
  timer->start();
}

// A timer whose action has begun is stopped but lives on until its deferred deletion, so a null
// check alone would still report it as pending.
bool ModalActionPending() { return !PendingModal().isNull() && PendingModal()->isActive(); }

void DoubleClickAt(QWidget* viewport, const QPoint& pos) {
  QPointer<QWidget> target = viewport;
  // Worked out once, before the first event, because the viewport may be gone after any of them.
  QPointF global = viewport->mapToGlobal(QPointF(pos));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    if (target.isNull()) return;  // the click closed what it was on
    // A release still names the left button as its cause, but that button no longer counts as
    // held.
    bool up = type == QEvent::MouseButtonRelease;
    QMouseEvent e(type, QPointF(pos), global, Qt::LeftButton, up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }
}

void DragWidget(QWidget* target, const QPoint& pressAt, const QPoint& releaseGlobal) {
  QPointer<QWidget> w = target;
  // With the widget at (100, 50), a release at (200, 80) arrives as local (100, 30), even if the
  // widget moved during the drag.
  const QPoint origin = target->mapToGlobal(QPoint(0, 0));
  struct Step {
    QEvent::Type type;
    QPoint global;
    Qt::MouseButtons buttons;
  } steps[] = {{QEvent::MouseButtonPress, origin + pressAt, Qt::LeftButton},
               {QEvent::MouseMove, releaseGlobal, Qt::LeftButton},
               {QEvent::MouseButtonRelease, releaseGlobal, Qt::NoButton}};
  for (const Step& s : steps) {
    if (w.isNull()) return;
    // Positions stay relative to where the widget was when the press came,
    // as under the pointer grab a press starts.
    QMouseEvent e(s.type, QPointF(s.global - origin), QPointF(s.global),
                  s.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, s.buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

// Returning false passes the event on, so the watched object still reacts to the key.
bool KeyRecorder::eventFilter(QObject*, QEvent* e) {
  if (e->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(e)->key());
  return false;
}

bool SaveScreenshot(const QImage& image, const std::string& name) {
  // The build tree's folder, set where this file is compiled.
  const QString dir = QStringLiteral(TAVRIN_SCREENSHOTS_DIR);
  // mkpath also succeeds when the folder is already there.
  if (!QDir().mkpath(dir)) return false;
  return image.save(dir + "/" + QString::fromStdString(name) + ".png", "PNG");
}

bool SaveScreenshot(QWidget* widget, const std::string& name) {
  // grab() renders the widget itself, so it need not be visible on a screen.
  return SaveScreenshot(widget->grab().toImage(), name);
}

}  // namespace guikit
