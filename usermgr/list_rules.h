// The rules of the mailing-list pane and its member and file dialogs that
// need no widget: the side-file names a list is offered, which check box and
// choice stands for which bit of the list's Flags, which row of the
// permission list for which bit of a permission word, and how a text file
// of members is cut into lines and each line into an address and a name.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

namespace usermgr {

// ---------------------------------------------------------------------------
// Side files

// The longest path a file box (and MemberFile, IndexFile) holds.
inline constexpr size_t kListPathMax = 259;

// A member-file or file-index box whose text is empty or begins with "." or
// "_" has no name of the user's yet: it takes the proposed one.
bool WantsProposedName(const std::string& box);
// "<configPath>/<alias>_<domain>.<extension>", every "." of the domain
// replaced by "_". Never cut: a name longer than kListPathMax characters
// would be another file cut, so the caller proposes none or refuses it.
std::string ProposedListFile(const std::string& configPath, const std::string& alias, const std::string& domain,
                             const char* extension);
// The name a save gives an empty box: "<configPath>/<alias>.<extension>"
// (never cut, as above).
std::string DefaultListFile(const std::string& configPath, const std::string& alias, const char* extension);

// The last part of a path (after its last "/"); the whole text when it has
// none.
std::string PathLastPart(const std::string& path);

// ---------------------------------------------------------------------------
// The list record's options

// A check box of the Options group and the Flags bit it stands for.
struct ListFlagBox {
  int controlId;
  int32_t bit;
};
inline constexpr ListFlagBox kListFlagBoxes[] = {
    {420, ListFlagCopyToOwner}, {425, ListFlagDenyExpn}, {430, ListFlagMaxSize}, {445, ListFlagLowPriority},
    {450, ListFlagMaxRecip},    {465, ListFlagOwnerToFrom}, {500, ListFlagInfoJoin}, {510, ListFlagInfoLeave},
};
// Whether the box shows checked for a stored list: the size and recipient
// limits only when their number is above 0 too.
bool ListFlagBoxChecked(const LISTSTRUCT& list, const ListFlagBox& box);

// The row of the "To:" choice (0 the recipient, 1 all recipients, 2 the
// list) and of the "Reply-To:" choice (0 the originator, 1 the owner, 2 the
// list); the list's bit wins when both are set. And back.
int ToFieldRow(int32_t flags);
int ReplyToRow(int32_t flags);
int32_t ToFieldBits(int row);
int32_t ReplyToBits(int row);

// The Flags a save stores: the bits of the checked boxes (ids of
// kListFlagBoxes) and of the two choices. Every other bit is dropped.
int32_t ListFlagsFrom(const std::vector<int>& checkedBoxes, int toRow, int replyToRow);

// The decimal number at the start of a text (0 when there is none, the
// largest int32 when it is longer).
int32_t LeadingNumber(const std::string& text);

// An alias a list or its owner can have: 1 to 127 characters, no blank and
// no "@".
bool IsValidListAlias(const std::string& alias);

// The pane's heading: "  <Name>, <Alias>@<Domain>", or "  <Alias>@<Domain>"
// without a Name; empty for a list never stored (no Alias).
std::string ListHeading(const LISTSTRUCT& list);

// ---------------------------------------------------------------------------
// Permissions

// A row of the permission list: its text id and its bit in a ListPerm word.
struct ListPermRow {
  int stringId;
  int32_t bit;
};
inline constexpr ListPermRow kListPermRows[] = {
    {20021, ListPermSend},   {20022, ListPermAdd},   {20023, ListPermRemove}, {20024, ListPermReview},
    {20025, ListPermIndex},  {20026, ListPermGet},   {20027, ListPermLists},
};
inline constexpr int kListPermRowCount = static_cast<int>(sizeof kListPermRows / sizeof kListPermRows[0]);

// The rows' states (1 granted, 0 not) for a word, in row order.
std::vector<int> PermStatesOf(int32_t word);
// The word of the rows' states (a state other than 0 grants); rows beyond
// the table are ignored.
int32_t PermWordOf(const std::vector<int>& states);

// ---------------------------------------------------------------------------
// Importing members from a text file

struct MemberImportOptions {
  bool nameFirst = false;  // the name in the first column
  char separator = '\t';   // between the two columns
  char delimiter = '\0';   // around a column's text; '\0' for none
};

// The longest line a read takes: a longer run without a line end is cut
// into lines of this many bytes.
inline constexpr size_t kImportBlock = 1024;

// The next line of `data` from `pos` on: it ends at the first LF (a CR
// right before it is dropped), or after kImportBlock bytes without one;
// `pos` moves past it. False at the end of the data.
bool NextImportLine(std::string_view data, size_t& pos, std::string_view& line);

struct ImportedMember {
  std::string address;
  std::string name;
};
// The member a line gives: leading blanks and delimiters skipped; split at
// the first separator (the second column without its leading blanks and
// delimiters; further separators stay in it, and a separator between
// delimiters splits too); trailing blanks and delimiters removed from each
// column. None when the address is empty or holds no "@". A column is never
// cut: one longer than its member field is the importer's to refuse.
std::optional<ImportedMember> ParseImportLine(std::string_view line, const MemberImportOptions& options);

}  // namespace usermgr
