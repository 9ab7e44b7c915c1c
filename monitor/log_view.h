// The log view: the end of a text file, followed while it grows. The
// current and dated logs of the services and the messages of the queue
// view are shown in it.
//
// TMonitorLog is the read-only text; its LogTail (log_tail.h) decides what
// it holds. Refresh starts one pass on a worker thread (ViewWorker): the
// pass reads what the file gained since the last pass, block by block, and
// posts the blocks to the GUI thread, which feeds the tail and brings the
// text up to date. A pass starts only when none runs. The amount kept is
// the client's BufferKB, read at the start of each pass.
//
// TLogMDIChild is the view window around it: Refresh, Save As (the shown
// text, byte for byte), Copy, Find and Find Next.
//
// GUI thread only.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <string>

#include "monitor/log_tail.h"
#include "monitor/mdi_child.h"
#include "monitor/printing.h"
#include "monitor/view_worker.h"

class QDialog;

namespace monitor {

class TMonitorMDIClient;

class TMonitorLog : public QPlainTextEdit {
  Q_OBJECT

 public:
  // The text of `path`; `client` gives the amount kept (null: 12 KB).
  TMonitorLog(const std::string& path, TMonitorMDIClient* client);
  ~TMonitorLog() override;

  // Sets the font and starts the first pass.
  void SetupWindow();
  // FontFace (default: the desktop's proportional font; empty: "Courier")
  // and FontSize (logical height, default -16) of [TVRMON].
  void SetLogFont();
  // A pass, unless one runs.
  void Refresh();
  bool Busy() const { return worker_.Busy(); }

  const std::string& FileName() const { return fileName_; }
  const LogTail& Tail() const { return tail_; }
  // Writes the shown text to `path`, byte for byte; false when it cannot.
  bool SaveTo(const std::string& path) const;

  // Finds `text` after the cursor (before it with `backwards`); false and
  // the cursor unchanged when there is none. The text is kept for
  // FindNext.
  bool FindText(const std::string& text, bool matchCase, bool backwards = false);
  bool FindNext();
  bool CanFindNext() const { return !findText_.empty(); }
  void ShowFindDialog();

 private:
  void ApplyEdit();
  void PassEnded();

  std::string fileName_;
  TMonitorMDIClient* client_;
  LogTail tail_;
  std::string findText_;
  bool findCase_ = false;
  bool findBackwards_ = false;
  QPointer<QDialog> findDialog_;
  ViewWorker worker_{this};  // last: its thread ends before anything else goes
};

class TLogMDIChild : public TMonitorMDIChild, public PrintableView {
  Q_OBJECT

 public:
  TLogMDIChild(TMonitorMDIClient* client, const std::string& title, const std::string& path);

  TMonitorLog* Log() const { return log_; }

  void Refresh() override { log_->Refresh(); }
  bool Busy() const override { return log_->Busy(); }
  bool CanSaveAs() const override { return true; }
  bool SaveAs() override;
  bool EvCommand(int id) override;
  CommandState CommandEnable(int id) const override;

  // Printed pages: the text's lines, as many as fit a page.
  void PaintPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup) override;
  QFont PageFont() const override { return log_->font(); }
  std::string PrintTitle() const override { return Title().substr(0, 254); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TMonitorLog* log_;
  bool setUp_ = false;
};

}  // namespace monitor
