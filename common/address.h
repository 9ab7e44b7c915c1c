// Text helpers for mail addresses, separated lists, wildcard patterns and
// bounded copies, shared by every service and tool.
//
// All routines work on NUL-terminated 8-bit text. Case-insensitive tests fold
// the letters A to Z only (common/ascii.h): a byte above 127 is compared as
// it is. Outputs that are std::string hold the whole value; outputs written
// into caller buffers are always cut to the given size and NUL-terminated.
//
// Every routine is reentrant (no shared state) and may be called from any
// thread. A null text is treated as an empty one unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Copies at most size - 1 characters of `source`, fills the rest of the first
// size - 1 bytes with NUL and always stores NUL in the last byte. Returns
// `dest`. size 0 writes nothing.
char* CopyBounded(char* dest, const char* source, size_t size);

// A new malloc'ed copy of `text` (free() it); `length` (when given) receives
// the text's length. Null when no memory is left.
char* DupString(const char* text, int32_t* length);

// A new malloc'ed block "old word" (or "word" when `block` is null); the old
// block is freed. When no memory is left, null is returned and `block` is
// still the caller's.
char* AppendWord(char* block, const char* word);

// Removes every leading and trailing `c` in place; returns `text`.
char* TrimChar(char* text, char c);
std::string& TrimChar(std::string& text, char c);

// Copies `text` up to the first character that is one of `separators` into
// `token` and returns the position just after that separator, or the end of
// the text (pointing at its NUL) when there is none.
const char* NextToken(const char* text, std::string& token, const char* separators);

// Field n (from 0; n <= 0 takes the first) of a list separated by `separator`.
// Blanks are skipped only before each field that is passed over, so the
// field keeps its own leading blanks. False when the list has fewer than
// n + 1 fields (field is then empty).
bool GetListField(const char* list, int32_t n, char separator, std::string& field);

// First position of `needle` in `text` without regard to case, or -1. An
// empty needle is found at 0.
int32_t FindSubstringNoCase(const char* text, const char* needle);

// 0 when `pattern` matches `text` without regard to case, non-zero otherwise.
// Either side may carry the "*": when the first has none and the second has,
// the roles swap. "*x*" means "contains x"; otherwise the pattern is walked
// segment by segment and only the last "*" stands for a run of characters
// (inner stars match nothing). Patterns longer than 255 characters are cut.
int CompareWildcard(const char* pattern, const char* text);

// True when `text` matches at least one pattern of the `separator`-separated
// `list` (empty entries skipped); false for a null text or list.
bool MatchPatternList(const char* text, const char* list, char separator);

// Splits the first address of a header line or an SMTP path into local part
// and domain, read by the one address reader (common/address_list.h): a
// display name or a comment is never the address ("'pat@x.org'"
// <pat@x.org> is pat@x.org's); the single quotes of 'me@x.org' are not part
// of it, an apostrophe inside a word is (o'brien@x.org is o'brien's).
// Returns 1 when an "@" was found, else 0 (the domain is then empty and the
// local part the text as it stands, a bare name such as "postmaster"). A
// line that starts with a field name ("From:") is read after it, and
// `prefix` (when given) receives the name; else a line that lists more than
// one address (a "," outside quotes) gives 0 with all outputs empty, and
// `prefix` receives the address's source route ("@a.org,@b.org"). Trailing
// CR, LF and blanks are removed from `line` itself (the NUL is moved), as
// callers expect.
int ParseHeaderAddress(char* line, std::string& local, std::string& domain, std::string* prefix);
int ParseHeaderAddress(std::string& line, std::string& local, std::string& domain, std::string* prefix);

// Takes the first address of a ";"-separated list into `address`
// ("local@domain" as ParseHeaderAddress reads it, the domain cut at a
// second "@"; no brackets or display name; a bare name's first word). A ";" inside quotes or a comment
// separates nothing. Returns the offset of the next item (just
// past the ";") or 0 when this was the last; the list is cut (NUL) at that
// ";". At most 300 characters of the item are read.
int32_t ParseListAddress(char* list, std::string& address);

// The address syntax check of the tools and web administration: letters,
// digits, ".", "-", "_", "@", "+", and "'" inside the local part's word
// (o'brien@x.org; never at its ends); no leading or trailing "."; no "." right
// after "." or "@"; no "@@". With `requireDomain` an "@" and a "." after it
// are needed. With `isList` the text is split at blanks, "," and ";" (one
// separator character skipped after each item; an empty item is invalid only
// when requireDomain is set) and every item must pass. Items longer than 127
// characters are invalid.
bool IsValidAddress(const char* text, bool requireDomain, bool isList);
