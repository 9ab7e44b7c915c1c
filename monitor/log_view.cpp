/*
 * Shows the end of a growing text file in a read-only widget and puts it in a child window that
 * can save, print, copy and search it. The first show sets the font and starts a pass; the pass
 * reads on a worker thread and posts closures that change the tail and the widget on the GUI
 * thread. Within a pass the order is BeginPass, then the blocks, then EndPass, and each batch of
 * blocks is followed by one edit of the widget. The tail keeps CRs and the widget drops them, so
 * trims are converted.
 */
#include "monitor/log_view.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
#include "monitor/mdi_client.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_strings.h"
#include "monitor/save_file.h"
#include "platform/files.h"

namespace monitor {

namespace {

// Blocks handed to the GUI thread in one post: few posts for a file that
// grew a lot, and the text still visibly follows a long pass.
constexpr size_t kBlocksPerPost = 16;

}  // namespace

TMonitorLog::TMonitorLog(const std::string& path, TMonitorMDIClient* client) : fileName_(path), client_(client) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Passes keep inserting and trimming text; with undo on, the document would keep those edits and
  // grow past the amount kept.
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

TMonitorLog::~TMonitorLog() {
  // The pointer is null again once a closed dialog has deleted itself. An open one goes here,
  // while the members still live, not later with the base class's children.
  if (findDialog_) delete findDialog_;
}

void TMonitorLog::SetupWindow() {
  SetLogFont();
  Refresh();
}

void TMonitorLog::SetLogFont() {
  std::string face = GetMonitorString("FontFace", guikit::ToBytes(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()));
  if (face.empty()) face = "Courier";
  long height = GetMonitorInt("FontSize", -16);
  QFont font(guikit::Latin1(face));
  // Negative: the characters' height; positive: the cell's, which is about
  // the same on a screen.
  int pixels = static_cast<int>(height < 0 ? -height : height);
  // 0 falls back to 16, since a pixel size must be above zero; -12 gives 12 and 20 gives 20.
  if (pixels <= 0) pixels = 16;
  font.setPixelSize(pixels);
  setFont(font);
}

void TMonitorLog::Refresh() {
  const size_t limit = static_cast<size_t>(client_ != nullptr ? client_->BufferKB() : 12) * 1024;
  // Copies made on the GUI thread: the worker reads with them and leaves tail_ to the posted
  // closures.
  const std::string path = fileName_;
  const uint64_t offset = tail_.Offset();
  const int64_t held = tail_.Held();
  std::string error;
  bool started = worker_.Start(
      [this, path, offset, held, limit](const PassToken& token) {
        auto batch = std::make_shared<std::vector<std::string>>();
        // The closure takes over the full batch, so the two threads do not share a vector while
        // the worker fills the next.
        auto flush = [&] {
          if (batch->empty()) return;
          token.Post([this, blocks = std::move(batch), limit] {
            for (const std::string& b : *blocks) tail_.Feed(b.data(), b.size(), limit);
            ApplyEdit();
          });
          batch = std::make_shared<std::vector<std::string>>();
        };
        std::optional<uint64_t> end = ReadTailPass(
            path, offset, held, limit,
            {[&](uint64_t size) { token.Post([this, size, limit] { tail_.BeginPass(size, limit); }); },
             [&](const char* data, size_t n) {
               batch->emplace_back(data, n);
               if (batch->size() >= kBlocksPerPost) flush();
               token.BetweenBlocks();
             },
             [&] { return token.Stopped(); }});
        // Hands over the last, partly filled batch ahead of the end: 40 blocks go as 16, 16 and 8.
        flush();
        // A pass that returns no position posts no end, so neither EndPass nor PassEnded runs for
        // it.
        if (end) token.Post([this, position = *end] {
          tail_.EndPass(position);
          PassEnded();
        });
      },
      &error);
  if (!started && !error.empty())
    guikit::ShowMessageBox(this, "Unable to start a thread: " + error, kApplicationName,
                           guikit::MB_OK | guikit::MB_ICONSTOP);
}

void TMonitorLog::ApplyEdit() {
  TailEdit edit = tail_.TakeEdit();
  if (edit.Empty()) return;
  // The widget shows the text without its CRs: it would take a CR LF as
  // one break but a CR and an LF that arrive apart as two, and then no
  // longer count as the tail does.
  QTextCursor c(document());
  // Both counts are of bytes in the tail; the widget has one position per byte except the CRs.
  // Trimming "ab CR LF cd CR LF" is 8 bytes with 2 CRs, so 6 positions go.
  const size_t cut = edit.trimFront - edit.trimFrontCr;
  if (cut > 0) {
    c.setPosition(0);
    // characterCount includes the closing paragraph separator, so the last valid position is one
    // less: 0 for an empty text. setPosition ignores a position beyond it, hence the clamp.
    const int last = document()->characterCount() - 1;
    c.setPosition(std::min(static_cast<int>(cut), last), QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
  edit.append.erase(std::remove(edit.append.begin(), edit.append.end(), '\r'), edit.append.end());
  if (!edit.append.empty()) {
    c.movePosition(QTextCursor::End);
    c.insertText(guikit::Latin1(edit.append));
  }
}

void TMonitorLog::PassEnded() {
  // Edits through a cursor mark the document modified, though the user changed nothing.
  document()->setModified(false);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool TMonitorLog::SaveTo(const std::string& path) const { return platform::WriteFileAtomic(path, tail_.Text()); }

bool TMonitorLog::FindText(const std::string& text, bool matchCase, bool backwards) {
  findText_ = text;
  findCase_ = matchCase;
  findBackwards_ = backwards;
  // Checked after the fields are set: an empty text clears the kept one, which disables Find Next.
  if (text.empty()) return false;
  QTextDocument::FindFlags flags;
  if (matchCase) flags |= QTextDocument::FindCaseSensitively;
  if (backwards) flags |= QTextDocument::FindBackward;
  return find(guikit::Latin1(text), flags);
}

bool TMonitorLog::FindNext() { return FindText(findText_, findCase_, findBackwards_); }

void TMonitorLog::ShowFindDialog() {
  if (findDialog_) {
    findDialog_->raise();
    findDialog_->activateWindow();
    return;
  }
  // Modeless, as an editor's find box: the text stays usable beside it.
  auto* d = new QDialog(this);
  findDialog_ = d;
  // Closing deletes the dialog and nulls findDialog_, so the next call builds a new one from the
  // kept find fields.
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowTitle(QStringLiteral("Find"));
  auto* what = guikit::SetControlId(new QLineEdit(guikit::Latin1(findText_)), 1152);
  auto* matchCase = guikit::SetControlId(new QCheckBox(QStringLiteral("Match &case")), 1041);
  matchCase->setChecked(findCase_);
  auto* up = guikit::SetControlId(new QCheckBox(QStringLiteral("Search &up")), 1056);
  up->setChecked(findBackwards_);
  auto* next = guikit::SetControlId(new QPushButton(QStringLiteral("&Find Next")), 1);
  next->setDefault(true);
  auto* cancel = guikit::SetControlId(new QPushButton(QStringLiteral("Cancel")), 2);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Fi&nd what:")));
  row->addWidget(what);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(next);
  buttons->addWidget(cancel);
  auto* left = new QVBoxLayout;
  left->addLayout(row);
  left->addWidget(matchCase);
  left->addWidget(up);
  auto* box = new QHBoxLayout(d);
  box->addLayout(left);
  box->addLayout(buttons);
  connect(next, &QPushButton::clicked, this, [this, what, matchCase, up] {
    FindText(guikit::ToBytes(what->text()), matchCase->isChecked(), up->isChecked());
  });
  connect(cancel, &QPushButton::clicked, d, &QDialog::close);
  d->show();
}

TLogMDIChild::TLogMDIChild(TMonitorMDIClient* client, const std::string& title, const std::string& path)
    : TMonitorMDIChild(client, title, new TMonitorLog(path, client)) {
  log_ = static_cast<TMonitorLog*>(widget());
}

void TLogMDIChild::showEvent(QShowEvent* e) {
  TMonitorMDIChild::showEvent(e);
  // Show events can come again; without the flag each would set the font and start another
  // refresh.
  if (setUp_) return;
  setUp_ = true;
  log_->SetupWindow();
}

void TLogMDIChild::PaintPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup) {
  const QTextDocument* doc = log_->document();
  // Each text block is one line. A text that ends in a line break has an empty last block, which
  // counts too.
  PaintLogPage(dc, page, setup, static_cast<size_t>(doc->blockCount()), [doc](size_t i) {
    return guikit::ToBytes(doc->findBlockByNumber(static_cast<int>(i)).text());
  });
}

bool TLogMDIChild::SaveAs() {
  std::string path;
  if (!ChooseSaveFile(this, path)) return false;
  if (!log_->SaveTo(path)) {
    guikit::ShowMessageBox(this, "Unable to write " + path, kApplicationName, guikit::MB_OK | guikit::MB_ICONSTOP);
    return false;
  }
  return true;
}

bool TLogMDIChild::EvCommand(int id) {
  switch (id) {
    case CmCopy:
      log_->copy();
      return true;
    case CmFind:
      log_->ShowFindDialog();
      return true;
    case CmFindNext:
      log_->FindNext();
      return true;
    default:
      return TMonitorMDIChild::EvCommand(id);
  }
}

CommandState TLogMDIChild::CommandEnable(int id) const {
  switch (id) {
    case CmCopy:
      return CommandState::Enabled(log_->textCursor().hasSelection());
    case CmFind:
      return CommandState::Enabled();
    case CmFindNext:
      return CommandState::Enabled(log_->CanFindNext());
    default:
      return TMonitorMDIChild::CommandEnable(id);
  }
}

}  // namespace monitor
