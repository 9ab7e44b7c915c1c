// The table control driven as a user drives it, offscreen: the header's
// resize, move and sort clicks, the split bar, selections in both panes,
// rows dragged between two tables, the context menu, the clipboard,
// in-place editing, and the wheel and page steps through a row taller than
// the grid.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <set>
#include <string>

#include "dnstool/table.h"
#include "dnstool/table_headline.h"
#include "dnstool/table_list.h"
#include "guikit/test_services.h"

namespace dnstool {
namespace {

void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers keys = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, keys);
  QApplication::sendEvent(w, &event);
}

void Press(QWidget* w, QPoint pos, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  Send(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, keys);
}
void Move(QWidget* w, QPoint pos, bool down = true) {
  Send(w, QEvent::MouseMove, pos, Qt::NoButton, down ? Qt::LeftButton : Qt::NoButton);
}
void Release(QWidget* w, QPoint pos, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  Send(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, keys);
}
void Click(QWidget* w, QPoint pos, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  Press(w, pos, keys);
  Release(w, pos, keys);
}

// A row's centre in a row list.
QPoint RowPoint(TTableListBox* list, int row) { return list->EntryRect(row).center(); }

std::vector<bool> Selected(TTableListBox* list) {
  std::vector<bool> s;
  for (int i = 0; i < list->Count(); ++i) s.push_back(list->IsSelected(i));
  return s;
}

