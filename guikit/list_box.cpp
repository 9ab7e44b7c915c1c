/*
 * Keeps list and combo boxes sorted and searches them by linear scans that ignore ASCII case. Both
 * inserts share one placement search, and the selecting functions build on the finding ones. Row
 * texts are turned back into bytes before each comparison, so both sides have the caller's form.
 */
#include "guikit/list_box.h"

#include <QComboBox>
#include <QListWidget>

#include "common/ascii.h"
#include "guikit/text.h"

namespace guikit {

namespace {

// Stops at the first greater row, so the rows must already be in this order. With "Alpha", "beta"
// and "Gamma", adding "BETA" passes two rows and returns 2; a text greater than the rest returns
// count, which appends.
template <typename TextAt>
int SortedPlace(int count, const std::string& text, TextAt textAt) {
  // After the rows that sort equal, as a sorted list box adds them.
  int row = 0;
  while (row < count && AsciiCompareNoCase(textAt(row), text) <= 0) ++row;
  return row;
}

}  // namespace

int AddSortedRow(QListWidget* list, const std::string& text) {
  int row = SortedPlace(list->count(), text, [list](int r) { return ToBytes(list->item(r)->text()); });
  list->insertItem(row, Latin1(text));
  return row;
}

int AddSortedItem(QComboBox* combo, const std::string& text, const QVariant& data) {
  int row = SortedPlace(combo->count(), text, [combo](int r) { return ToBytes(combo->itemText(r)); });
  combo->insertItem(row, Latin1(text), data);
  return row;
}

int FindRowStartingWith(const QListWidget* list, const std::string& prefix) {
  for (int r = 0; r < list->count(); ++r)
    if (AsciiStartsWithNoCase(ToBytes(list->item(r)->text()), prefix)) return r;
  return -1;
}

int FindRowExact(const QListWidget* list, const std::string& text) {
  for (int r = 0; r < list->count(); ++r)
    if (AsciiEqualNoCase(ToBytes(list->item(r)->text()), text)) return r;
  return -1;
}

int FindItemExact(const QComboBox* combo, const std::string& text) {
  for (int r = 0; r < combo->count(); ++r)
    if (AsciiEqualNoCase(ToBytes(combo->itemText(r)), text)) return r;
  return -1;
}

int SelectRowStartingWith(QListWidget* list, const std::string& prefix) {
  int row = FindRowStartingWith(list, prefix);
  if (row >= 0) list->setCurrentRow(row);
  return row;
}

int SelectItemExact(QComboBox* combo, const std::string& text) {
  int row = FindItemExact(combo, text);
  combo->setCurrentIndex(row);
  return row;
}

}  // namespace guikit
