/*
 * Shows one route record on a two-tab form and writes the edited form back to the user database.
 * The constructor builds the controls, then SetupWindow fills them from the record and clears the
 * modified state. Button clicks and double clicks reach EvCommand by control id, while watched
 * inputs reach InputChanged, which recomputes what is enabled. The two lists are not watched, so
 * the methods that edit them mark the pane modified themselves. SaveRecord packs the controls into
 * a copy, and after a successful store updates the shared record, the tree and the services.
 */
#include "usermgr/route_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/address.h"
#include "common/ascii.h"
#include "common/service_control.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/filter_dialog.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/schedule_dialogs.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "usermgr/client.h"
#include "usermgr/collect_now.h"
#include "usermgr/field_names.h"
#include "usermgr/filter_library.h"
#include "usermgr/pane_controls.h"
#include "usermgr/pane_registry.h"
#include "usermgr/record_rules.h"
#include "usermgr/record_store.h"
#include "usermgr/session.h"
#include "usermgr/task_list.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;
using pane::Button;
using pane::Check;
using pane::Label;
using pane::PasswordEdit;
using pane::Refuse;
using pane::SelectStartingWith;
using pane::Text;

namespace {

// These are the page indexes given to TabPage, so they have to follow the order of the tabs in
// TextRouteTabs.
constexpr int kRoutePage = 0;
constexpr int kHostPage = 1;

// The activities of the choice 320, in order.
enum Activity : int { ToAddress = 0, ToDomain = 1, ToHost = 2, ToOriginalDomain = 3, DeleteIt = 4 };

// The text of a new route's first task: every day, as soon as mail arrives.
constexpr const char* kArrivalTask = "0000001271";

// "&Add Filter" stays enabled while the terms (each with its separator)
// leave room for one more short term.
constexpr size_t kAddFilterRoom = 220;

// The reverse of the switch in SaveRecord. The delete flag is tested first because a deleting
// route keeps its Type: a host route with RouteFlagDelete must show as DeleteIt (4), not ToHost
// (2). An unknown type shows as ToAddress.
int ActivityOf(const ROUTESTRUCT& r) {
  if (r.Flags & RouteFlagDelete) return DeleteIt;
  switch (r.Type) {
    case RouteTypeAddress: return ToAddress;
    case RouteTypeDomain: return ToDomain;
    case RouteTypeHost: return (r.Flags & RouteFlagDomainAsHost) ? ToOriginalDomain : ToHost;
    default: return ToAddress;
  }
}

}  // namespace

// The tabs are loaded first because both builders ask TabPage for a page to fill. No record values
// are read here; that is left to SetupWindow.
TRoutePaneDlg::TRoutePaneDlg(TUserClient& client, RecordPtr record)
    : TPaneDialog(FormRoutePane), client_(client), record_(std::move(record)) {
  LoadTabs(Strings().Get(TextRouteTabs));
  BuildRouteTab();
  BuildHostTab();
}

// Gives a writable reference even though the method is const, since record_ only points to the
// record. std::get throws if the record holds another kind than ROUTESTRUCT.
ROUTESTRUCT& TRoutePaneDlg::Route() const { return std::get<ROUTESTRUCT>(*record_); }

