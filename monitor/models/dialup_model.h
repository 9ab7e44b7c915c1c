// The dial-up connections view's rows without a window: one row per active
// dial-up link (platform/ras.h) with its device, its state and the
// services that hold it, as they record themselves in the sharing file
// m$con.sem (common/dialup.h). The refresh is quick and runs on the GUI
// thread; there is no worker.
//
// GUI thread only (the table); the readers may run anywhere.
#pragma once

#include <string>
#include <vector>

#include "monitor/models/list_table.h"

namespace platform {
class ProfileFile;
}

namespace monitor {

inline constexpr const char* kUnknownHolder = "<unknown>";

class RasconnItem : public ListItem {
 public:
  std::string EntryName;  // the row's label
  std::string State;
  std::string UsedBy;
  std::string OpenedBy;
  std::string DeviceType;
  std::string DeviceName;
  std::string Error;

  std::string CellText(int column) const override;
};

std::vector<ListColumn> DialUpColumns();

// The text of a connection state; empty for a state without one.
const char* RasStateText(int state);

// The holders of the entry's line in the sharing file: UsedBy is every key
// of the entry's section joined by ";", OpenedBy the last key whose value
// is "[OPENED]". With no holder both read "<unknown>"; with holders but
// none that opened the line, OpenedBy reads "<unknown>" and UsedBy ends in
// ";<unknown>" (someone outside the services opened it).
void ReadHolders(const platform::ProfileFile& sem, const std::string& entry, std::string& openedBy,
                 std::string& usedBy);

struct DialUpConnection {
  std::string entry;
  std::string deviceType;
  std::string deviceName;
  std::string state;  // RasStateText of the link's state; empty when unknown
  std::string error;  // the error text; empty when none
  std::string openedBy;
  std::string usedBy;
};

enum class DialUpRead {
  NoLayer,  // the dial-up layer cannot be used: the list stays as it is
  Failed,   // the enumeration failed: the list is emptied
  Ok,
};

// Reads every active link with its status and holders (from the sharing
// file at `semPath`).
DialUpRead ReadDialUpConnections(const std::string& semPath, std::vector<DialUpConnection>& out);

// Brings the table in line: NoLayer changes nothing, Failed removes every
// row; Ok removes the rows of links that are gone and updates or inserts a
// row per link (State, Error and holders of a known row change where they
// differ without regard to case; its device stays). True when anything
// changed.
bool ApplyDialUpConnections(ListTable& table, DialUpRead read, const std::vector<DialUpConnection>& links);

struct TRasComparator {
  int Column = 0;
  int Compare(const ListItem* a, const ListItem* b) const;
};

}  // namespace monitor
