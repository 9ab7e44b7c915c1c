// The table's context menu, its commands and the clipboard copy.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <new>

#include "dnstool/table.h"
#include "dnstool/table_headline.h"
#include "dnstool/table_list.h"
#include "guikit/message_box.h"

namespace dnstool {
namespace {

// Builds the context menu from the style bits and the caller's entries, runs the chosen command
// and copies the table as text. Command ids travel as action data from the menu to Command, which
// also serves the copy key. Style commands change the model and then lay the table out again.
const char kNoMemoryText[] =
    "Es steht nicht genug Speicher zur Verf\xfcgung um diese Aktion durchzuf\xfchren. M\xf6glicherweise ist die "
    "Anzahl der markierten Datens\xe4tze zu gro\xdf f\xfcr die Zwischenablage.";
const char kNoMemoryCaption[] = "Zu wenig Speicher";

QAction* AddCommand(QMenu& menu, int id, const char* text, bool checkable, bool checked) {
  QAction* action = menu.addAction(QString::fromLatin1(text));
  action->setData(id);
  action->setCheckable(checkable);
  action->setChecked(checked);
  return action;
}

}  // namespace

std::unique_ptr<QMenu> TTable::BuildContextMenu() {
  const uint32_t st = model_.style();
  if (!(st & TBLS_CONTEXTMENU)) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  // The caller's entries appear only while rows are selected.
  if (GetSelCount() > 0) {
    bool lastWasItem = false;
    for (const TableMenuEntry& e : model_.MenuEntries()) {
      if (e.Id == -1) {
        menu->addSeparator();
        lastWasItem = false;
      } else {
        QAction* a = menu->addAction(QString::fromLatin1(e.Text));
        a->setData(e.Id);
        a->setEnabled(e.Enabled);
        lastWasItem = true;
      }
    }
    // Skipped when the caller's list already ends in a separator, which would otherwise be
    // doubled.
    if (lastWasItem) menu->addSeparator();
  }
  bool added = false;
  if (st & TBLS_OPTIMALWIDTH) added = AddCommand(*menu, CM_TBL_OPTIMALWIDTH, "Optimale Tabellenbreite", false, false);
  if (st & TBLS_SPLIT) added = AddCommand(*menu, CM_TBL_SPLIT, "Vertikal teilen", true, splitHeight_ >= 1);
  if (added) menu->addSeparator();
  AddCommand(*menu, CM_TBL_GRIDLINES, "Gitternetzlinien", true, st & TBLS_GRIDLINES);
  AddCommand(*menu, CM_TBL_WORDWRAP, "Zeilenumbruch", true, st & TBLS_WORDWRAP);
  if (st & TBLS_NUMBERCOLUMN) AddCommand(*menu, CM_TBL_NUMBERS, "Zeilennummern", true, st & TBLS_NUMBERS);
  return menu;
}

void TTable::OpenContextMenu(QPoint tablePos) {
  std::unique_ptr<QMenu> menu = BuildContextMenu();
  if (!menu) return;
  QAction* chosen = menu->exec(mapToGlobal(tablePos));
  if (chosen) Command(chosen->data().toInt());
}

void TTable::Command(int id) {
  uint32_t st = model_.style();
  switch (id) {
    case CM_TBL_OPTIMALWIDTH:
      FitColumns(-1, false);
      return;
    case CM_TBL_SPLIT:
      // Toggles between closed and an even split: a height of 322 with a header of 20 gives 150.
      SetSplitHeight(splitHeight_ > 0 ? 0 : (height() - (headerHeight_ + 2)) / 2);
      return;
    case CM_TBL_GRIDLINES:
    case CM_TBL_WORDWRAP:
    case CM_TBL_NUMBERS: {
      uint32_t bit = id == CM_TBL_GRIDLINES ? TBLS_GRIDLINES : id == CM_TBL_WORDWRAP ? TBLS_WORDWRAP : TBLS_NUMBERS;
      // The XOR flips just the chosen bit. The layout must follow because word wrap changes the
      // row heights.
      model_.setStyle(st ^ bit);
      Relayout();
      return;
    }
    case CM_TBL_SORTASC:
    case CM_TBL_SORTDESC:
      header_->SortCommand(id == CM_TBL_SORTDESC);
      return;
    case CM_EDITCOPY:
      // The selection only decides whether anything is copied; CopyToClipboard itself does not
      // look at it.
      if (GetSelCount() > 0) CopyToClipboard();
      return;
    default:
      // An id is passed on only if it is among the caller's entries; others are dropped silently.
      for (const TableMenuEntry& e : model_.MenuEntries()) {
        if (e.Id == id) {
          emit menuCommand(id);
          return;
        }
      }
  }
}

bool TTable::CopyToClipboard() {
  QClipboard* clipboard = QApplication::clipboard();
  // Cleared first, so an empty table leaves an empty clipboard and still counts as success.
  clipboard->clear();
  if (GetRowCount() == 0) return true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool copied = false;
  // Building the text can exhaust memory for a large table. The failure is caught here so that the
  // wait cursor is restored before the message box opens.
  try {
    std::string text = model_.ClipboardText();
    clipboard->setText(QString::fromLatin1(text));
    copied = true;
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  QApplication::restoreOverrideCursor();
  if (!copied)
    guikit::ShowMessageBox(this, kNoMemoryText, kNoMemoryCaption, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  return copied;
}

}  // namespace dnstool
