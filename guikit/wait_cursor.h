// The wait cursor for the life of the object (the tools' long steps: a
// directory listing, a database test, an import run).
//
// GUI thread only.
#pragma once

#include <QApplication>

namespace guikit {

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace guikit
