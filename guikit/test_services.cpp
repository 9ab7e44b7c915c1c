#include "guikit/test_services.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

namespace guikit {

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
  SetMessageBoxService(nullptr);
  SetLauncher(nullptr);
  SetFileChooser(nullptr);
}

bool SaveScreenshot(QWidget* widget, const std::string& name) {
  const char* env = std::getenv("TAVRIN_SCREENSHOTS");
  QString dir = env && env[0] ? QString::fromLocal8Bit(env) : QStringLiteral("screenshots");
  if (!QDir().mkpath(dir)) return false;
  return widget->grab().save(dir + "/" + QString::fromStdString(name) + ".png", "PNG");
}

}  // namespace guikit
