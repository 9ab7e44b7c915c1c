// The rules of the auto-responder pane that need no widget: the begin and
// expiry dates and times as the user types them and as the record keeps
// them (MS-DOS date and time words), and the room of the exception masks.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usermgr {

// A date and time typed into the pane, as MS-DOS words: the date split at
// its first two separators ("." else "/" else ":", day.month.year), the
// time at ":" else "/" else "." (hour:minute); a missing part counts 0. A
// two-digit year below 30 is 20xx, any other below 100 19xx; hour 24 is
// midnight. False (the words untouched) for a month outside 1-12, a day
// outside 1-31, an hour outside 0-24, a minute outside 0-59 or a year the
// date word cannot hold (before 1980 or after 2107): the record then keeps
// no date at all rather than a wrapped one.
bool ParseResponderDate(const std::string& date, const std::string& time, int32_t& dosDate, int32_t& dosTime);

// A date word as "dd.mm.yyyy" and a time word as "hh:mm".
std::string ShowDosDate(int32_t dosDate);
std::string ShowDosTime(int32_t dosTime);

// The longest exception list a responder keeps (its field less the
// terminator).
inline constexpr size_t kMaskMax = 511;

// Whether `mask` still fits behind `masks` (joined by ";") within kMaskMax.
bool MaskFits(const std::vector<std::string>& masks, const std::string& mask);

}  // namespace usermgr
