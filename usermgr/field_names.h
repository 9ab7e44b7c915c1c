// The names the user manager's windows give the record fields that the user
// database names in a refusal. The database says which field it refuses by
// the field's name in the record ("IndexFile: ...", common/record_traits.h),
// which is no word of any window: each window marks the control where it
// edits a field, and a refusal it shows names the field as the window labels
// that control ("File index: ..."), as the web pages name it by the label of
// their form.
//
// GUI thread only.
#pragma once

#include <string>

class QWidget;

namespace usermgr {

// Marks `control` as where its window edits the record field `field`. The
// window's name for the field is the text of `named` (a label, a check box,
// a radio button or the group box the control alone fills) when given, else of the label whose buddy `control`
// is. Several controls may edit one field (a user's mailbox: the local one
// or the remote address); a refusal names the one that is enabled.
void MarkRecordField(QWidget* control, const char* field, QWidget* named = nullptr);

// `refusal` with the record field it begins with ("IndexFile: why") named
// as `window` (or a window it holds) names it ("File index: why"), without
// the label's mnemonic "&" and its ":". Where two marked controls of the
// window read alike (the "Alias" of a list and of its owner), the title of
// the control's group box follows in parentheses ("Alias (List owner):
// why"). A refusal that names no marked field is returned as it is.
std::string RefusalInWindow(const QWidget* window, const std::string& refusal);

}  // namespace usermgr
