// The dnslens program: the application, its frame and the query dialog in it.
#include <QApplication>
#include <QMainWindow>
#include <exception>
#include <strings.h>

#include "dnstool/query_dialog.h"
#include "guikit/message_box.h"

namespace dnstool {

bool HexModeFromArgs(int argc, char** argv) { return argc > 1 && strcasecmp(argv[1], "-HEXMODE") == 0; }

int DnsLensMain(int argc, char** argv) {
  DnsLensOptions options;
  options.hexMode = HexModeFromArgs(argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("dnslens"));
  try {
    QMainWindow frame;
    frame.setWindowTitle(QStringLiteral("DNSLens - DNS query tool"));
    auto* dialog = new dnslensTDLGClient(&frame, options);
    frame.setCentralWidget(dialog);
    frame.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    guikit::ShowMessageBox(nullptr, e.what(), "Exception", guikit::MB_OK | guikit::MB_ICONSTOP);
    return -1;
  }
}

}  // namespace dnstool
