/*
 * Shows one dialog that moves records between the record tree and a directory of exchange files,
 * in either direction. The current tab sets the direction: which labels show and whether a run
 * imports or exports. Changes to the directory, the types and the create box lead to one check
 * that enables Start. A run gathers the widgets' values into an ExchangeRun and passes it to the
 * import or export call of each checked type. The dialog lives for one command, and the caller's
 * list is refreshed after it.
 */
#include "usermgr/import_export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "guikit/dir_chooser.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "guikit/wait_cursor.h"
#include "usermgr/client.h"
#include "usermgr/record_exchange.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

constexpr int kImportTab = 0;
constexpr int kExportTab = 1;

// Indexed by the ExchangeType value: Start casts the same index to the enum, so reordering the
// texts alone would label one type with another's name.
const char* const kTypeTexts[kExchangeTypeCount] = {"Users",      "Mailing lists",        "Auto responder",
                                                    "Executables", "Remote mail accounts", "Static routes"};

QLabel* Label(int id, const char* text) { return SetControlId(new QLabel(QString::fromLatin1(text)), id); }

// The text of the ordinary domain at or above `node` (NT-user domains are
// not offered); empty when there is none.
std::string DomainAbove(const TreeNode* node) {
  // The node itself counts, so a selected domain yields its own text. A null node skips the loop.
  for (; node != nullptr; node = node->Parent())
    if (node->Image() == ImageDomain) return node->Text();
  return std::string();
}

}  // namespace

