/*
 * Shows help pages in one shared window that is reused while it is open. HelpPath finds a page's
 * file; ShowHelpPage checks the path, creates the window if needed and hands it to Open, which
 * loads the page or just scrolls. Closing deletes the window and thereby clears the shared
 * pointer, so the next request builds a new one.
 */
#include "guikit/help_window.h"

#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include "guikit/text.h"
#include "platform/home.h"

namespace guikit {

namespace {

QPointer<HelpWindow>& Current() {
  static QPointer<HelpWindow> window;
  return window;
}

}  // namespace

// The first candidate that exists wins, with links and ".." resolved. If neither does, the first
// comes back as it is, and ShowHelpPage refuses it.
std::string HelpPath(const std::string& fileName) {
  const std::string bin = platform::TavrinBin();
  const std::string candidates[] = {bin + "/help/" + fileName, bin + "/../share/tavrin/help/" + fileName};
  for (const std::string& c : candidates)
    if (QFileInfo::exists(Latin1(c))) return ToBytes(QFileInfo(Latin1(c)).canonicalFilePath());
  return candidates[0];
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  browser_ = new QTextBrowser(this);
  browser_->setOpenExternalLinks(true);  // links off the page go to the desktop's browser
  auto* back = new QPushButton(tr("&Back"), this);
  auto* contents = new QPushButton(tr("&Contents"), this);
  auto* close = new QPushButton(tr("Close"), this);
  // Dialog buttons are auto-default, so Return could otherwise trigger Back or Contents.
  back->setAutoDefault(false);
  contents->setAutoDefault(false);
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  // The signal reports changes only, so the initial state is set by hand.
  back->setEnabled(false);
  connect(contents, &QPushButton::clicked, browser_, [this] { browser_->scrollToAnchor(QStringLiteral("contents")); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(back);
  buttons->addWidget(contents);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* box = new QVBoxLayout(this);
  box->addWidget(browser_, 1);
  box->addLayout(buttons);
  resize(620, 520);
}

void HelpWindow::Open(const QString& path, const QString& anchor) {
  QUrl url = QUrl::fromLocalFile(path);
  if (!anchor.isEmpty()) url.setFragment(anchor);
  // Compared without fragments, so two anchors on one page count as the same page.
  if (browser_->source().adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment)) {
    // Same page: no reload, just the place.
    if (anchor.isEmpty())
      browser_->verticalScrollBar()->setValue(0);
    else
      browser_->scrollToAnchor(anchor);
  } else {
    browser_->setSource(url);
  }
}

HelpWindow* CurrentHelpWindow() { return Current().data(); }

bool ShowHelpPage(const std::string& path, const std::string& anchor) {
  // Checked first, so a missing page opens no empty window.
  if (!QFileInfo(Latin1(path)).isFile()) return false;
  HelpWindow* w = Current().data();
  if (w == nullptr) {
    w = new HelpWindow;
    Current() = w;
  }
  w->show();
  w->Open(Latin1(path), Latin1(anchor));
  w->raise();
  w->activateWindow();
  return true;
}

void CloseHelpWindow() {
  if (HelpWindow* w = Current().data()) w->close();
}

}  // namespace guikit
