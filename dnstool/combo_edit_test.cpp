// The combo-edit kinds driven offscreen: completion, first-letter
// selection, the spin button held and clicked, the drop-down list.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "dnstool/combo_edit.h"
#include "guikit/test_services.h"

namespace dnstool {
namespace {

struct Host {
  QWidget top;
  TComboEdit* combo;
  explicit Host(int kind, std::initializer_list<const char*> entries = {}) {
    top.resize(240, 60);
    combo = new TComboEdit(&top, 700, 5, 256, kind);
    combo->setGeometry(10, 10, 200, 24);
    for (const char* e : entries) combo->List()->addItem(QString::fromLatin1(e));
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
};

std::string Selected(QLineEdit* e) { return e->selectedText().toStdString(); }

TEST(ComboEdit, CompletionAddsTheRestOfTheFirstMatch) {
  Host h(CE_DROPDOWN, {"alpha", "beta"});
  QLineEdit* e = h.combo->Edit();
  QSignalSpy changes(h.combo, &TComboEdit::changed);
  e->setFocus();
  QTest::keyClick(e, Qt::Key_B);
  EXPECT_EQ(e->text().toStdString(), "beta");
  EXPECT_EQ(Selected(e), "eta");
  QTest::keyClick(e, Qt::Key_E);
  EXPECT_EQ(e->text().toStdString(), "beta");
  EXPECT_EQ(Selected(e), "ta");
  QTest::keyClick(e, Qt::Key_Backspace);
  EXPECT_EQ(e->text().toStdString(), "be");
  EXPECT_EQ(Selected(e), "");
  EXPECT_GE(changes.count(), 3);
  guikit::SaveScreenshot(&h.top, "combo_edit");
}

TEST(ComboEdit, FirstLetterSelectionAndTheDropDownList) {
  Host h(CE_DROPLIST, {"Berlin", "Bonn", "Paris"});
  ASSERT_EQ(h.combo->Static() != nullptr, true);
  h.combo->setFocus();
  QTest::keyClick(h.combo, Qt::Key_B);
  EXPECT_EQ(h.combo->GetText(), "Berlin");
  QTest::keyClick(h.combo, Qt::Key_B);
  EXPECT_EQ(h.combo->GetText(), "Bonn");
  QTest::keyClick(h.combo, Qt::Key_P);
  EXPECT_EQ(h.combo->GetText(), "Paris");
  // The button opens the list; a click on an entry takes it and closes the list.
  QWidget* button = h.combo->Button();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(h.combo->GetDroppedState());
  EXPECT_TRUE(h.combo->Popup()->isVisible());
  QListWidget* list = h.combo->List();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(h.combo->GetText(), "Bonn");
  EXPECT_FALSE(h.combo->Popup()->isVisible());
  EXPECT_FALSE(h.combo->GetDroppedState());
}

TEST(ComboEdit, SpinButtonStepsOnceOrRepeatsWhileHeld) {
  Host h(CE_SPIN);
  h.combo->SetText("5");
  QWidget* button = h.combo->Button();
  QPoint upper(button->width() / 2, 2), lower(button->width() / 2, button->height() - 3);
  // A short click makes one step.
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, upper);
  EXPECT_EQ(h.combo->GetText(), "6");
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, lower);
  EXPECT_EQ(h.combo->GetText(), "5");
  // Held, it repeats; the release ends it (also outside the button).
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, upper);
  QTRY_VERIFY_WITH_TIMEOUT(std::stol(h.combo->GetText()) >= 8, 60000);
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(-50, -50));
  EXPECT_FALSE(h.combo->Button()->Pressed);
  std::string stopped = h.combo->GetText();
  // A later click steps from where the repetition stopped.
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, lower);
  EXPECT_EQ(std::stol(h.combo->GetText()), std::stol(stopped) - 1);
  // Text that is no number starts from 0.
  h.combo->SetText("many");
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, lower);
  EXPECT_EQ(h.combo->GetText(), "-1");
}

TEST(ComboEdit, KindsAndTheirParts) {
  Host plain(CE_PLAIN);
  EXPECT_EQ(plain.combo->Button(), nullptr);
  EXPECT_EQ(plain.combo->Edit()->width(), plain.combo->width());
  Host ellipsis(CE_ELLIPSIS_STATIC);
  EXPECT_EQ(ellipsis.combo->Edit(), nullptr);
  int start = 0, end = 0;
  ellipsis.combo->GetEditSel(start, end);
  EXPECT_EQ(ellipsis.combo->SetEditSel(0, 1), -1);
  QSignalSpy asked(ellipsis.combo, &TComboEdit::ellipsis);
  QTest::mouseClick(ellipsis.combo->Button(), Qt::LeftButton);
  EXPECT_EQ(asked.count(), 1);
  // Tab, Up and Down typed in a field go to the owner.
  Host field(CE_ELLIPSIS);
  QSignalSpy keys(field.combo, &TComboEdit::keyForwarded);
  QTest::keyClick(field.combo->Edit(), Qt::Key_Down);
  QTest::keyClick(field.combo->Edit(), Qt::Key_Tab);
  ASSERT_EQ(keys.count(), 2);
  EXPECT_EQ(keys.at(0).at(0).toInt(), Qt::Key_Down);
}

}  // namespace
}  // namespace dnstool