void TRoutePaneDlg::BuildRouteTab() {
  auto* box = new QVBoxLayout(TabPage(kRoutePage));

  auto* description = SetControlId(new QGroupBox(QStringLiteral("&Description")), 1004);
  auto* d = new QVBoxLayout(description);
  name_ = SetControlId(new QLineEdit, kRouteName);
  d->addWidget(name_);
  box->addWidget(description);

  auto* filter = SetControlId(new QGroupBox(QStringLiteral("Filter")), 1001);
  auto* f = new QGridLayout(filter);
  auto* useTerms = SetControlId(new QRadioButton(QStringLiteral("Use &default filter")), 200);
  terms_ = new TFilterTree(kRouteTerms);
  QPushButton* add = Button(kRouteAddFilter, "&Add Filter");
  QPushButton* edit = Button(kRouteEditFilter, "&Edit Filter");
  QPushButton* remove = Button(kRouteRemoveFilter, "&Remove Filter");
  auto* useLibrary = SetControlId(new QRadioButton(QStringLiteral("Use &installable filter")), 240);
  library_ = SetControlId(new QLineEdit, kRouteLibrary);
  auto* browse = SetControlId(new QToolButton, kRouteBrowseLibrary);
  browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  f->addWidget(useTerms, 0, 0, 1, 4);
  f->addWidget(terms_, 1, 0, 1, 4);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {add, edit, remove}) buttons->addWidget(b);
  f->addLayout(buttons, 2, 0, 1, 4);
  f->addWidget(useLibrary, 3, 0, 1, 4);
  f->addWidget(library_, 4, 0, 1, 3);
  f->addWidget(browse, 4, 3);
  f->setRowStretch(1, 1);
  GroupButtons(this, {useTerms, useLibrary});
  box->addWidget(filter, 1);
  MarkRecordField(name_, "Name", description);
  MarkRecordField(terms_, "Filter", useTerms);
  MarkRecordField(library_, "DLLName", useLibrary);

  auto* activity = SetControlId(new QGroupBox(QStringLiteral("&Activity")), 1002);
  auto* a = new QVBoxLayout(activity);
  activity_ = SetControlId(new QComboBox, kRouteActivity);
  // The index in this list is used as an Activity throughout, so the texts must come in the order
  // of the enum. SplitNonEmpty skips empty parts, so a blank entry would shift all later ones.
  for (const std::string& text : guikit::SplitNonEmpty(Strings().Get(TextActivities), ';'))
    activity_->addItem(Latin1(text));
  destination_ = SetControlId(new QLineEdit, kRouteDestination);
  a->addWidget(activity_);
  a->addWidget(destination_);
  box->addWidget(activity);
  MarkRecordField(destination_, "Destination", activity);

  // The id is read once, when connecting, and captured by value, so the button must already have
  // its control id at this point.
  for (QPushButton* b : {add, edit, remove})
    connect(b, &QPushButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  connect(browse, &QToolButton::clicked, this, [this] { EvCommand(kRouteBrowseLibrary); });
  connect(terms_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableListButtons(); });
  connect(terms_, &QTreeWidget::itemDoubleClicked, this, [this] { EvCommand(kRouteEditFilter); });
  // The term list is absent here on purpose of order: EditTerm and RemoveTerm call SetModified and
  // refresh the buttons themselves.
  for (QWidget* w : std::initializer_list<QWidget*>{name_, useTerms, useLibrary, library_, activity_, destination_})
    WatchInput(w);
}

void TRoutePaneDlg::BuildHostTab() {
  auto* box = new QVBoxLayout(TabPage(kHostPage));

  auto* connection = SetControlId(new QGroupBox(QStringLiteral("Connection")), 1005);
  auto* c = new QGridLayout(connection);
  QCheckBox* waitConnect = Check(340, "&Wait until the remote mail host opens the connection on SMTP port");
  QCheckBox* waitEtrn = Check(345, "Wait until the remote host sends a ETRN request for node:");
  etrnNode_ = SetControlId(new QLineEdit, 346);
  // Matches the 47 characters SaveRecord takes from this field, so nothing typed is cut off on
  // saving.
  etrnNode_->setMaxLength(47);
  c->addWidget(waitConnect, 0, 0, 1, 4);
  c->addWidget(waitEtrn, 1, 0, 1, 2);
  c->addWidget(etrnNode_, 1, 2, 1, 2);
  // The dial-up rows go below the two check boxes, in rows from 2 on. Their ids start at 350, and
  // EnableControls and InputChanged address them by number (350 to 381).
  dialUp_ = pane::AddDialUpRows(c, 2, 350);
  dialUp_.password->setMaxLength(79);
  box->addWidget(connection);
  MarkRecordField(etrnNode_, "EtrnNode", waitEtrn);

  auto* scheduling = SetControlId(new QGroupBox(QStringLiteral("&Scheduling")), 1003);
  auto* s = new QGridLayout(scheduling);
  tasks_ = new TTaskTree(kRouteTasks, guikit::ScheduleForm::Route);
  QPushButton* add = Button(kRouteAddTask, "&Add task");
  QPushButton* edit = Button(kRouteEditTask, "&Edit task");
  QPushButton* remove = Button(kRouteRemoveTask, "&Remove task");
  // The list spans all four rows and row 0 takes the spare height, which keeps the three buttons
  // together at the bottom right.
  s->addWidget(tasks_, 0, 0, 4, 1);
  s->setRowStretch(0, 1);
  s->addWidget(add, 1, 1);
  s->addWidget(edit, 2, 1);
  s->addWidget(remove, 3, 1);
  box->addWidget(scheduling, 1);
  MarkRecordField(tasks_, "Schedule", scheduling);

  for (QPushButton* b : {add, edit, remove})
    connect(b, &QPushButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  connect(tasks_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableListButtons(); });
  connect(tasks_, &QTreeWidget::itemDoubleClicked, this, [this] { EvCommand(kRouteEditTask); });
  for (QWidget* w : std::initializer_list<QWidget*>{waitConnect, waitEtrn, etrnNode_, dialUp_.use, dialUp_.entry,
                                                    dialUp_.login, dialUp_.password})
    WatchInput(w);
}

