// GetRasEntryNames: the names of the dial-up phone-book entries as one text,
// for the dial-up choices of the tools' account and route forms.
//
// Locally the phone book is the dial-up layer's (platform/ras.h): each name
// is followed by ";". From a server (an open, logged-in control connection)
// it is the answer to "GETSTREAM RASENTRY": the names joined by ";" with none
// at the end.
//
// GUI thread of the calling tool; the remote form blocks until the server
// answered or the reply wait ran out.
#pragma once

#include <string>

namespace guikit {

// The size of the text buffer the tools keep the names in; the text holds at
// most this many characters less one.
inline constexpr size_t kRasEntryNamesSize = 2048;
// More phone-book entries than this is an error of the local enumeration.
inline constexpr size_t kMaxRasEntries = 50;

// Fills `out`. Without a control socket (0 or below): true when the local
// phone book could be read (possibly empty); false with an empty text when
// the dial-up layer is missing or the book holds more than kMaxRasEntries
// entries; a name that would not fit, and every name after it, is left out.
// With a control socket: the server's names, or empty when it did not
// answer; always false.
bool GetRasEntryNames(std::string& out, int controlSocket);

}  // namespace guikit
