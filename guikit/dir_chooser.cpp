/*
 * Lets the user pick a directory from a tree that is listed piece by piece. A DirectorySource,
 * local or remote, supplies the drives and the listings; ShowDrivePath() builds the tree down to a
 * start path, and ListItem() fills a directory when it is opened. The selected item sets the
 * edit's text, and that text alone becomes the result when done() runs. Each item's kListedRole
 * flag says whether its children are real or still to be fetched.
 */
#include "guikit/dir_chooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
#include "guikit/wait_cursor.h"

namespace guikit {

namespace {

// An item's data: whether its directory has been listed.
constexpr int kListedRole = Qt::UserRole;
// The child that stands for sub-directories not listed yet.
constexpr const char* kPlaceholder = "~";

QIcon DriveIcon(int image) {
  QStyle* style = QApplication::style();
  switch (image) {
    case 0: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case 2: return style->standardIcon(QStyle::SP_DriveCDIcon);
    case 3: return style->standardIcon(QStyle::SP_DriveNetIcon);
    default: return style->standardIcon(QStyle::SP_DriveHDIcon);
  }
}

// Turns a drive type into the picture index that DriveIcon() understands. Type 6 gives 4, which
// DriveIcon() draws with the same hard disk icon as 1.
int ImageOfType(int type) {
  switch (type) {
    case 2: return 0;
    case 5: return 2;
    case 4: return 3;
    case 6: return 4;
    default: return 1;
  }
}

}  // namespace

DriveBox::DriveBox(QWidget* parent) : QComboBox(parent) { SetControlId(this, kDriveListId); }

void DriveBox::AddDrive(const DriveItem& drive) {
  addItem(DriveIcon(ImageOfType(drive.type)), Latin1(drive.drive + "  " + drive.label), Latin1(DriveItemText(drive)));
}

// Takes the field between the two tabs of the item's data: "3\t/\t" has them at 1 and 3, which
// leaves "/". Without a second tab the rest of the text is taken.
std::string DriveBox::GetSelectedDrive() const {
  if (currentIndex() < 0) return std::string();
  std::string text = ToBytes(currentData().toString());
  size_t tab = text.find('\t');
  if (tab == std::string::npos) return std::string();
  size_t end = text.find('\t', tab + 1);
  return text.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
}

int DriveBox::GetSelectedDriveImage() const {
  if (currentIndex() < 0) return 0;
  // atoi() stops at the first tab, so "3\t/\t" is read as type 3 and gives picture 1.
  return ImageOfType(std::atoi(ToBytes(currentData().toString()).c_str()));
}

// Compares one character, ignoring case: "/srv/mail" selects drive "/", while a relative "a/b"
// finds nothing if "/" is the only drive.
bool DriveBox::SelectDrive(const std::string& path) {
  for (int i = 0; i < count(); ++i) {
    std::string text = ToBytes(itemData(i).toString());
    size_t tab = text.find('\t');
    if (tab == std::string::npos || tab + 1 >= text.size() || path.empty()) continue;
    if (std::tolower(static_cast<unsigned char>(text[tab + 1])) == std::tolower(static_cast<unsigned char>(path[0]))) {
      setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

// path_ is a reference to the caller's string, which must outlive the dialog because done() writes
// to it.
ChooseDirDialog::ChooseDirDialog(QWidget* parent, std::string& path, int controlSocket, const std::string& host)
    : QDialog(parent), path_(path) {
  SetControlId(this, 100);
  std::string caption = "Choose directory";
  if (controlSocket > 0) caption += " <" + host + ">";
  setWindowTitle(Latin1(caption));
  source_ = controlSocket > 0 ? RemoteDirectories(controlSocket) : LocalDirectories();

  auto* box = new QVBoxLayout(this);
  edit_ = SetControlId(new QLineEdit, kDirPathId);
  tree_ = SetControlId(new QTreeWidget, kDirTreeId);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  drives_ = new DriveBox;
  auto* buttons = new QDialogButtonBox(this);
  SetControlId(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), IDOK)->setDefault(true);
  SetControlId(buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole), IDCANCEL);
  box->addWidget(edit_);
  box->addWidget(tree_, 1);
  box->addWidget(drives_);
  box->addWidget(buttons);
  resize(360, 380);

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Expanding from code raises this too; ListItem() returns at once for an item already listed, so
  // nothing is fetched twice.
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { ListItem(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) edit_->setText(Latin1(NodePath(item)));
  });
  // A double click on a directory without children looks again: it may
  // have sub-directories made since.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item->childCount() > 0) return;
    // Without clearing the flag, ListItem() would take the earlier empty listing as final and
    // return.
    item->setData(0, kListedRole, false);
    ListItem(item);
    item->setExpanded(true);
  });
  // activated comes only from the user's choice, so selecting a drive from code does not rebuild
  // the tree. A drive the edit's path already begins with is ignored too, which keeps the place
  // reached: with "/srv" shown, picking "/" does nothing.
  connect(drives_, &QComboBox::activated, this, [this] {
    std::string drive = drives_->GetSelectedDrive();
    std::string shown = ToBytes(edit_->text());
    if (drive.empty() || (!shown.empty() && std::tolower(static_cast<unsigned char>(shown[0])) ==
                                                std::tolower(static_cast<unsigned char>(drive[0]))))
      return;
    ShowDrivePath(drive);
  });

  for (const DriveItem& d : source_->Drives()) drives_->AddDrive(d);
  // The drives must be in the list before SelectDrive() can search it. On a server with no start
  // path neither branch runs, and the tree stays empty until the user picks a drive.
  if (!path_.empty() && drives_->SelectDrive(path_)) {
    ShowDrivePath(path_);
  } else if (!path_.empty() || controlSocket <= 0) {
    // A relative start path opens at the root; so does none, locally.
    if (drives_->count() > 0) drives_->setCurrentIndex(0);
    ShowDrivePath(drives_->count() > 0 ? drives_->GetSelectedDrive() : std::string("/"));
  }
}