void TRoutePaneDlg::SetupWindow() {
  const ROUTESTRUCT& r = Route();

  // An empty name is what marks a new route, here and in SaveRecord. A stored route has its name
  // locked, so this pane cannot rename it; a new one starts with the arrival task instead of an
  // empty schedule.
  if (r.Name[0] != '\0') {
    Header()->setText(Latin1("  " + FieldText(r.Name)));
    name_->setEnabled(false);
  } else {
    SCHEDULESTRUCT arrival;
    ParseSchedule(arrival, kArrivalTask);
    tasks_->AddTaskItem(arrival, true);
  }
  name_->setText(Latin1(FieldText(r.Name)));
  bool library = (r.Flags & RouteFlagFilterDll) != 0;
  guikit::FindControl<QAbstractButton>(this, library ? 240 : 200)->setChecked(true);
  library_->setText(Latin1(FieldText(r.DLLName)));
  activity_->setCurrentIndex(ActivityOf(r));
  destination_->setText(Latin1(FieldText(r.Destination)));
  guikit::FindControl<QAbstractButton>(this, 340)->setChecked((r.Flags & RouteFlagWaitConnect) != 0);
  guikit::FindControl<QAbstractButton>(this, 345)->setChecked((r.Flags & RouteFlagWaitEtrn) != 0);
  etrnNode_->setText(Latin1(FieldText(r.EtrnNode)));
  pane::ShowDialUp(dialUp_, (r.Flags & RouteFlagRas) != 0, FieldText(r.RasProfile), FieldText(r.RasLogin),
                   r.RasPassword);

  tasks_->LoadSchedule(r.Schedule);
  terms_->LoadFilter(r.Filter);
  // Runs after the controls are filled, since it reads the activity, the radio buttons and the
  // check boxes.
  EnableControls();
  RecordDialogSize();
  // Both flags are reset last, so that anything InputChanged recorded while the controls were
  // being filled does not count as an edit by the user.
  SetModified(false);
  rasPasswordChanged_ = false;
}

// Derives every enabled state afresh from the current choices, so it can be called after any
// input. The filter half depends on the radio buttons 200 and 240, the host half on the activity.
void TRoutePaneDlg::EnableControls() {
  int s = activity_->currentIndex();
  bool host = s == ToHost || s == ToOriginalDomain;
  bool useTerms = Checked(200);
  terms_->setEnabled(useTerms);
  UpdateAddFilterButton();
  for (int id : {int{kRouteLibrary}, int{kRouteBrowseLibrary}}) Child(id)->setEnabled(Checked(240));
  destination_->setEnabled(s == ToAddress || s == ToDomain || s == ToHost);
  // The casts to int give the braced list a single element type; plain numbers mixed with
  // enumerators would not compile in this loop.
  for (int id : {340, 345, 350, int{kRouteTasks}, int{kRouteAddTask}}) Child(id)->setEnabled(host);
  etrnNode_->setEnabled(host && Checked(345));
  // Two conditions apply: with ToHost chosen and 350 unchecked, the dial-up check box itself is
  // enabled but its entry, login and password rows are not.
  for (int id : {360, 370, 371, 380, 381}) Child(id)->setEnabled(host && Checked(350));
  EnableListButtons();
}

// Edit and Remove need a selected row and also an enabled list: a row may still be selected after
// the activity or filter choice has turned its list off. Selection changes call this directly,
// without the full EnableControls.
void TRoutePaneDlg::EnableListButtons() {
  int s = activity_->currentIndex();
  bool task = tasks_->SelectedItem() != nullptr && (s == ToHost || s == ToOriginalDomain);
  Child(kRouteEditTask)->setEnabled(task);
  Child(kRouteRemoveTask)->setEnabled(task);
  bool term = terms_->SelectedItem() != nullptr && Checked(200);
  Child(kRouteEditFilter)->setEnabled(term);
  Child(kRouteRemoveFilter)->setEnabled(term);
}

