/*
 * Turns the active dial-up links into rows of a ListTable in two steps. ReadDialUpConnections
 * takes a snapshot of the links with their states and holders, without touching a table;
 * ApplyDialUpConnections then merges that snapshot into the table and reports whether anything
 * changed. Links and rows are paired by entry name without regard to case. TRasComparator orders
 * the rows when the view sorts by a column.
 */
#include "monitor/models/dialup_model.h"

#include "common/ascii.h"
#include "platform/profile_file.h"
#include "platform/ras.h"

namespace monitor {

// The numbers follow the order of DialUpColumns and of kFields in TRasComparator::Compare, so a
// column moved in one must move in all three. Column 0 falls to the default because the table
// answers it from the row's label.
std::string RasconnItem::CellText(int column) const {
  switch (column) {
    case 1:
      return DeviceType;
    case 2:
      return DeviceName;
    case 3:
      return OpenedBy;
    case 4:
      return UsedBy;
    case 5:
      return State;
    case 6:
      return Error;
    default:
      return {};
  }
}

std::vector<ListColumn> DialUpColumns() {
  return {{"Profile", 170, false, 0},      {"Device type", 70, false, 4}, {"Device name", 150, false, 6},
          {"Opened by...", 70, false, 9}, {"Usedby...", 100, false, 11}, {"State", 150, false, 14},
          {"Error", 150, false, 17}};
}

const char* RasStateText(int state) {
  switch (state) {
    case 0:
      return "About to be opened";
    case 1:
      return "Opened successfully";
    case 2:
      return "About to be connected";
    case 3:
      return "Connected successfully";
    case 4:
      return "All connected successfully";
    case 5:
      return "Starting authentication";
    case 6:
      return "Authentication event";
    case 7:
      return "Retry authentication";
    case 8:
      return "Callback requested";
    case 14:
      return "Authentication successful";
    case 15:
      return "Preparing callback";
    case 16:
      return "Waiting for reset";
    case 17:
      return "Waiting for call";
    case 19:
      return "Starting authentication";
    case 20:
      return "Callback complete";
    case 4099:
      return "Password expired";
    case 8192:
      return "Connected successfully";
    case 8193:
      return "Connection failed";
    default:
      // Empty rather than null, because the result is assigned to a std::string, which must not be
      // given a null pointer.
      return "";
  }
}

void ReadHolders(const platform::ProfileFile& sem, const std::string& entry, std::string& openedBy,
                 std::string& usedBy) {
  openedBy.clear();
  usedBy.clear();
  for (const auto& [key, value] : sem.Entries(entry)) {
    // An empty key ends the walk, so entries after it do not count as holders.
    if (key.empty()) break;
    if (!usedBy.empty()) usedBy += ';';
    usedBy += key;
    if (AsciiEqualNoCase(value, "[OPENED]")) openedBy = key;
  }
  // OpenedBy gets its placeholder first because the last branch below tests for it: with holders A
  // and B and no opener, usedBy goes from "A;B" to "A;B;<unknown>".
  if (openedBy.empty()) openedBy = kUnknownHolder;
  if (usedBy.empty())
    usedBy = kUnknownHolder;
  else if (openedBy == kUnknownHolder)
    usedBy += std::string(";") + kUnknownHolder;
}

DialUpRead ReadDialUpConnections(const std::string& semPath, std::vector<DialUpConnection>& out) {
  out.clear();
  // `out` is empty at this point; the NoLayer result is what keeps ApplyDialUpConnections from
  // taking that for "no links" and removing the rows.
  if (platform::RasLoad() != platform::RasLoadOk) return DialUpRead::NoLayer;
  // Read once before the loop, so the holders of all links come from the same contents of the
  // file.
  const platform::ProfileFile sem = platform::ReadProfile(semPath);
  for (const platform::RasConnection& conn : platform::RasEnumConnections()) {
    DialUpConnection link;
    link.entry = conn.entry;
    link.deviceType = conn.deviceType;
    link.deviceName = conn.deviceName;
    platform::RasConnStatus status;
    // A link whose status cannot be read is still listed, with State and Error left empty.
    if (platform::RasGetConnectStatus(conn, status) == 0) {
      link.state = RasStateText(status.state);
      if (status.error != 0) link.error = platform::RasErrorString(status.error);
    }
    ReadHolders(sem, conn.entry, link.openedBy, link.usedBy);
    out.push_back(std::move(link));
  }
  return DialUpRead::Ok;
}

namespace {

// A text that differs only in ASCII case counts as unchanged and keeps its old spelling, so the
// row is not reported as changed.
bool Replace(std::string& field, const std::string& text) {
  if (AsciiEqualNoCase(field, text)) return false;
  field = text;
  return true;
}

}  // namespace

bool ApplyDialUpConnections(ListTable& table, DialUpRead read, const std::vector<DialUpConnection>& links) {
  if (read == DialUpRead::NoLayer) return false;
  bool changed = false;
  if (read == DialUpRead::Failed) {
    changed = !table.empty();
    table.Clear();
    return changed;
  }
  // Runs from the end because Remove shifts the rows after i down by one, and those have been
  // visited already. Testing before the decrement keeps the unsigned index from wrapping: two rows
  // give 1, then 0, and an empty table gives no pass.
  for (size_t i = table.size(); i-- > 0;) {
    bool found = false;
    for (const DialUpConnection& link : links) found = found || AsciiEqualNoCase(link.entry, table.row(i).label);
    if (!found) {
      table.Remove(i);
      changed = true;
    }
  }
  for (const DialUpConnection& link : links) {
    bool matched = false;
    for (size_t i = 0; i < table.size(); ++i) {
      if (!AsciiEqualNoCase(table.row(i).label, link.entry)) continue;
      // Set before the record's type is checked: a row whose record is not a RasconnItem is left
      // alone, but still prevents a second row with its label.
      matched = true;
      auto* item = dynamic_cast<RasconnItem*>(table.item(i));
      if (item == nullptr) continue;
      bool rowChanged = Replace(item->State, link.state);
      // Replace stands to the left of || so that it runs for each field; the other way round, the
      // first change would skip the remaining updates.
      rowChanged = Replace(item->Error, link.error) || rowChanged;
      rowChanged = Replace(item->UsedBy, link.usedBy) || rowChanged;
      rowChanged = Replace(item->OpenedBy, link.openedBy) || rowChanged;
      if (rowChanged) {
        table.Changed(i);
        changed = true;
      }
    }
    // A link repeated in `links` matches the row its first occurrence inserted, so it adds no
    // second row.
    if (matched) continue;
    auto item = std::make_unique<RasconnItem>();
    item->EntryName = link.entry;
    item->DeviceType = link.deviceType;
    item->DeviceName = link.deviceName;
    item->State = link.state;
    item->Error = link.error;
    item->UsedBy = link.usedBy;
    item->OpenedBy = link.openedBy;
    table.Insert(link.entry, kImageDialUp, std::move(item));
    changed = true;
  }
  return changed;
}

int TRasComparator::Compare(const ListItem* a, const ListItem* b) const {
  const auto* x = dynamic_cast<const RasconnItem*>(a);
  const auto* y = dynamic_cast<const RasconnItem*>(b);
  if (x == nullptr || y == nullptr) return 0;
  // Indexed by column number. Entry 0 is EntryName because the comparator is handed the records
  // and never sees the row labels.
  static const std::string RasconnItem::*const kFields[] = {
      &RasconnItem::EntryName, &RasconnItem::DeviceType, &RasconnItem::DeviceName, &RasconnItem::OpenedBy,
      &RasconnItem::UsedBy,    &RasconnItem::State,      &RasconnItem::Error};
  // Guards the index into the seven fields, 0 to 6. Another column makes all rows equal, and the
  // table's stable sort then leaves them in place.
  if (Column < 0 || Column >= 7) return 0;
  return AsciiCompareNoCase(x->*kFields[Column], y->*kFields[Column]);
}

}  // namespace monitor
