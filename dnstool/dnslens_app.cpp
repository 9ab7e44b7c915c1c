// The dnslens program: the application, its frame and the query dialog in it.
#include <QApplication>
#include <QMainWindow>
#include <exception>
#include <memory>
#include <strings.h>

#include "dnstool/query_dialog.h"
#include "guikit/message_box.h"
#include "platform/program_switches.h"

namespace dnstool {

namespace {

// The program's main window: a plain frame around one client, the query
// dialog when no other client is given.
class SDIDecFrame : public QMainWindow {
 public:
  SDIDecFrame(QWidget* parent, const QString& title, QWidget* client, const DnsLensOptions& options)
      : QMainWindow(parent) {
    setWindowTitle(title);
    setCentralWidget(client != nullptr ? client : new dnslensTDLGClient(this, options));
  }
};

// The application; it owns the frame, which goes before the application.
class dnslensApp : public QApplication {
 public:
  dnslensApp(int& argc, char** argv, const DnsLensOptions& options) : QApplication(argc, argv), options_(options) {
    setApplicationName(QStringLiteral("dnslens"));
  }

  void InitMainWindow() {
    frame_ = std::make_unique<SDIDecFrame>(nullptr, QStringLiteral("DNSLens - DNS query tool"), nullptr, options_);
    frame_->show();
  }

 private:
  DnsLensOptions options_;
  std::unique_ptr<SDIDecFrame> frame_;
};

}  // namespace

bool HexModeFromArgs(int argc, char** argv) { return argc > 1 && strcasecmp(argv[1], "-HEXMODE") == 0; }

int DnsLensMain(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch("dnslens", argc, argv,
                                               "usage: dnslens [-HEXMODE]   the name server query window (-HEXMODE: "
                                               "answers in hexadecimal too)\n",
                                               {"-HEXMODE"});
      code >= 0)
    return code;
  DnsLensOptions options;
  options.hexMode = HexModeFromArgs(argc, argv);
  dnslensApp app(argc, argv, options);
  try {
    app.InitMainWindow();
    return QApplication::exec();
  } catch (const std::exception& e) {
    guikit::ShowMessageBox(nullptr, e.what(), "Exception", guikit::MB_OK | guikit::MB_ICONSTOP);
    return -1;
  }
}

}  // namespace dnstool
