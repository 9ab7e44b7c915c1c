// Stand-ins for the services the tools hand to the desktop, for tests that
// drive the real windows: message boxes answered from a script, a launcher
// and a file chooser that record what they were asked. Install them with
// Install(); the destructor puts the desktop services back.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guikit/file_chooser.h"
#include "guikit/launcher.h"
#include "guikit/message_box.h"

class QImage;
class QPoint;
class QWidget;

namespace guikit {

class ScriptedMessageBoxes : public MessageBoxService {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    uint32_t flags;
  };
  // Boxes take the queued answers in order; with the queue empty a box gets
  // `unscripted` (and is recorded like any other).
  std::deque<int> answers;
  int unscripted = IDCANCEL;
  std::vector<Shown> shown;

  int Show(QWidget* parent, const std::string& text, const std::string& caption, uint32_t flags) override;
};

class RecordingLauncher : public Launcher {
 public:
  struct HelpCall {
    std::string file;
    HelpCommand command;
    int context;
  };
  std::vector<HelpCall> help;
  std::vector<std::string> opened;
  bool result = true;

  bool Help(const std::string& helpFile, HelpCommand command, int context) override;
  bool OpenFile(const std::string& path) override;
};

class ScriptedFileChooser : public FileChooser {
 public:
  std::vector<FileDialogRequest> requests;
  // The next answers: a path, or empty for Cancel. With none left: Cancel.
  std::deque<std::string> answers;

  bool ChooseOpenFile(QWidget* parent, const FileDialogRequest& request, std::string& chosen) override;
};

// All three installed for the life of the object.
class TestServices {
 public:
  TestServices();
  ~TestServices();
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  ScriptedMessageBoxes& boxes() { return *boxes_; }
  RecordingLauncher& launcher() { return *launcher_; }
  ScriptedFileChooser& files() { return *files_; }

 private:
  std::shared_ptr<ScriptedMessageBoxes> boxes_;
  std::shared_ptr<RecordingLauncher> launcher_;
  std::shared_ptr<ScriptedFileChooser> files_;
};

// Runs `act` on the next modal dialog that opens, from inside the dialog's
// own event loop (a modal Qt dialog, not a box of the message-box service):
// the test drives the real dialog and closes it; a dialog still open after
// `act` is cancelled, so a test that fails inside never hangs. Only one may
// be pending.
void OnNextModal(std::function<void(QWidget* dialog)> act);
// True while an OnNextModal action waits for its dialog.
bool ModalActionPending();

// A double click at `pos` of an item view's viewport as a user gives it:
// click, press, double click, release (Qt's double-click event alone does
// not reach an item view's activation).
void DoubleClickAt(QWidget* viewport, const QPoint& pos);

// A drag as a user makes it: a left press at `pressAt` of `target`, a move
// and the release at `releaseGlobal` (screen coordinates), all delivered to
// `target` as the widget that holds the pointer.
void DragWidget(QWidget* target, const QPoint& pressAt, const QPoint& releaseGlobal);

// Counts the keys pressed on the objects it watches.
class KeyRecorder : public QObject {
 public:
  std::vector<int> keys;
  bool eventFilter(QObject* watched, QEvent* e) override;
};

// Writes an image of `widget`, or `image`, as <build>/screenshots/<name>.png
// (the folder made when missing): in the build tree, whatever folder the
// test program runs in, so a run by hand from the source tree leaves
// nothing there. False when it cannot be written.
bool SaveScreenshot(QWidget* widget, const std::string& name);
bool SaveScreenshot(const QImage& image, const std::string& name);

}  // namespace guikit
