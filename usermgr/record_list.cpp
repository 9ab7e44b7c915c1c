/*
 * Supplies what a list view of the record tree shows: the columns for a selected node, the text of
 * each cell and the order of the rows. ListColumnsFor chooses the column headings and widths,
 * ColumnText fills the matching cells, and SortListItems orders rows by the keys SortKey derives.
 * Columns are numbered 0 to 2 throughout, so a change to one folder's columns has to be carried
 * through all three. Nothing is kept between calls; display words come from the FolderTexts passed
 * in.
 */
#include "usermgr/record_list.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"

namespace usermgr {

namespace {

// Reads at most the array's width, so a field filled to its last byte without a NUL is still
// bounded.
template <size_t N>
std::string Field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

const char* RouteTypeText(int32_t type, const FolderTexts& texts) {
  switch (type) {
    case 0: return texts.Get(TextAccount).c_str();
    case 1: return texts.Get(TextHost).c_str();
    case 2: return texts.Get(TextDomain).c_str();
    default: return "";
  }
}

}  // namespace

ListColumns InitialListColumns() { return {{{TextMailAddress, 200}, {TextFullName, 250}, {TextMailbox, 150}}}; }

// False leaves the caller's columns untouched: no node, a node without data, or a folder with no
// layout here. ColumnText returns an empty string for the columns given text id 0.
bool ListColumnsFor(const RecordTree& tree, const TreeNode* node, ListColumns& columns) {
  if (node == nullptr || !node->Data()) return false;
  const TreeNodeData& d = *node->Data();
  if (!d.IsRecord && d.Kind == KindServer && node->Parent() == nullptr) {
    columns = {{{TextDomainName, 200}, {TextDescription, 300}, {0, 0}}};
    return true;
  }
  if (!d.IsRecord && d.Kind == KindDomain) {
    columns = {{{TextRecordType, 150}, {TextDescription, 300}, {0, 0}}};
    return true;
  }
  switch (tree.FolderTextId(node)) {
    case TextUsers: columns = {{{TextMailAddress, 180}, {TextFullName, 250}, {TextMailbox, 120}}}; return true;
    case TextMailingLists: columns = {{{TextMailAddress, 180}, {TextDescription, 250}, {TextOwner, 120}}}; return true;
    case TextAutoResponders: columns = {{{TextFullName, 300}, {TextFilename, 200}, {0, 50}}}; return true;
    case TextExecutables: columns = {{{TextMailAddress, 180}, {TextDescription, 240}, {TextApplication, 130}}}; return true;
    case TextRemoteAccounts: columns = {{{TextFullName, 250}, {TextRemoteHost, 180}, {TextType, 100}}}; return true;
    case TextStaticRoutes: columns = {{{TextFullName, 200}, {TextForwardTo, 200}, {TextType, 100}}}; return true;
    default: return false;
  }
}

std::string ColumnText(const TreeNodeData& item, int column, const FolderTexts& texts) {
  if (column == 0) return item.Name;
  if (column != 1 && column != 2) return "";
  const bool second = column == 1;
  // Record types are tried in turn. A DOMAINSTRUCT is looked for only below this block, because a
  // domain's item is not flagged IsRecord.
  if (item.IsRecord) {
    if (auto* u = RecordAs<USERSTRUCT>(item)) {
      if (second) return Field(u->Name);
      return texts.Get((u->Flags & UserFlagRemote) ? TextRemote : TextLocal) + ": " + Field(u->Mailbox);
    }
    if (auto* l = RecordAs<LISTSTRUCT>(item))
      return second ? Field(l->Name) : Field(l->OwnerAlias) + "@" + Field(l->OwnerDomain);
    if (auto* a = RecordAs<AUTOSTRUCT>(item)) return second ? Field(a->FileName) : "";
    if (auto* e = RecordAs<EXECSTRUCT>(item)) return second ? Field(e->Name) : Field(e->Application);
    if (auto* c = RecordAs<ACCOUNTSTRUCT>(item))
      return second ? Field(c->Host) : texts.Get((c->Flags & AccountFlagShared) ? TextShared : TextNotShared);
    if (auto* r = RecordAs<ROUTESTRUCT>(item)) return second ? Field(r->Destination) : RouteTypeText(r->Type, texts);
    return "";
  }
  if (auto* d = RecordAs<DOMAINSTRUCT>(item)) return second ? Field(d->Description) : "";
  // A folder of a domain names its domain.
  std::string domain = FolderDomain(item);
  if (second && !domain.empty()) return item.Name + " " + texts.Get(TextOfDomain) + " " + domain;
  return "";
}

bool IsSortable(const TreeNodeData& item) {
  if (!item.IsRecord || !item.Record) return false;
  return RecordAs<USERSTRUCT>(item) || RecordAs<LISTSTRUCT>(item) || RecordAs<AUTOSTRUCT>(item) ||
         RecordAs<EXECSTRUCT>(item) || RecordAs<ACCOUNTSTRUCT>(item) || RecordAs<ROUTESTRUCT>(item);
}

// Keys can differ from the cell shown: a mailbox sorts without its local or remote prefix, a list
// owner without the domain. A column outside 0 to 2 sorts as column 0.
std::string SortKey(const TreeNodeData& item, int column) {
  if (column < 0 || column > 2) column = 0;
  if (auto* u = RecordAs<USERSTRUCT>(item))
    return column == 0 ? Field(u->Alias) : column == 1 ? Field(u->Name) : Field(u->Mailbox);
  if (auto* l = RecordAs<LISTSTRUCT>(item))
    return column == 0 ? Field(l->Alias) : column == 1 ? Field(l->Name) : Field(l->OwnerAlias);
  // Column 2 is blank for responders, so it falls back to the name.
  if (auto* a = RecordAs<AUTOSTRUCT>(item)) return column == 1 ? Field(a->FileName) : Field(a->Name);
  if (auto* e = RecordAs<EXECSTRUCT>(item))
    return column == 0 ? Field(e->Alias) : column == 1 ? Field(e->Name) : Field(e->Application);
  if (auto* c = RecordAs<ACCOUNTSTRUCT>(item))
    return column == 0 ? Field(c->Name) : column == 1 ? Field(c->Host) : ((c->Flags & AccountFlagShared) ? "S" : "N");
  if (auto* r = RecordAs<ROUTESTRUCT>(item)) {
    if (column == 0) return Field(r->Name);
    if (column == 1) return Field(r->Destination);
    // Fixed words, not the display texts, so the order is the same in every language: unknown
    // types first, then Account, Domain, Host.
    return r->Type == 0 ? "Account" : r->Type == 1 ? "Host" : r->Type == 2 ? "Domain" : "";
  }
  return "";
}

void SortListItems(std::vector<NodeDataPtr>& items, int column) {
  // Comparing "equal when either is not a record" is no ordering a sort may
  // rely on (a folder equal to two records that differ). The records are
  // sorted on their own and put back into the places records had.
  std::vector<size_t> places;
  std::vector<std::pair<std::string, NodeDataPtr>> records;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] && IsSortable(*items[i])) {
      places.push_back(i);
      records.emplace_back(SortKey(*items[i], column), items[i]);
    }
  // Stable, so records with equal keys, ignoring ASCII case, keep their previous relative order.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return AsciiCompareNoCase(a.first, b.first) < 0; });
  // Both vectors were filled together and have equal length. For folder, b, null, a the places are
  // 1 and 3, giving folder, a, null, b.
  for (size_t i = 0; i < places.size(); ++i) items[places[i]] = records[i].second;
}

// Scans back from the end past greater names, so an equal name lands after the existing one: "bob"
// into amy, Bob, dan gives 2. It compares Name whatever column was sorted, and a null entry stops
// the scan.
size_t InsertPosition(const std::vector<NodeDataPtr>& items, const TreeNodeData& item) {
  size_t pos = items.size();
  while (pos > 0 && items[pos - 1] && AsciiCompareNoCase(items[pos - 1]->Name, item.Name) > 0) --pos;
  return pos;
}

}  // namespace usermgr
