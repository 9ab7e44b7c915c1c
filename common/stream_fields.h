// The field rules shared by every "|"-separated line of the control
// protocol: settings lines, record lines and firewall rule lines.
//
// A line is a run of fields, each ended by "|" (some kinds leave the "|"
// off the last one), closed by CRLF. Nothing is escaped, so a text that
// holds "|", CR or LF cannot travel: it would split into two fields and push
// every later field one place on (a password "x|||1" would land digits in a
// flags field). Encoders therefore refuse such texts (IsStreamText) instead
// of writing a line the other side would read differently.
//
// Pure functions, no shared state: callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The fields of one line, read as every parser of the protocol reads them:
// trailing CR and LF are removed (the line also ends at a NUL byte); then,
// while text remains, blanks are skipped, reading stops at the end or at a
// CR or LF, and a field runs up to the next "|" (or the end of the line).
// A final "|" opens no further field, and a field of blanks alone is empty.
std::vector<std::string_view> SplitStreamLine(std::string_view line);

// True when `text` may be written as a field: no "|", CR or LF in it.
bool IsStreamText(std::string_view text);

// A free text (a support request's description) as one field: "%", "|",
// CR and LF written as "%25", "%7C", "%0D" and "%0A", so its line breaks
// and bars travel inside the field instead of ending it. DecodeFieldText
// reads such a field back; a "%" not followed by two hex digits stays as it
// is (a text from a client that does not escape).
std::string EncodeFieldText(std::string_view text);
std::string DecodeFieldText(std::string_view field);

// A number field: optional sign and decimal digits, read up to the first
// other character; a field that is no number gives 0. Values beyond the
// 32-bit range are clamped to it.
int32_t StreamNumber(std::string_view field);

// A text field cut to `width` - 1 characters, the most a field of that
// width holds.
std::string StreamText(std::string_view field, size_t width);

// Copies a text field into a fixed char[width] record field, cut to
// width - 1 characters, the rest of the field zeroed.
void CopyStreamText(char* dest, size_t width, std::string_view field);

// The answer of the control service to a store it refused (a record or a
// settings line it would not take): "ERR <reason>\r\n>", so that a client
// tells it from the "<Id>>" or ">" of a store and can show the reason. The
// reason stays on its one line and never holds the prompt: CR, LF, other
// control characters and ">" become blanks (a client reads an answer up to
// its ">", and a ">" inside would leave the rest to be taken for the next
// answer).
std::string RefusedStoreAnswer(std::string_view reason);

// True when `answer` (a store's answer as read up to its prompt; a prompt or
// blank lines left from before are skipped) is a refusal: "ERR" alone on its
// line or followed by a blank and the reason. `reason` (when given) gets the
// reason, empty for a bare "ERR".
bool IsRefusedStore(std::string_view answer, std::string* reason = nullptr);

// The field at `pos` of `fields`, or nullptr when the line ended before it.
inline const std::string_view* StreamField(const std::vector<std::string_view>& fields, size_t pos) {
  return pos < fields.size() ? &fields[pos] : nullptr;
}
