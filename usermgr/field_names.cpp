/*
 * Replaces the record field at the head of a refusal with the caption the user sees beside the
 * control. MarkRecordField stores the field name, and optionally the captioning widget, as dynamic
 * properties on the control itself, so no table is kept here. RefusalInWindow later searches the
 * window's descendants for those properties, so marks must be set before a refusal is shown. It
 * takes the caption from NameOf and adds the title from GroupOf when another field has the same
 * caption.
 */
#include "usermgr/field_names.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "guikit/text.h"

namespace usermgr {

namespace {

constexpr const char* kFieldProperty = "tavrinRecordField";
constexpr const char* kNamedProperty = "tavrinRecordFieldName";

// A label's text as a sentence names it: mnemonics ("&" before a letter,
// "&&" for an "&") and the closing ":" taken off.
std::string Spoken(const QString& text) {
  std::string out;
  const std::string raw = guikit::ToBytes(text);
  for (size_t i = 0; i < raw.size(); ++i) {
    // The character after an "&" is copied unexamined: "A&lias:" becomes "Alias:" and "&&" becomes
    // "&". An "&" at the very end has nothing to mark and stays.
    if (raw[i] == '&' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

// The widget given to MarkRecordField comes first; without one, the label whose buddy is the
// control. An empty result means no caption was found, and the caller then leaves the refusal
// alone.
std::string NameOf(const QWidget* window, const QWidget* control) {
  const QWidget* named = qobject_cast<QWidget*>(control->property(kNamedProperty).value<QObject*>());
  if (named == nullptr)
    for (const QLabel* label : window->findChildren<QLabel*>())
      if (label->buddy() == control) named = label;
  if (const auto* label = qobject_cast<const QLabel*>(named)) return Spoken(label->text());
  if (const auto* button = qobject_cast<const QAbstractButton*>(named)) return Spoken(button->text());
  if (const auto* group = qobject_cast<const QGroupBox*>(named)) return Spoken(group->title());
  return std::string();
}

std::string GroupOf(const QWidget* control) {
  for (const QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget())
    if (const auto* group = qobject_cast<const QGroupBox*>(w)) return Spoken(group->title());
  return std::string();
}

}  // namespace

void MarkRecordField(QWidget* control, const char* field, QWidget* named) {
  control->setProperty(kFieldProperty, QByteArray(field));
  if (named != nullptr) control->setProperty(kNamedProperty, QVariant::fromValue<QObject*>(named));
}

std::string RefusalInWindow(const QWidget* window, const std::string& refusal) {
  const size_t colon = refusal.find(": ");
  if (window == nullptr || colon == std::string::npos || colon == 0) return refusal;
  const QByteArray field = QByteArray::fromStdString(refusal.substr(0, colon));
  const QList<QWidget*> marked = window->findChildren<QWidget*>();
  const QWidget* control = nullptr;
  // A match is replaced by a later one only while it is disabled, so an enabled control wins over
  // disabled ones wherever it stands. If all are disabled, the last one found is used.
  for (const QWidget* w : marked)
    if (w->property(kFieldProperty).toByteArray() == field && (control == nullptr || !control->isEnabled()))
      control = w;
  if (control == nullptr) return refusal;
  std::string name = NameOf(window, control);
  if (name.empty()) return refusal;
  bool alike = false;
  for (const QWidget* w : marked) {
    const QByteArray other = w->property(kFieldProperty).toByteArray();
    // Controls that edit the same field don't count as alike, since either would name the same
    // thing.
    alike = alike || (!other.isEmpty() && other != field && NameOf(window, w) == name);
  }
  const std::string group = GroupOf(control);
  if (alike && !group.empty()) name += " (" + group + ")";
  // The tail starts at the colon, so ": why" is carried over unchanged.
  return name + refusal.substr(colon);
}

}  // namespace usermgr