TImportExportDlg::TImportExportDlg(QWidget* parent, RecordTree& tree) : QDialog(parent), tree_(tree) {
  SetControlId(this, 5800);
  setWindowTitle(QStringLiteral("Import/Export"));
  auto* box = new QVBoxLayout(this);
  tabs_ = SetControlId(new QTabBar, kExchangeTabs);
  tabs_->addTab(QStringLiteral("Import"));
  tabs_->addTab(QStringLiteral("Export"));
  box->addWidget(tabs_);

  auto* grid = new QGridLayout;
  directory_ = SetControlId(new QLineEdit, kExchangeDirectory);
  auto* browse = SetControlId(new QToolButton, kExchangeBrowse);
  browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  // Both labels share one cell and TabSelChange hides one of them; the two domain labels below
  // work the same way.
  grid->addWidget(Label(101, "Import from directory:"), 0, 0, 1, 2);
  grid->addWidget(Label(102, "Export to directory:"), 0, 0, 1, 2);
  grid->addWidget(directory_, 1, 0);
  grid->addWidget(browse, 1, 1);
  box->addLayout(grid);

  auto* types = new QGridLayout;
  for (int t = 0; t < kExchangeTypeCount; ++t) {
    // Ids step by ten and the boxes fill two columns row by row: t = 3 gets id 230 and lands in
    // row 1, column 1.
    types_[t] = SetControlId(new QCheckBox(QString::fromLatin1(kTypeTexts[t])), kExchangeFirstType + 10 * t);
    types->addWidget(types_[t], t / 2, t % 2);
  }
  box->addLayout(types);

  auto* target = new QGridLayout;
  domain_ = SetControlId(new QComboBox, kExchangeDomain);
  domain_->setEditable(true);
  create_ = SetControlId(new QCheckBox(QStringLiteral("Create automatically")), kExchangeCreate);
  target->addWidget(Label(301, "Into domain:"), 0, 0);
  target->addWidget(Label(302, "From domain:"), 0, 0);
  target->addWidget(domain_, 0, 1);
  target->addWidget(create_, 1, 1);
  target->setColumnStretch(1, 1);
  box->addLayout(target);

  auto* buttons = new QHBoxLayout;
  auto* start = SetControlId(new QPushButton(QStringLiteral("Start")), guikit::IDOK);
  auto* close = SetControlId(new QPushButton(QStringLiteral("Close")), guikit::IDCANCEL);
  start->setEnabled(false);
  buttons->addStretch();
  buttons->addWidget(start);
  buttons->addWidget(close);
  box->addLayout(buttons);

  // The domains a record can be exchanged with, in tree order.
  if (TreeNode* server = tree_.Server())
    for (const auto& child : server->Children())
      if (child->Image() == ImageDomain) domain_->addItem(Latin1(child->Text()));

  // Connected only now, so adding the tabs above did not reach TabSelChange; the call at the end
  // of the constructor sets the first state.
  connect(tabs_, &QTabBar::currentChanged, this, [this] { TabSelChange(); });
  connect(directory_, &QLineEdit::textChanged, this, [this] { UpdateStartButton(); });
  for (QCheckBox* c : types_) connect(c, &QCheckBox::clicked, this, [this] { UpdateStartButton(); });
  connect(create_, &QCheckBox::clicked, this, [this] { UpdateStartButton(); });
  connect(browse, &QToolButton::clicked, this, [this] { Browse(); });
  connect(start, &QPushButton::clicked, this, [this] { Start(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  TabSelChange();
}

void TImportExportDlg::TabSelChange() {
  bool import = tabs_->currentIndex() == kImportTab;
  // No member keeps the labels, so they are found by id. Each pair holds an id and whether the
  // current direction shows it.
  for (auto [id, shown] : {std::pair{101, import}, std::pair{301, import}, std::pair{102, !import},
                           std::pair{302, !import}}) {
    QWidget* w = guikit::FindControl<QWidget>(this, id);
    w->setVisible(shown);
    w->setEnabled(shown);
  }
  create_->setVisible(import);
}

void TImportExportDlg::UpdateStartButton() {
  domain_->setEnabled(!create_->isChecked());
  bool anyType = false;
  for (QCheckBox* c : types_) anyType = anyType || c->isChecked();
  // With a directory and a checked type but an empty domain text, this is false unless "Create
  // automatically" is checked.
  bool ready = !directory_->text().isEmpty() && anyType && (!domain_->currentText().isEmpty() || create_->isChecked());
  guikit::FindControl<QWidget>(this, guikit::IDOK)->setEnabled(ready);
}

void TImportExportDlg::Browse() {
  // The path goes in as typed and comes back as chosen; when the chooser returns false, the box
  // keeps its text.
  std::string path = ToBytes(directory_->text()).substr(0, 259);
  // Exchange files are always this machine's.
  if (!guikit::ChooseDirectory(this, path)) return;
  directory_->setText(Latin1(path));
  UpdateStartButton();
}

void TImportExportDlg::Start() {
  bool import = tabs_->currentIndex() == kImportTab;
  ExchangeRun run;
  run.directory = ToBytes(directory_->text()).substr(0, 260);
  run.domain = ToBytes(domain_->currentText()).substr(0, 128);
  // The export tab only hides the create box, which keeps its check mark, so the direction is
  // tested too.
  run.createAutomatically = import && create_->isChecked();
  std::vector<std::string> refusals;
  // The run holds a bare pointer to this local vector, which has to outlive every import and
  // export call below.
  run.refusals = &refusals;
  run.confirmOverwrite = [this](const std::string& path) {
    return guikit::ShowMessageBox(this, FormatString(MsgExchangeFileExists, path),
                                  Strings().Load(CapExchangeFileExists, 128),
                                  guikit::MB_YESNO | guikit::MB_ICONQUESTION) == guikit::IDYES;
  };
  int results[kExchangeTypeCount] = {};
  {
    // The inner block ends the wait cursor before the results box opens.
    guikit::WaitCursor wait;
    for (int t = 0; t < kExchangeTypeCount; ++t) {
      if (!types_[t]->isChecked()) continue;
      auto type = static_cast<ExchangeType>(t);
      results[t] = import ? ImportRecords(type, tree_, run) : ExportRecords(type, tree_, run);
    }
  }
  guikit::ShowMessageBox(this, ExchangeResultText(results, refusals),
                         Strings().Load(import ? CapImportResults : CapExportResults, 128),
                         guikit::MB_OK | guikit::MB_ICONINFORMATION);
  accept();
}

int TImportExportDlg::Execute() { return exec() == QDialog::Accepted ? guikit::IDOK : guikit::IDCANCEL; }

void RunImportExport(QWidget* parent, RecordTree& tree) {
  TImportExportDlg dialog(parent, tree);
  // The domain of the tree's selection, else the first one offered.
  if (auto* client = qobject_cast<TUserClient*>(parent)) {
    std::string domain = DomainAbove(client->SelectedNode());
    auto* combo = guikit::FindControl<QComboBox>(&dialog, kExchangeDomain);
    // The match covers the whole text and ignores case. When findText gives -1, the row that was
    // current after filling the combo stays.
    int row = combo->findText(Latin1(domain), Qt::MatchFixedString);
    if (row >= 0) combo->setCurrentIndex(row);
  }
  // Blocks until the dialog closes. The result is not looked at, so the list is refreshed after
  // Close as well.
  dialog.Execute();
  // Imported records are in the tree; the list shows them anew.
  if (auto* client = qobject_cast<TUserClient*>(parent)) client->RefreshList();
}

}  // namespace usermgr
