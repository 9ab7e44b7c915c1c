// Header values as a reader sees them, for SEARCH: the MIME encoded words
// of a value ("=?charset?B?...?=" and "=?charset?Q?...?=") decoded into
// UTF-8, so that text a client gives in UTF-8 finds a subject or a name that
// travelled encoded.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

// `value` with every encoded word in UTF-8, US-ASCII or ISO-8859-1 (and its
// alias Latin-1) decoded into UTF-8; the blanks between two encoded words
// are dropped, as they are no part of the text. Words in other charsets and
// malformed words stay as written.
std::string DecodeHeaderWords(std::string_view value);