// Counts each term plus one separator. Five terms of 42 characters give 5 * 43 = 215, below 220,
// so one more may be added; a sixth of 20 characters brings it to 236 and the button goes off.
// This is only an early hint, as the real limit is applied by JoinWithin in SaveRecord.
void TRoutePaneDlg::UpdateAddFilterButton() {
  size_t used = 0;
  for (const std::string& t : terms_->Terms()) used += t.size() + 1;
  Child(kRouteAddFilter)->setEnabled(Checked(200) && used < kAddFilterRoom);
}

void TRoutePaneDlg::InputChanged(int controlId) {
  // 380 is the password field. The flag is handed to StoreDialUp on saving, so that it can tell a
  // typed password from the one shown at the start.
  if (controlId == 380) rasPasswordChanged_ = true;
  EnableControls();
  SetModified(true);
}

// `first` tells the dialog whether the term opens the list, which for an added term means the list
// is still empty. For an edit, the term comes from the item's UserRole data, because column 0
// holds the readable sentence and not the stored form. Cancelling leaves the list and the modified
// state alone.
void TRoutePaneDlg::EditTerm(bool add) {
  std::string term;
  bool first = terms_->topLevelItemCount() == 0;
  if (!add) {
    QTreeWidgetItem* item = terms_->SelectedItem();
    if (item == nullptr) return;
    term = ToBytes(item->data(0, Qt::UserRole).toString());
    first = terms_->SelectedIsFirst();
  }
  guikit::TFilterDlg dialog(this, term, first);
  if (dialog.Execute() != guikit::IDOK) return;
  terms_->AddFilterItem(term, add);
  UpdateAddFilterButton();
  EnableListButtons();
  SetModified(true);
}

// Without a selection it returns before SetModified, so the pane does not become modified for
// nothing. Removing a term frees room, hence the update of the Add button.
void TRoutePaneDlg::RemoveTerm() {
  if (terms_->SelectedItem() == nullptr) return;
  terms_->RemoveSelected();
  EnableListButtons();
  UpdateAddFilterButton();
  SetModified(true);
}

void TRoutePaneDlg::EditTask(bool add) {
  // False means no task was added or changed, so the pane keeps its modified state. The length of
  // the whole schedule is checked later, in SaveRecord.
  if (!tasks_->EditTask(this, add)) return;
  EnableListButtons();
  SetModified(true);
}

void TRoutePaneDlg::BrowseLibrary() {
  // The present text goes in as the starting path and the chosen file comes back in the same
  // variable. A cancelled choice or a refused file leaves the field as it was.
  std::string path = Text(library_, 259);
  if (!guikit::ChooseFile(this, path, Strings().Get(FilterLibraries), 0)) return;
  // Read, not loaded: a library's constructors would run here.
  if (!SharedObjectExports(path, kFilterEntryPoint)) {
    Refuse(this, MsgNoFilterLibrary, CapError);
    return;
  }
  library_->setText(Latin1(path.substr(0, 259)));
  SetModified(true);
}

// Returns true for the ids handled here and passes all others to the base pane.
bool TRoutePaneDlg::EvCommand(int id) {
  switch (id) {
    case kRouteAddFilter: EditTerm(true); return true;
    case kRouteEditFilter: EditTerm(false); return true;
    case kRouteRemoveFilter: RemoveTerm(); return true;
    case kRouteBrowseLibrary: BrowseLibrary(); return true;
    case kRouteAddTask: EditTask(true); return true;
    case kRouteEditTask: EditTask(false); return true;
    case kRouteRemoveTask:
      tasks_->RemoveSelected();
      EnableListButtons();
      SetModified(true);
      return true;
    default: return TPaneDialog::EvCommand(id);
  }
}

bool TRoutePaneDlg::IsValid() const {
  if (name_->text().isEmpty()) return false;
  if (Checked(240)) return !library_->text().isEmpty();
  int s = activity_->currentIndex();
  bool needsDestination = s != ToOriginalDomain && s != DeleteIt;
  return (!needsDestination || !destination_->text().isEmpty()) && terms_->topLevelItemCount() > 0;
}

