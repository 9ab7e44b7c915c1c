// Where a large-icon label may break between lines. A label under an icon
// wraps at its blanks; a word too long for a line of its own (an address,
// a long alias) gets break chances as zero-width spaces, on screen only:
// after its "@" and dots, and after every letter of a piece between them
// that is still too long. A word that fits a line is never broken, so
// "Remote Mail Accounts" wraps as "Remote Mail" / "Accounts".
//
// No widgets: the caller measures in the view's font.
#pragma once

#include <QString>
#include <functional>

namespace usermgr {

// `text` with break chances for lines `line` pixels wide, widths measured
// by `width`.
QString LabelWithBreakChances(const QString& text, int line, const std::function<int(const QString&)>& width);

}  // namespace usermgr
