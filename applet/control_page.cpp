/*
 * Keeps the firewall rules of the page in lists_ and treats the four tree views as a picture of
 * it, redrawn after a change. SetupWindow builds the controls and ends with SetData, which fills
 * lists_ from the old access lists and then from the local file or the remote session. Add, Edit
 * and Remove work on the list that shown_ names, change lists_, redraw the views and report the
 * change. SaveData puts the option bits into the dialog's settings and has WriteRules store the
 * rules, but only when dirty_ or converted_ asks for it.
 */
#include "applet/control_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QRadioButton>
#include <QStackedLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/firewall_dlg.h"
#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;

namespace {

// These three tables run in parallel, and their index is also the list number given to lists_ and
// FirewallListBit. Index 2, for example, is list control 181, radio button 180 and the text
// "IMAP4", so an entry can only be moved in all of them together.
constexpr int kListIds[kFirewallListCount] = {161, 171, 181, 191};
constexpr int kRadioIds[kFirewallListCount] = {160, 170, 180, 190};
constexpr const char* kRadioTexts[kFirewallListCount] = {"SMTP", "POP3", "IMAP4", "Configuration"};

// The two 20-pixel pictures of the lists: image 0 for a granting rule,
// image 1 for a denying one.
QIcon RuleIcon(int image) {
  // Any image number other than 1 gets the green tick; the red cross is for 1 alone.
  bool deny = image == 1;
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(deny ? QColor(190, 30, 30) : QColor(30, 140, 40), 3));
  if (deny) {
    p.drawLine(5, 5, 15, 15);
    p.drawLine(15, 5, 5, 15);
  } else {
    p.drawLine(4, 11, 8, 15);
    p.drawLine(8, 15, 16, 5);
  }
  return QIcon(pm);
}

}  // namespace

ControlDlg::ControlDlg(TavrinDlg* dlg) : TavrinPage(dlg, kControlPageId) {}

// Names the same three bits that SaveData sets. The deny-list bits that SetData reads belong to
// the old access lists and are not claimed here.
FlagWords ControlDlg::OwnedFlags() const {
  FlagWords f;
  f.control = SysFlagScrambleMessages | SysFlagDenyTelnet;
  f.smtp = SmtpFlagDenyVrfy;
  return f;
}

void ControlDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto* firewall = new QGroupBox(QStringLiteral("Firewall"), this);
  auto* fl = new QGridLayout(firewall);
  auto* radios = new QHBoxLayout;
  for (int l = 0; l < kFirewallListCount; ++l) {
    radios_[l] = SetControlId(new QRadioButton(QString::fromLatin1(kRadioTexts[l]), firewall), kRadioIds[l]);
    radios->addWidget(radios_[l]);
    // Bound to clicked, which Qt does not emit for setChecked, so the setChecked in ShowList does
    // not call ShowList again.
    connect(radios_[l], &QRadioButton::clicked, this, [this, l] { ShowList(l); });
  }
  radios->addStretch(1);
  fl->addLayout(radios, 0, 0, 1, 2);

  // The three column titles, cut at ";".
  QStringList titles;
  for (const std::string& t : guikit::SplitNonEmpty(Text(StrFirewallColumns), ';')) titles << Latin1(t);
  const int widths[3] = {130, 120, 160};  // room for a full dotted mask beside the picture
  stack_ = new QStackedLayout;
  for (int l = 0; l < kFirewallListCount; ++l) {
    auto* v = SetControlId(new QTreeWidget(firewall), kListIds[l]);
    v->setRootIsDecorated(false);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setColumnCount(3);
    v->setHeaderLabels(titles);
    for (int c = 0; c < 3; ++c) v->setColumnWidth(c, widths[c]);
    v->setIconSize(QSize(20, 20));
    v->setMinimumHeight(150);
    views_[l] = v;
    stack_->addWidget(v);
    connect(v, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    // Clicking a row that is already selected changes no selection and emits no
    // itemSelectionChanged. After ShowList has disabled Edit and Remove, a row still selected from
    // before needs this signal to enable them again.
    connect(v, &QTreeWidget::itemClicked, this, [this] { SelectionChanged(); });
    connect(v, &QTreeWidget::itemDoubleClicked, this, [this] { EditRule(); });
  }
  fl->addLayout(stack_, 1, 0);
  auto* buttons = new QVBoxLayout;
  add_ = SetControlId(new QPushButton(QStringLiteral("Add"), firewall), 130);
  edit_ = SetControlId(new QPushButton(QStringLiteral("Edit"), firewall), 135);
  remove_ = SetControlId(new QPushButton(QStringLiteral("Remove"), firewall), 140);
  for (QPushButton* b : {add_, edit_, remove_}) {
    // An auto-default button in a dialog can be pressed by Enter; these three should act only when
    // they are chosen themselves.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  fl->addLayout(buttons, 1, 1);
  body->addWidget(firewall);

  auto* options = new QGroupBox(QStringLiteral("Options"), this);
  auto* ol = new QVBoxLayout(options);
  scramble_ = SetControlId(new QCheckBox(QStringLiteral("Encrypt message files"), options), 500);
  denyTelnet_ = SetControlId(new QCheckBox(QStringLiteral("Deny Telnet connections"), options), 510);
  denyVrfy_ = SetControlId(new QCheckBox(QStringLiteral("Deny VRFY"), options), 520);
  for (QCheckBox* c : {scramble_, denyTelnet_, denyVrfy_}) {
    ol->addWidget(c);
    // The clicked signal comes from the user only, so the setChecked calls in SetData do not mark
    // the page as changed.
    connect(c, &QCheckBox::clicked, this, [this] { Changed(); });
  }
  body->addWidget(options);
  BuildPage(body);

  connect(add_, &QPushButton::clicked, this, [this] { AddRule(); });
  connect(edit_, &QPushButton::clicked, this, [this] { EditRule(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveRule(); });
  // Has to come last: SetData uses the radio buttons, views, Edit and Remove buttons and check
  // boxes created above.
  SetData();
}

// Edit and Remove start disabled, even if the list now shown has kept a selected row; a click on a
// row enables them.
void ControlDlg::ShowList(int list) {
  shown_ = list;
  radios_[list]->setChecked(true);
  stack_->setCurrentWidget(views_[list]);
  edit_->setEnabled(false);
  remove_->setEnabled(false);
}

// Rows are added in the order of lists_.list(list), so a row number is also a position in that
// list. Edit and Remove rely on this.
void ControlDlg::ShowRules(int list) {
  QTreeWidget* v = views_[list];
  // Clearing the view can drop a selection; the blocker keeps SelectionChanged from running on a
  // half-built list. Callers must therefore bring the buttons up to date themselves.
  QSignalBlocker quiet(v);
  v->clear();
  for (const FIREWALLSTRUCT& r : lists_.list(list)) {
    auto* item = new QTreeWidgetItem(QStringList{Latin1(r.ip), Latin1(r.mask), Latin1(r.address)});
    item->setIcon(0, RuleIcon(FirewallRuleImage(r)));
    v->addTopLevelItem(item);
  }
}

// The views allow a single selection, so the loop returns on its first item; -1 means that nothing
// is selected.
int ControlDlg::SelectedPosition() const {
  QTreeWidget* v = views_[shown_];
  for (QTreeWidgetItem* item : v->selectedItems()) return v->indexOfTopLevelItem(item);
  return -1;
}

void ControlDlg::SelectionChanged() {
  bool selected = SelectedPosition() >= 0;
  edit_->setEnabled(selected);
  remove_->setEnabled(selected);
}

void ControlDlg::SetData() {
  ShowList(0);
  lists_.Clear();
  counter_ = 0;
  const AppletSettings& s = dlg()->settings();

  // The old access lists first, in service order, the numbering running on.
  std::vector<FIREWALLSTRUCT> old;
  counter_ = SetFirewallValues(s.smtp.GrantedAccess, counter_, FwSmtp, (s.smtp.Flags & SmtpFlagDenyList) != 0, old);
  counter_ = SetFirewallValues(s.pop3.GrantedAccess, counter_, FwPop3, (s.pop3.Flags & Pop3FlagDenyList) != 0, old);
  counter_ = SetFirewallValues(s.imap4.GrantedAccess, counter_, FwImap4, (s.imap4.Flags & Imap4FlagDenyList) != 0, old);
  counter_ = SetFirewallValues(s.g.GrantedAccess, counter_, FwConfig, (s.g.Flags & SysFlagConfigDenyList) != 0, old);
  for (const FIREWALLSTRUCT& r : old) lists_.AddToLists(r);

  std::vector<FIREWALLSTRUCT> current;
  if (dlg()->remote()) {
    // A broken session has been ended, and the dialog has shown the local
    // server again, this page included.
    if (!ReadRemoteRules(current)) return;
  } else {
    ReadLocalFirewall(s.g.ConfigPath, current);
  }
  for (FIREWALLSTRUCT r : current) {
    // Stored rules are numbered after the converted ones: with counter_ at 3 after the old lists,
    // the first rule read here gets index 3 and the next 4.
    r.index = counter_++;
    lists_.AddToLists(r);
  }
  for (int l = 0; l < kFirewallListCount; ++l) ShowRules(l);

  scramble_->setChecked((s.g.Flags & SysFlagScrambleMessages) != 0);
  denyTelnet_->setChecked((s.g.Flags & SysFlagDenyTelnet) != 0);
  denyVrfy_->setChecked((s.smtp.Flags & SmtpFlagDenyVrfy) != 0);
  dirty_ = false;
  // Set when the old lists gave at least one rule, so that the next save writes the rules even if
  // the user edited nothing.
  converted_ = !old.empty();
}

// Fetches the rules in batches, using the number already held as the start of the next request:
// first 0, then 20 if the first batch brought 20 rules. The vector must come in empty, or the
// first request would skip rules.
bool ControlDlg::ReadRemoteRules(std::vector<FIREWALLSTRUCT>& rules) {
  for (;;) {
    std::string answer;
    size_t before = rules.size();
    if (!dlg()->session().Ask("GETSTREAM FIREWALL " + std::to_string(rules.size()) + "\r\n",
                              ConfigSession::Answer::Batch, answer)) {
      dlg()->EndSession();
      return false;
    }
    if (TakeFirewallAnswer(answer, rules)) return true;
    // A batch without rules and without the end would be asked for again
    // and again.
    if (rules.size() == before) return true;
  }
}

void ControlDlg::AddRule() {
  FIREWALLSTRUCT rule;
  // The editor opens with the rule assigned to the list on show.
  rule.flags = FirewallListBit(shown_);
  FirewallDlg editor(this, rule);
  if (editor.Execute() != guikit::IDOK) return;
  // Taken only after OK, so a cancelled dialog uses up no number; counter_ is already past the
  // indexes handed out since loading.
  rule.index = counter_++;
  lists_.AddToLists(rule);
  for (int l = 0; l < kFirewallListCount; ++l) ShowRules(l);
  SelectionChanged();
  Changed();
}

void ControlDlg::EditRule() {
  int position = SelectedPosition();
  if (position < 0) return;
  FIREWALLSTRUCT rule = lists_.list(shown_)[static_cast<size_t>(position)];
  // Kept from before the editor runs, because Edit is given the earlier flags along with the
  // changed rule. All four views are redrawn afterwards, not just the one on show.
  int32_t oldFlags = rule.flags;
  FirewallDlg editor(this, rule);
  if (editor.Execute() != guikit::IDOK) return;
  lists_.Edit(shown_, position, rule, oldFlags);
  for (int l = 0; l < kFirewallListCount; ++l) ShowRules(l);
  SelectionChanged();
  Changed();
}

void ControlDlg::RemoveRule() {
  int position = SelectedPosition();
  if (position < 0) return;
  lists_.Remove(shown_, position);
  for (int l = 0; l < kFirewallListCount; ++l) ShowRules(l);
  edit_->setEnabled(false);
  remove_->setEnabled(false);
  Changed();
}

bool ControlDlg::SaveData() {
  AppletSettings& s = dlg()->settings();
  // Bits are only set here, never cleared, so the bit of an unchecked box must already be off in
  // the settings when this runs.
  if (scramble_->isChecked()) s.g.Flags |= SysFlagScrambleMessages;
  if (denyTelnet_->isChecked()) s.g.Flags |= SysFlagDenyTelnet;
  if (denyVrfy_->isChecked()) s.smtp.Flags |= SmtpFlagDenyVrfy;
  if (dirty_ || converted_) {
    // On failure the old lists, converted_ and the changed state stay as they are, so the next
    // save tries to write the rules again.
    if (!WriteRules()) return false;
    // The old lists live in the rules now.
    s.g.GrantedAccess.clear();
    s.smtp.GrantedAccess.clear();
    s.pop3.GrantedAccess.clear();
    s.imap4.GrantedAccess.clear();
  }
  // Without this reset, later saves would write the rules again with nothing changed.
  converted_ = false;
  Saved();
  return true;
}

bool ControlDlg::WriteRules() {
  std::vector<FIREWALLSTRUCT> rules = lists_.RulesToWrite();
  if (!dlg()->remote()) {
    std::string err;
    if (WriteLocalFirewall(dlg()->settings().g.ConfigPath, rules, &err)) return true;
    ErrorBox(this, FormatText(StrFirewallNotWritten, dlg()->settings().g.ConfigPath, err), guikit::MB_ICONEXCLAMATION);
    return false;
  }
  std::vector<std::string> requests;
  // All requests are built before the first is sent, so a rule that cannot be put into a request
  // stops the save before the server has received any of them.
  if (!FirewallPutRequests(rules, requests)) {
    ErrorBox(this, FormatText(StrFieldCannotTravel, "Address/Domain"), guikit::MB_ICONEXCLAMATION);
    return false;
  }
  for (const std::string& request : requests) {
    std::string answer;
    if (!dlg()->session().Ask(request, ConfigSession::Answer::Prompt, answer)) {
      // Copied before EndSession, which makes the dialog show the local server again; the message
      // still has to name the remote host.
      std::string host = dlg()->settings().g.RemoteServer;
      dlg()->EndSession();
      ErrorBox(this, FormatText(StrConnectFailed, host, Text(StrConnectionBroken)), guikit::MB_ICONEXCLAMATION);
      return false;
    }
  }
  return true;
}

}  // namespace applet
