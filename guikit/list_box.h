// The list and combo box rules the tools' forms were written for: a sorted
// box keeps its rows in order without regard to letter case, and the box's
// own searches (a row beginning with a text, a row equal to a text) ignore
// case too. Qt's sorting compares case, so rows are put in place here.
//
// GUI thread only.
#pragma once

#include <QVariant>
#include <string>

class QComboBox;
class QListWidget;

namespace guikit {

// Inserts `text` at its place in a box kept sorted; returns its row.
int AddSortedRow(QListWidget* list, const std::string& text);
int AddSortedItem(QComboBox* combo, const std::string& text, const QVariant& data = QVariant());

// The first row beginning with `prefix`, without regard to case; -1 when
// none. An empty prefix finds the first row.
int FindRowStartingWith(const QListWidget* list, const std::string& prefix);
// The first row equal to `text`, without regard to case; -1 when none.
int FindRowExact(const QListWidget* list, const std::string& text);
int FindItemExact(const QComboBox* combo, const std::string& text);

// Selects the first row beginning with `prefix` (see above) and returns it,
// or -1 and leaves the selection alone.
int SelectRowStartingWith(QListWidget* list, const std::string& prefix);
// Makes the combo show the row equal to `text` (without regard to case);
// -1 and no selection when there is none.
int SelectItemExact(QComboBox* combo, const std::string& text);

}  // namespace guikit
