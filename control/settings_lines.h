// Whose fields a settings line of the control protocol writes. A client
// sends a whole CONTROL, SERVICE or OPTIONS line back, every field as it
// read it with its own edits among them; written as it is, the line would
// put back the values of fields that another tool, another session or a
// hand changed after the client read them. Comparing the line with the one
// the session last saw tells its edits from the rest.
//
// Pure text work; any thread.
#pragma once

#include <string>
#include <string_view>

// The line of a request (the text after the kind word): leading blanks and
// trailing CR/LF gone.
std::string_view SettingsLineText(std::string_view text);

// The line to store: each field of `sent` that differs from the same field
// of `seen` (what the session last read or sent; blanks before a field
// ignored), and for every other field the one of `current` (what is
// stored now). Fields beyond `seen` or `current` are taken from `sent`;
// the result has as many fields as `sent`.
std::string MergeSettingsLine(std::string_view seen, std::string_view sent, std::string_view current);