ChooseDirDialog::~ChooseDirDialog() = default;

int ChooseDirDialog::Execute() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// accept() and reject() both end here, so the text is stored on Cancel as well.
void ChooseDirDialog::done(int result) {
  path_ = ToBytes(edit_->text()).substr(0, 254);
  QDialog::done(result);
}

// Climbs to the top item and leaves its "/" out, as JoinTreePath() supplies the slashes: the names
// srv and mail give "/srv/mail", and the root itself gives no names and so "/".
std::string ChooseDirDialog::NodePath(const QTreeWidgetItem* item) const {
  std::vector<std::string> names;
  for (; item != nullptr && item->parent() != nullptr; item = item->parent())
    names.insert(names.begin(), ToBytes(item->text(0)));
  return JoinTreePath(names);
}

QTreeWidgetItem* ChooseDirDialog::AddDirectory(QTreeWidgetItem* parent, const DirectoryEntry& entry) {
  auto* item = new QTreeWidgetItem(parent, QStringList(Latin1(entry.name)));
  item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  item->setData(0, kListedRole, false);
  // The placeholder child makes the tree show an expand button without listing the directory;
  // ListItem() removes it.
  if (entry.hasSubdirectories) new QTreeWidgetItem(item, QStringList(QString::fromLatin1(kPlaceholder)));
  return item;
}

// Replaces all children of the item, so pointers to earlier ones are invalid after a listing. The
// order is by bytes, which puts "B" before "a".
void ChooseDirDialog::ListItem(QTreeWidgetItem* item) {
  if (item->data(0, kListedRole).toBool()) return;
  WaitCursor wait;
  qDeleteAll(item->takeChildren());
  std::vector<DirectoryEntry> entries;
  source_->List(NodePath(item), entries);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  for (const DirectoryEntry& e : entries) AddDirectory(item, e);
  // Set even when nothing came back, so expanding does not ask again; a double click does.
  item->setData(0, kListedRole, true);
}

// Rebuilds the whole tree. A path that does not begin with "/" is shown as the root.
void ChooseDirDialog::ShowDrivePath(const std::string& path) {
  std::string shown = path.empty() || path[0] != '/' ? std::string("/") : path;
  tree_->clear();
  auto* root = new QTreeWidgetItem(tree_, QStringList(QStringLiteral("/")));
  root->setIcon(0, DriveIcon(drives_->GetSelectedDriveImage()));
  root->setData(0, kListedRole, false);

  // Down to the start path, one listing per level.
  QTreeWidgetItem* item = root;
  ListItem(item);
  // For "/a/nothing/below", where a lists other directories but not "nothing", the walk stops with
  // a as the current item. Had a listed nothing, both names would be added and followed.
  for (const std::string& name : SplitStartPath(shown)) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && next == nullptr; ++i)
      if (ToBytes(item->child(i)->text(0)) == name) next = item->child(i);
    if (next == nullptr) {
      // A directory that listed others does not hold this one; one that
      // listed nothing may just not be readable from here.
      if (item->childCount() > 0) break;
      next = AddDirectory(item, DirectoryEntry{name, false});
    }
    item->setExpanded(true);
    item = next;
    ListItem(item);
  }
  item->setExpanded(true);
  root->setExpanded(true);
  // Blocked so that the currentItemChanged handler does not put the item's path in the edit; it is
  // to show the full path asked for, even where the tree stopped short.
  tree_->blockSignals(true);
  tree_->setCurrentItem(item);
  tree_->blockSignals(false);
  tree_->scrollToItem(item);
  edit_->setText(Latin1(shown));
}

bool ChooseDirectory(QWidget* parent, std::string& path, int controlSocket, const std::string& host) {
  // The dialog works on a copy because done() writes its string on Cancel too; the caller's path
  // is assigned only after OK.
  std::string chosen = path;
  ChooseDirDialog dialog(parent, chosen, controlSocket, host);
  if (dialog.Execute() != IDOK) return false;
  path = chosen;
  return true;
}

}  // namespace guikit
