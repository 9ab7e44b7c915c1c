// Which record pane opens for a record of each kind. Each pane registers its
// factory once at start (before the main window opens); the client asks for
// the factory of the selected record's kind.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <variant>

#include "usermgr/record_tree.h"

namespace guikit {
class TPaneDialog;
}

namespace usermgr {

class TUserClient;

// The form numbers of the record panes (also their help contexts).
enum PaneForm : int {
  FormUserPane = 5000,
  FormListPane = 5100,
  FormAutoPane = 5200,
  FormExecPane = 5300,
  FormAccountPane = 5400,
  FormRoutePane = 5500,
};

// Builds the pane for a record of the kind: a record of the tree (its node's
// Record) or a new one; the pane edits it in place and the host takes
// ownership of the pane.
using PaneFactory = std::function<guikit::TPaneDialog*(TUserClient& client, RecordPtr record)>;

// Replaces the factory of `kind` (NodeKind 3 to 8); an empty one removes it.
void RegisterPane(uint32_t kind, PaneFactory factory);
// The factory of `kind`, or an empty one.
PaneFactory FindPane(uint32_t kind);

// Registers `Pane` (built from the client and the record) for records of
// `kind` that hold a `Record`; a record of any other type opens no pane.
template <typename Record, typename Pane>
void RegisterPaneOf(uint32_t kind) {
  RegisterPane(kind, [](TUserClient& client, RecordPtr record) -> guikit::TPaneDialog* {
    if (record == nullptr || !std::holds_alternative<Record>(*record)) return nullptr;
    return new Pane(client, std::move(record));
  });
}

}  // namespace usermgr
