// TRoutePaneDlg: the record pane of one static route (form 5500): which
// messages it takes (the terms of a filter, or an installable filter
// library) and what becomes of them (forwarded to an address, a domain, a
// remote host or the original domain as host, or deleted), with the host
// options of host routes: waiting for the remote host or its ETRN, dial-up,
// and the schedule that releases the route's queue.
//
// A save works on a copy of the record and changes the record only once
// the user database stored it. It is refused (the pane staying modified)
// for a name the folder shows already, a destination that is no address,
// domain or host name, and a filter or schedule that does not fit the
// record: no term is dropped (a dropped AND term would widen the route).
// A filter library is taken only when its dynamic symbol table exports the
// filter entry point; its code is never run in the user manager.
//
// GUI thread only.
#pragma once

#include "guikit/pane.h"
#include "usermgr/pane_controls.h"
#include "usermgr/record_tree.h"

class QComboBox;
class QLineEdit;

namespace usermgr {

class TFilterTree;
class TTaskTree;
class TUserClient;

// Control ids the tests use.
enum RoutePaneControl : int {
  kRouteName = 150,
  kRouteTerms = 210,
  kRouteAddFilter = 220,
  kRouteEditFilter = 225,
  kRouteRemoveFilter = 230,
  kRouteLibrary = 250,
  kRouteBrowseLibrary = 260,
  kRouteActivity = 320,
  kRouteDestination = 330,
  kRouteTasks = 400,
  kRouteAddTask = 410,
  kRouteEditTask = 420,
  kRouteRemoveTask = 430,
};

// The longest filter the route matcher reads (characters).
inline constexpr size_t kRouteFilterMax = 228;

class TRoutePaneDlg : public guikit::TPaneDialog {
  Q_OBJECT

 public:
  // `record` holds a ROUTESTRUCT; it stays the caller's.
  TRoutePaneDlg(TUserClient& client, RecordPtr record);

  void SetupWindow() override;
  bool EvCommand(int id) override;
  bool IsValid() const override;
  bool SaveRecord() override;

 protected:
  void InputChanged(int controlId) override;

 private:
  void BuildRouteTab();
  void BuildHostTab();
  ROUTESTRUCT& Route() const;
  void EnableControls();
  void EnableListButtons();
  void UpdateAddFilterButton();
  void EditTerm(bool add);
  void RemoveTerm();
  void EditTask(bool add);
  void BrowseLibrary();

  TUserClient& client_;
  RecordPtr record_;
  bool rasPasswordChanged_ = false;

  QLineEdit* name_;
  TFilterTree* terms_;
  QLineEdit* library_;
  QComboBox* activity_;
  QLineEdit* destination_;
  QLineEdit* etrnNode_;
  pane::DialUpControls dialUp_;
  TTaskTree* tasks_;
};

// Registers the route pane for static route records.
void RegisterRoutePane();

}  // namespace usermgr