struct Window {
  QWidget top;
  TTable* table;
  explicit Window(uint32_t style, int width = 600, int height = 300) {
    top.resize(width, height);
    table = new TTable(&top, 600, style);
    table->setGeometry(0, 0, width, height);
    for (const char* title : {"Domain", "Type", "Record"}) table->AddColumn(title, nullptr, 120);
    for (const char* row : {"mail.example\tMX\t10", "a.example\tA\t192.0.2.1", "B.example\tNS\tns1", "c.example\tTXT\tv=spf1"})
      table->AddRow(row);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
};

TEST(TableWidget, HeaderResizesMovesAndSorts) {
  Window w(TBLS_NUMBERS | TBLS_SIZECOLUMNS | TBLS_MOVECOLUMNS | TBLS_SORTHEADER | TBLS_SELECT | TBLS_GRIDLINES);
  TTable* t = w.table;
  TTableHeadline* h = t->Headline();
  int L = h->ColumnsLeft();
  int y = t->HeaderHeight() / 2;
  // Resize: within 2 pixels of the border grabs it; the drop sets the width.
  Move(h, QPoint(L + 118, y), false);
  Press(h, QPoint(L + 118, y));
  Move(h, QPoint(L + 170, y));
  Release(h, QPoint(L + 170, y));
  EXPECT_EQ(t->GetColumnWidth(0), 170);
  // 3 pixels off the border is the title: no resize, a sort by the column.
  Move(h, QPoint(L + 170 + 3, y), false);
  Click(h, QPoint(L + 170 + 3, y));
  EXPECT_EQ(t->GetColumnWidth(1), 120);
  EXPECT_EQ(t->GetSortColumn(), 1);
  EXPECT_EQ(t->GetRowText(0, 1024), "a.example\tA\t192.0.2.1");
  EXPECT_EQ(t->GetRowText(3, 1024), "c.example\tTXT\tv=spf1");
  // Move the third column before the first by dragging its title.
  int third = L + 170 + 120 + 60;
  Move(h, QPoint(third, y), false);
  Press(h, QPoint(third, y));
  Move(h, QPoint(third - 100, y));
  Move(h, QPoint(L + 20, y));
  Release(h, QPoint(L + 20, y));
  EXPECT_EQ(t->GetColumnTitle(0), "Record");
  EXPECT_EQ(t->GetColumnTitle(1), "Domain");
  EXPECT_EQ(t->GetColumnDataIndex(0), 2);
  // The sort column followed its column; no cell moved.
  EXPECT_EQ(t->GetSortColumn(), 2);
  EXPECT_EQ(t->GetRowText(0, 1024), "a.example\tA\t192.0.2.1");
  // Dropping beyond the last column puts it last.
  Press(h, QPoint(L + 20, y));
  Move(h, QPoint(L + 200, y));
  Move(h, QPoint(595, y));
  Release(h, QPoint(595, y));
  EXPECT_EQ(t->GetColumnTitle(2), "Record");
  guikit::SaveScreenshot(&w.top, "table_sorted");
}

TEST(TableWidget, SortOnlyWhenTheColumnChanges) {
  Window w(TBLS_SORTHEADER);
  TTable* t = w.table;
  t->SortByColumn(0);
  EXPECT_EQ(t->GetRowText(1, 1024), "B.example\tNS\tns1");
  // Rows added after the sort stay where they land until another column is chosen.
  t->AddRow("0.example\tA\tx");
  t->SortByColumn(0);
  EXPECT_EQ(t->GetRowText(4, 1024), "0.example\tA\tx");
  t->SortByColumn(1);
  t->SortByColumn(0);
  EXPECT_EQ(t->GetRowText(0, 1024), "0.example\tA\tx");
  // Clear keeps the sort column; the next refresh sorts the new rows by it.
  t->Clear(false);
  EXPECT_EQ(t->GetSortColumn(), 0);
  t->AddRow("z");
  t->AddRow("y");
  t->FitColumns(-1, true);
  EXPECT_EQ(t->GetRowText(0, 1024), "y");
}

TEST(TableWidget, SplitBarAndSelectionInBothPanes) {
  Window w(TBLS_SPLIT | TBLS_SELECT | TBLS_DRAGROWS | TBLS_CONTEXTMENU | TBLS_NUMBERS | TBLS_GRIDLINES);
  TTable* t = w.table;
  int H = t->HeaderHeight();
  Press(t, QPoint(100, H + 1));
  Move(t, QPoint(100, H + 52));
  Release(t, QPoint(100, H + 52));
  EXPECT_EQ(t->SplitHeight(), 50);
  EXPECT_EQ(t->UpperList()->height(), 49);
  EXPECT_TRUE(t->UpperList()->isVisible());

  TTableListBox* main = t->MainList();
  TTableListBox* upper = t->UpperList();
  Click(main, RowPoint(main, 0));
  Click(main, RowPoint(main, 2), Qt::ControlModifier);
  Click(upper, RowPoint(upper, 1), Qt::ControlModifier);
  std::vector<bool> three{true, true, true, false};
  EXPECT_EQ(Selected(main), three);
  EXPECT_EQ(Selected(upper), three);
  // A press inside the selection keeps it (a drag may follow); the release
  // leaves the pressed row alone, in both panes.
  Press(main, RowPoint(main, 1));
  EXPECT_EQ(t->GetSelCount(), 3);
  Release(main, RowPoint(main, 1));
  std::vector<bool> one{false, true, false, false};
  EXPECT_EQ(Selected(main), one);
  EXPECT_EQ(Selected(upper), one);
  guikit::SaveScreenshot(&w.top, "table_split");

  // The menu's split entry halves the height below the header or removes the split.
  t->Command(CM_TBL_SPLIT);
  EXPECT_EQ(t->SplitHeight(), 0);
  EXPECT_FALSE(upper->isVisible());
  t->Command(CM_TBL_SPLIT);
  EXPECT_EQ(t->SplitHeight(), (t->height() - (H + 2)) / 2);
  t->Clear(false);
  EXPECT_EQ(t->SplitHeight(), 0);
}

TEST(TableWidget, RowsDraggedToAnotherTable) {
  QWidget top;
  top.resize(820, 300);
  auto* a = new TTable(&top, 1, TBLS_SELECT | TBLS_DRAGROWS);
  auto* b = new TTable(&top, 2, TBLS_SELECT | TBLS_DRAGROWS);
  auto* plain = new QLabel(QStringLiteral("plain"), &top);
  a->setGeometry(0, 0, 300, 300);
  b->setGeometry(310, 0, 300, 300);
  plain->setGeometry(620, 0, 200, 300);
  for (TTable* t : {a, b}) {
    t->AddColumn("Name");
    for (const char* r : {"one", "two", "three"}) t->AddRow(r);
  }
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  QSignalSpy dropped(a, &TTable::rowsDropped);
  TTableListBox* src = a->MainList();
  auto at = [&](QWidget* over, QPoint p) { return src->mapFromGlobal(over->mapToGlobal(p)); };

  auto selectTwo = [&] {
    Click(src, RowPoint(src, 0));
    Click(src, RowPoint(src, 1), Qt::ShiftModifier);
    ASSERT_EQ(a->GetSelCount(), 2);
  };
  // Over a plain window: the no-drop cursor, nothing dropped.
  selectTwo();
  Press(src, RowPoint(src, 0));
  Move(src, RowPoint(src, 0) + QPoint(0, 3));
  Move(src, at(plain, QPoint(50, 50)));
  EXPECT_EQ(src->cursor().shape(), Qt::ForbiddenCursor);
  Release(src, at(plain, QPoint(50, 50)));
  EXPECT_EQ(dropped.count(), 0);
  // Over the source list itself: a drag cursor, nothing dropped, the selection kept.
  selectTwo();
  Press(src, RowPoint(src, 0));
  Move(src, RowPoint(src, 2));
  EXPECT_EQ(src->cursor().shape(), Qt::DragCopyCursor);
  Release(src, RowPoint(src, 2));
  EXPECT_EQ(dropped.count(), 0);
  EXPECT_EQ(a->GetSelCount(), 2);
  // Over the other table: the many-rows cursor, one drop of two rows.
  Press(src, RowPoint(src, 0));
  Move(src, RowPoint(src, 0) + QPoint(0, 3));
  QPoint target = at(b->MainList(), RowPoint(b->MainList(), 1));
  Move(src, target);
  EXPECT_EQ(src->cursor().shape(), Qt::DragCopyCursor);
  Release(src, target);
  ASSERT_EQ(dropped.count(), 1);
  auto info = dropped.at(0).at(0).value<TableDropInfo>();
  EXPECT_EQ(info.source, src);
  EXPECT_EQ(info.target, b->MainList());
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(a->GetSelCount(), 0);
  EXPECT_EQ(a->UpperList()->SelCount(), 0);
}

TEST(TableWidget, ContextMenuEntriesAndCommands) {
  guikit::TestServices services;
  Window w(TBLS_SELECT | TBLS_CONTEXTMENU | TBLS_NUMBERCOLUMN | TBLS_OPTIMALWIDTH | TBLS_GRIDLINES);
  TTable* t = w.table;
  EXPECT_TRUE(t->AddMenuEntry(500, "Open", true));
  EXPECT_TRUE(t->AddMenuEntry(-1, "", true));
  EXPECT_TRUE(t->AddMenuEntry(501, "Delete", false));
  auto texts = [&] {
    std::vector<std::string> out;
    std::unique_ptr<QMenu> menu = t->BuildContextMenu();
    for (QAction* a : menu->actions())
      out.push_back(a->isSeparator() ? "-" : (a->isChecked() ? "*" : "") + a->text().toStdString());
    return out;
  };
  std::vector<std::string> bare{"Optimale Tabellenbreite", "-", "*Gitternetzlinien", "Zeilenumbruch", "Zeilennummern"};
  EXPECT_EQ(texts(), bare);
  t->SelectRow(1, true);
  std::vector<std::string> full{"Open", "-", "Delete", "-"};
  full.insert(full.end(), bare.begin(), bare.end());
  EXPECT_EQ(texts(), full);
  t->SelectRow(1, false);

  // A right click on a list without a selection selects the row under the
  // pointer, then the menu opens; a caller's entry comes back as a signal.
  QSignalSpy commands(t, &TTable::menuCommand);
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Open")) menu->setActiveAction(a);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  TTableListBox* main = t->MainList();
  Send(main, QEvent::MouseButtonPress, RowPoint(main, 2), Qt::RightButton, Qt::RightButton);
  EXPECT_TRUE(t->IsRowSelected(2));
  ASSERT_EQ(commands.count(), 1);
  EXPECT_EQ(commands.at(0).at(0).toInt(), 500);
  t->Command(CM_TBL_GRIDLINES);
  EXPECT_FALSE(t->Style() & TBLS_GRIDLINES);
  t->Command(CM_TBL_NUMBERS);
  EXPECT_TRUE(t->Style() & TBLS_NUMBERS);

  // Without TBLS_CONTEXTMENU there is no menu at all.
  TTable quiet(nullptr, 1, TBLS_SELECT);
  EXPECT_EQ(quiet.BuildContextMenu(), nullptr);
}

TEST(TableWidget, ClipboardCopy) {
  Window w(TBLS_SELECT);
  TTable* t = w.table;
  QClipboard* clip = QApplication::clipboard();
  clip->setText(QStringLiteral("before"));
  // The standard copy command waits for a selection; a direct call copies every row.
  QTest::keyClick(t, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clip->text(), QStringLiteral("before"));
  t->Clear(false);
  t->AddRow("a\tb");
  t->AddRow("c\td");
  t->AddRow("");
  EXPECT_TRUE(t->CopyToClipboard());
  EXPECT_EQ(clip->text(), QStringLiteral("a\tb\r\nc\td\r\n\r\n"));
  t->SelectRow(0, true);
  clip->clear();
  QTest::keyClick(t, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clip->text(), QStringLiteral("a\tb\r\nc\td\r\n\r\n"));
  t->Clear(false);
  EXPECT_TRUE(t->CopyToClipboard());
  EXPECT_TRUE(clip->text().isEmpty());
}

TEST(TableWidget, WordWrapScrollingAndNumbers) {
  Window w(TBLS_NUMBERS | TBLS_GRIDLINES);
  TTable* t = w.table;
  int plain = t->RowHeight(0);
  EXPECT_EQ(plain, t->fontMetrics().height() + 4);
  t->AddRow("word word word word word word word word word word word word word\tx\ty");
  EXPECT_EQ(t->RowHeight(4), plain);
  t->Command(CM_TBL_WORDWRAP);
  EXPECT_GT(t->RowHeight(4), 2 * plain);
  // Columns wider than the table bring the scroll bar; its position counts tens of pixels.
  t->SetColumnWidth(2, 900);
  QScrollBar* bar = t->HorizontalBar();
  ASSERT_TRUE(bar->isVisible());
  bar->setValue(7);
  EXPECT_EQ(t->Model().scrollOffset, 70);
  // The last step brings the last column's right edge into view, however
  // many pixels past a ten it lies.
  bar->setValue(bar->maximum());
  EXPECT_EQ(t->Model().scrollOffset, t->Model().maxScroll);
  // The line-number column widens with the hundredth row.
  int two = t->Model().numberWidth;
  for (int i = 5; i < 99; ++i) t->AddRow("r");
  EXPECT_EQ(t->Model().numberWidth, two);
  t->AddRow("r");
  EXPECT_GT(t->Model().numberWidth, two);
  t->DeleteRow(99);
  EXPECT_EQ(t->Model().numberWidth, two);
  EXPECT_EQ(t->MainList()->Count(), 99);
  EXPECT_EQ(t->UpperList()->Count(), 99);
  guikit::SaveScreenshot(&w.top, "table_wordwrap");
}

// A grid of plain rows with a TXT record of 50 lines, `before` plain rows
// above it and ten below.
struct TallRowWindow {
  static constexpr int kLines = 50;
  QWidget top;
  TTable* table;
  TTableListBox* list;
  QScrollBar* bar;
  int tall;
  explicit TallRowWindow(int before) {
    top.resize(460, 260);
    table = new TTable(&top, 600, TBLS_WORDWRAP | TBLS_GRIDLINES | TBLS_NUMBERS | TBLS_SELECT);
    table->setGeometry(0, 0, 460, 260);
    table->AddColumn("Domain", nullptr, 120);
    table->AddColumn("Type", nullptr, 50);
    table->AddColumn("Record", nullptr, 220);
    for (int i = 0; i < before; ++i)
      table->AddRow("host" + std::to_string(i) + ".example\tA\t192.0.2." + std::to_string(i));
    std::string text;
    for (int line = 1; line <= kLines; ++line) text += (line > 1 ? "\n" : "") + ("line " + std::to_string(line));
    tall = table->AddRow("long.example\tTXT\t" + text);
    for (int i = 0; i < 10; ++i) table->AddRow("after" + std::to_string(i) + ".example\tMX\t10");
    list = table->MainList();
    bar = list->findChild<QScrollBar*>();
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  std::pair<int, int> Place() const { return {list->TopIndex(), list->TopOffset()}; }
  // The tall row's lines (from 0) wholly in view; its text starts 2 pixels
  // below the row's top.
  std::vector<int> ShownLines() const {
    std::vector<int> shown;
    if (list->TopIndex() > tall) return shown;
    const QRect row = list->EntryRect(tall);
    const double line = (table->RowHeight(tall) - 2) / double(kLines);
    for (int k = 0; k < kLines; ++k) {
      const double y = row.top() + 2 + k * line;
      if (y >= 0 && y + line <= list->height()) shown.push_back(k);
    }
    return shown;
  }
};

void Wheel(QWidget* w, int delta) {
  QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// Wheel notches, the small steps of a touchpad and the bar's page steps
// each show every line of a row taller than the grid, at the top of the
// grid and further down, on the way down and back up.
TEST(TableWidget, EveryLineOfATallRowIsShownByWheelAndPage) {
  QApplication::setWheelScrollLines(3);
  struct {
    const char* name;
    std::function<void(TallRowWindow&, bool down)> step;
  } ways[] = {
      {"notch", [](TallRowWindow& w, bool down) { Wheel(w.list, down ? -120 : 120); }},
      {"small deltas",
       [](TallRowWindow& w, bool down) {
         for (int i = 0; i < 3; ++i) Wheel(w.list, down ? -15 : 15);
       }},
      {"page",
       [](TallRowWindow& w, bool down) {
         w.bar->triggerAction(down ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
       }},
  };
  for (int before : {0, 8}) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (before ? ", the row further down" : ", the row at the top"));
      TallRowWindow w(before);
      ASSERT_GT(w.table->RowHeight(w.tall), 2 * w.list->height());  // the case at hand
      for (bool down : {true, false}) {
        std::set<int> seen;
        std::string trace;  // the shown line range after each step
        auto look = [&] {
          const std::vector<int> shown = w.ShownLines();
          seen.insert(shown.begin(), shown.end());
          trace += shown.empty() ? " -" : " " + std::to_string(shown.front()) + ".." + std::to_string(shown.back());
        };
        look();
        bool shot = false;
        for (int i = 0; i < 500; ++i) {
          const auto was = w.Place();
          way.step(w, down);
          look();
          if (w.Place() == was) break;  // the end
          if (!shot && down && std::string(way.name) == "notch" && w.list->TopIndex() == w.tall &&
              w.list->TopOffset() > 0) {
            shot = true;
            guikit::SaveScreenshot(&w.top, before ? "table_tall_row_further_down" : "table_tall_row_at_top");
          }
        }
        EXPECT_EQ(seen.size(), size_t(TallRowWindow::kLines)) << (down ? "down:" : "up:") << trace;
        if (down)
          EXPECT_EQ(w.list->TopIndex(), w.list->MaxTopIndex());
        else
          EXPECT_EQ(w.Place(), std::make_pair(0, 0));
      }
    }
  }
}

// A notch scrolls the platform's number of lines: rows, and lines of a tall
// row; smaller deltas add up to the same.
TEST(TableWidget, TheWheelScrollsLinesAndAddsUpSmallDeltas) {
  for (int lines : {3, 5}) {
    SCOPED_TRACE(lines);
    QApplication::setWheelScrollLines(lines);
    TallRowWindow w(12);
    Wheel(w.list, -120);
    EXPECT_EQ(w.Place(), std::make_pair(lines, 0));
    for (int i = 0; i < 8; ++i) Wheel(w.list, -15);
    EXPECT_EQ(w.Place(), std::make_pair(2 * lines, 0));
    w.table->SetTopRow(w.tall);
    const int line = w.list->fontMetrics().height();
    Wheel(w.list, -120);
    EXPECT_EQ(w.Place(), std::make_pair(w.tall, lines * line));
    for (int i = 0; i < 40; ++i) Wheel(w.list, -3);
    EXPECT_EQ(w.Place(), std::make_pair(w.tall, 2 * lines * line));
    // What is left of a turn down does not hold back a turn up.
    Wheel(w.list, -15);
    Wheel(w.list, 120);
    EXPECT_EQ(w.Place(), std::make_pair(w.tall, lines * line));
    // Back up from the row's top: the rows above, one a line.
    w.table->SetTopRow(w.tall);
    Wheel(w.list, 120);
    EXPECT_EQ(w.Place(), std::make_pair(w.tall - lines, 0));
  }
  QApplication::setWheelScrollLines(3);
}

struct EditWindow {
  QWidget top;
  TTable* table;
  QLineEdit* e0 = new QLineEdit(&top);
  QLineEdit* e2 = new QLineEdit(&top);
  QLineEdit after{&top};
  EditWindow() {
    top.resize(500, 240);
    table = new TTable(&top, 600, TBLS_NEWROW | TBLS_NUMBERS | TBLS_GRIDLINES | TBLS_SELECT | TBLS_SPLIT);
    table->setGeometry(0, 0, 500, 200);
    after.setGeometry(0, 210, 500, 24);
    table->AddColumn("Name", e0, 150);
    table->AddColumn("Kind", nullptr, 100);
    table->AddColumn("Value", e2, 150);
    table->SetRowTemplate("\tnew\t");
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
};

TEST(TableWidget, InPlaceEditingWithANewRow) {
  EditWindow w;
  TTable* t = w.table;
  EXPECT_FALSE(t->Style() & TBLS_SPLIT);  // edit mode excludes the split
  QSignalSpy ended(t, &TTable::endRowEditNotify);
  QSignalSpy focus(t, &TTable::focusMove);
  std::vector<std::string> cellsAtNotify;
  QObject::connect(t, &TTable::endRowEditNotify, [&] {
    cellsAtNotify.push_back(t->Model().Row(0) ? t->Model().Row(0)->cells[0] : "?");
  });
  // The first click on an empty table makes the template row and edits it.
  Click(t, QPoint(t->Model().numberWidth + 20, t->HeaderHeight() + 5));
  ASSERT_EQ(t->GetRowCount(), 1);
  EXPECT_EQ(t->EditRow(), 0);
  EXPECT_EQ(t->EditColumn(), 0);
  EXPECT_TRUE(w.e0->isVisible());
  EXPECT_EQ(w.e0->parentWidget(), t->MainList());
  QTest::keyClicks(w.e0, "mx1");
  guikit::SaveScreenshot(&w.top, "table_edit");
  // Tab skips the column without an editor.
  QTest::keyClick(t, Qt::Key_Tab);
  EXPECT_EQ(t->EditColumn(), 2);
  EXPECT_EQ(t->EditRow(), 0);
  QTest::keyClicks(w.e2, "10");
  // Tab in the last cell of the new row writes it back and starts the next.
  QTest::keyClick(t, Qt::Key_Tab);
  EXPECT_EQ(t->GetRowCount(), 2);
  EXPECT_EQ(t->EditRow(), 1);
  EXPECT_EQ(t->EditColumn(), 0);
  ASSERT_EQ(ended.count(), 1);
  EXPECT_EQ(cellsAtNotify[0], "");  // told before the write-back
  EXPECT_EQ(t->Model().Row(0)->cells, (std::vector<std::string>{"mx1", "new", "10"}));
  EXPECT_TRUE(t->IsModified());
  EXPECT_EQ(w.e0->text(), QString());
  // Tab on the empty new row leaves the table: the row is written back, the
  // editors hidden, the dialog focus moves on.
  QTest::keyClick(t, Qt::Key_Tab);
  QTest::keyClick(t, Qt::Key_Tab);
  EXPECT_EQ(t->EditRow(), -1);
  EXPECT_FALSE(w.e0->isVisible());
  ASSERT_EQ(focus.count(), 1);
  EXPECT_FALSE(focus.at(0).at(0).toBool());
  // Up on row 0 hands the focus back and keeps the row under edit.
  Click(t, QPoint(t->Model().numberWidth + 20, t->HeaderHeight() + 5));
  EXPECT_EQ(t->EditRow(), 0);
  EXPECT_EQ(w.e0->text(), QStringLiteral("mx1"));
  QTest::keyClick(t, Qt::Key_Up);
  EXPECT_EQ(t->EditRow(), 0);
  EXPECT_TRUE(focus.at(1).at(0).toBool());
  // Shift+Tab from the first cell leaves too, with the typed text kept.
  w.e0->setText(QStringLiteral("mx0"));
  QTest::keyClick(t, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(t->EditRow(), -1);
  EXPECT_EQ(t->Model().Row(0)->cells[0], "mx0");
  // Two empty rows at the end: starting an edit removes one.
  t->AddTemplateRow(-1);
  int rows = t->GetRowCount();
  Click(t, QPoint(t->Model().numberWidth + 20, t->HeaderHeight() + 5));
  EXPECT_EQ(t->GetRowCount(), rows - 1);
  t->Clear(false);
  EXPECT_FALSE(t->IsModified());
}

}  // namespace
}  // namespace dnstool
