// Header-line helpers and the wording of route filter terms (English, and
// the older German form of the user configuration tool).
//
// Case-insensitive tests fold A to Z only (common/ascii.h). Every routine is
// reentrant and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// When `line` is: optional blanks/tabs, `name` (without regard to case),
// optional blanks/tabs, ":" - returns a pointer into `line` at the value
// (after the colon and any blanks/tabs). Otherwise null. The line is not
// changed. Used with "from" and "to" by the SMTP MAIL and RCPT commands.
const char* MatchHeaderName(const char* line, const char* name);

// Finds the first line of `header` that, after leading blanks, begins with
// `name` (prefix comparison without regard to case) and returns true with its
// value: blanks and colons after the name are skipped, continuation lines
// (CRLF followed by blank or tab) belong to the field, CR/LF/TAB are left out
// and blanks kept. The value is cut to size - 1 characters when `size` > 0.
// False and an empty value when no line begins with the name. The search
// runs over the whole text (it does not stop at the end of the header).
bool GetHeaderField(const char* header, const char* name, std::string& value, size_t size = 0);
// The same over a text of known length (which may hold NUL bytes).
bool GetHeaderField(std::string_view header, std::string_view name, std::string& value, size_t size = 0);

// The twelve filter field tags and their display texts, ";"-separated.
extern const char* const kFilterFieldTags;
extern const char* const kFilterFieldTexts;

// Replaces a filter field tag by its display text (toTag false) or a display
// text by its tag (toTag true). An unknown name gives the last entry of the
// other list ("X-Mailer" / "'X-Mailer:' field").
void TranslateHeaderFieldName(std::string& name, bool toTag);

// Writes the conjunction and an English clause for one filter term into
// `sentence`: "AND" -> "and", "OR" -> "or", with `first` -> "If"; otherwise
// the sentence keeps the caller's text. The clause is appended. False (the
// sentence as set so far) when the term has no blank after its first word or
// a field term has no ":".
bool DescribeFilterTerm(const char* term, std::string& sentence, bool first);

// The older German description of one filter term (Latin-1 text, as the
// user configuration tool shows it): "Wenn" and one clause, whatever the
// connective - " die Nachricht von Mailserver '%s' kommt", " die
// Nachrichtengr\xF6\xDFe %s %s KBytes ist" or " das %s %s '%s'" (the field
// tag without its colon). A field term without an operator compares with
// "ist". False with "Wenn" alone when the term has no blank after its first
// word or a field term has no ":".
bool DescribeFilterTermGerman(const char* term, std::string& sentence);
