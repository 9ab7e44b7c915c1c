// ConfigPath is edited on two pages, the ODBC page and the Event-Log page.
// The dialog saves its pages in tab order, so two fields holding different
// texts would let the later page overwrite a change made on the earlier.
// Both fields therefore show one value: what is typed or chosen on either
// is put into the other at once, and the one value is saved.
//
// GUI thread only.
#pragma once

#include <QString>

#include "applet/tavrin_dlg.h"

namespace applet {

class ConfigPathField {
 public:
  virtual ~ConfigPathField() = default;
  // Shows `path` without marking anything dirty (the page that was edited
  // has done that).
  virtual void ShowConfigPath(const QString& path) = 0;
};

// Puts `path` into every other page of `dlg` that edits ConfigPath.
inline void ShareConfigPath(TavrinDlg* dlg, const ConfigPathField* from, const QString& path) {
  if (dlg == nullptr || dlg->tab() == nullptr) return;
  for (int i = 0; i < dlg->tab()->count(); ++i) {
    auto* field = dynamic_cast<ConfigPathField*>(dlg->tab()->card(i));
    if (field != nullptr && field != from) field->ShowConfigPath(path);
  }
}

}  // namespace applet
