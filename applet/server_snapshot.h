// The common library's file routines (firewall.dat, the event logs, the
// remote log copies) find their folders in the process's server settings
// snapshot. The applet edits one server's settings in a block of its own,
// which may be a remote server's; these routines are run with the
// snapshot holding that block, and the snapshot is put back afterwards.
//
// GUI thread only (the snapshot is the process's).
#pragma once

#include "common/settings.h"

namespace applet {

template <class F>
auto WithServerSettings(const ServerSettingsBlock& g, F use) {
  ServerSettingsBlock saved = *GetServerSettings();
  SetServerSettings(g);
  auto result = use();
  SetServerSettings(saved);
  return result;
}

}  // namespace applet
