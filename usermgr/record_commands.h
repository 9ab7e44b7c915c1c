// The record commands of the user manager's client window: New (a record
// of each kind, a domain), Open, Properties, Delete, Cut, Copy and Paste,
// and the commands that hand over to dialogs of their own (database
// settings, import/export, the support message, the control panel applet).
//
// With the tree focused a command acts on the node last right-clicked, or
// on the selected node when the menu or a key started it; otherwise on the
// record list's selection.
//
// Deletes are checked: a record the database did not delete keeps its node
// (the user is told). Paste moves the copied record under the selected
// domain in the tree (its pane stores it there); it works on a copy, so a
// refused paste leaves the record as it was. See record_clipboard.h for
// what travels on the clipboard.
//
// GUI thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace usermgr {

class RecordTree;
class TUserClient;

// Registers the commands with the client (SetCommandHandler).
void InstallRecordCommands(TUserClient& client);

// The dialogs the commands hand over to, set once at start by the parts of
// the program that make them; until then the command says the dialog is
// missing. The settings dialog returns true when it ended with OK.
void SetDatabaseSettingsDialog(std::function<bool(QWidget* parent)> dialog);
void SetImportExportDialog(std::function<void(QWidget* parent, RecordTree& tree)> dialog);
void SetSupportWizard(std::function<void(QWidget* parent)> wizard);

// The control panel applet's library ("tavrin.cpl" beside the program
// unless set otherwise). Loaded by the command on first use and kept
// loaded; its entry CPlApplet is called as
//     int CPlApplet(void* window, unsigned message, intptr_t p1, intptr_t p2)
// with the main window, 5 (CPL_DBLCLK), 0 and 0.
void SetControlPanelAppletPath(const std::string& path);
std::string ControlPanelAppletPath();
inline constexpr unsigned kCplDblClk = 5;

}  // namespace usermgr