bool TRoutePaneDlg::SaveRecord() {
  if (!IsModified()) return true;
  ROUTESTRUCT r = Route();
  // Must be read before the next line fills in the name, or a new route would look like a stored
  // one.
  bool isNew = r.Name[0] == '\0';
  SetField(r.Name, Text(name_, 127));
  RecordTree& tree = client_.Tree();
  // Asked for new routes alone, since the name of a stored route is locked and cannot come to
  // clash here.
  if (isNew && !tree.CanPlaceRecordNode(KindRoute, RecordValue(r))) {
    Refuse(this, MsgRecordExists, CapRecordExists);
    return false;
  }

  // Built up from zero so that a cleared check box loses its bit. Type is not reset, because the
  // delete case below relies on the old value.
  r.Flags = 0;
  if (Checked(240)) r.Flags |= RouteFlagFilterDll;
  if (Checked(340)) r.Flags |= RouteFlagWaitConnect;
  if (Checked(345)) r.Flags |= RouteFlagWaitEtrn;
  SetField(r.EtrnNode, Text(etrnNode_, 47));
  if (Checked(350)) r.Flags |= RouteFlagRas;
  switch (activity_->currentIndex()) {
    case ToAddress: r.Type = RouteTypeAddress; break;
    case ToDomain: r.Type = RouteTypeDomain; break;
    case ToHost: r.Type = RouteTypeHost; break;
    case ToOriginalDomain:
      r.Type = RouteTypeHost;
      r.Flags |= RouteFlagDomainAsHost;
      break;
    default: r.Flags |= RouteFlagDelete; break;  // the kind of route stays
  }
  std::string destination = Text(destination_, 259);
  SetField(r.Destination, destination);
  // Type and Flags have to be set by now, since both steer this check. A library or a deleting
  // route skips it. The second argument is true only for the address type, so "nobody" is refused
  // as an address.
  if (!Checked(240) && (r.Flags & RouteFlagDelete) == 0 &&
      !IsValidAddress(destination.c_str(), r.Type == RouteTypeAddress, false)) {
    int text = r.Type == RouteTypeAddress ? MsgInvalidAddress : r.Type == RouteTypeDomain ? MsgInvalidDomain
                                                                                          : MsgInvalidHost;
    guikit::ShowMessageBox(this, FormatString(text, destination), Strings().Load(CapError, 128), guikit::MB_OK);
    return false;
  }
  SetField(r.DLLName, Text(library_, 259));
  pane::StoreDialUp(dialUp_, r, rasPasswordChanged_);

  // Every task and every term or none: a dropped AND term would widen the
  // route (and a deleting route would delete more mail).
  std::optional<std::string> schedule = JoinWithin(tasks_->Tasks(), sizeof r.Schedule);
  if (!schedule) {
    Refuse(this, MsgScheduleTooLong, CapError);
    return false;
  }
  // The limit includes the terminator, hence 228 + 1. Five terms of 42 characters join to 5 * 42 +
  // 4 = 214 and pass; a sixth of 20 makes 235 and is refused.
  std::optional<std::string> filter = JoinWithin(terms_->Terms(), kRouteFilterMax + 1);
  if (!filter) {
    Refuse(this, MsgFilterTooLong, CapError);
    return false;
  }
  SetField(r.Schedule, *schedule);
  SetField(r.Filter, *filter);

  RecordValue stored(r);
  if (SaveToDatabase(stored) < 0) {
    NotStoredMessageBox(this);
    return false;
  }
  // Taken back from the value that went through SaveToDatabase, so the pane's record matches it.
  // The assignment below writes into the existing record object, so every holder of the pointer
  // sees the new contents.
  r = std::get<ROUTESTRUCT>(stored);
  Route() = r;
  SetModified(false);
  // Comes after the record has been filled; earlier, the tree would be handed a record whose name
  // is still empty.
  if (isNew) tree.PlaceRecordNode("", KindRoute, record_);
  Header()->setText(Latin1("  " + FieldText(r.Name)));
  State().ReloadRequested = true;
  name_->setEnabled(false);
  // Comes last, so that the mail services reload when the database already holds the new route.
  ReloadServices({SuiteServiceSmtp, SuiteServicePop3, SuiteServiceImap4});
  return true;
}

// Ties the record kind to this pane; the struct named here must be the one Route() takes out of
// the record.
void RegisterRoutePane() {
  RegisterPaneOf<ROUTESTRUCT, TRoutePaneDlg>(KindRoute);
}

}  // namespace usermgr
