// The domain dialog in the running user manager, offscreen on a flat-file
// database: a new domain's defaults (some from the SMTP settings), the
// administrator mailbox following the name, what OK requires, the flags a
// save gives, the questions of Cancel, the group chooser, and the records
// read back from disk.
#include "usermgr/domain_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/accounts.h"
#include "usermgr/commands.h"
#include "usermgr/record_store.h"
#include "usermgr/tree_window.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;

template <typename T = QWidget>
T* Ctl(QWidget* dialog, int id) {
  T* w = FindControl<T>(dialog, id);
  EXPECT_NE(w, nullptr) << "control " << id;
  return w;
}

std::vector<std::string> Rows(QWidget* dialog, int id) {
  std::vector<std::string> rows;
  auto* list = Ctl<QListWidget>(dialog, id);
  for (int r = 0; r < list->count(); ++r) rows.push_back(list->item(r)->text().toStdString());
  return rows;
}

void Type(QWidget* dialog, int id, const std::string& text) {
  auto* e = Ctl<QLineEdit>(dialog, id);
  e->setFocus();
  e->selectAll();
  if (text.empty())
    QTest::keyClick(e, Qt::Key_Backspace);
  else
    QTest::keyClicks(e, QString::fromStdString(text));
}

void Click(QWidget* dialog, int id) { QTest::mouseClick(Ctl<QAbstractButton>(dialog, id), Qt::LeftButton); }

class DomainDialogTest : public usermgr_test::UserManagerFixture {
 protected:
  void SetUp() override {
    UserManagerFixture::SetUp();
    Domain("example.test", DomainFlagForwardUnknown | DomainFlagInfoOriginator | DomainForwardDomain, "The main domain");
    // The SMTP service's settings of this machine, which the user manager
    // loads at start.
    SmtpKey(SmtpFlagForwardUnknown | SmtpFlagInfoOriginatorUnknown, "catchall@relay.test", SmtpForwardHost);
  }
  void SmtpKey(uint32_t flags, const std::string& forward, uint32_t type) {
    auto lm = platform::Hive::LocalMachine;
    ASSERT_TRUE(platform::RegWriteDword(lm, kSmtpParametersKey, "Flags", flags));
    ASSERT_TRUE(platform::RegWriteString(lm, kSmtpParametersKey, "ForwardUnknown", forward));
    ASSERT_TRUE(platform::RegWriteDword(lm, kSmtpParametersKey, "ForwardType", type));
  }
  void TearDown() override {
    SetSmtpSettings(SmtpSettingsBlock{});
    UserManagerFixture::TearDown();
  }

  bool StoredDomain(const char* name, DOMAINSTRUCT& out) {
    out = DOMAINSTRUCT{};
    return TVR_DB_GetDomain(1, name, &out);
  }
  std::string DomainFile() {
    std::ifstream in(config_ + "/tvrdom.dat", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A dialog on a fresh record, shown without its own event loop.
  std::unique_ptr<TDomainDlg> OpenNew() {
    auto dlg = std::make_unique<TDomainDlg>(*Client(), std::make_shared<RecordValue>(DOMAINSTRUCT{}));
    dlg->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    return dlg;
  }
};

TEST_F(DomainDialogTest, ANewDomainOpensWithItsDefaultsAndIsStored) {
  // A reload the SMTP service has not taken up yet stays pending.
  ASSERT_TRUE(platform::RegWriteDword(platform::Hive::LocalMachine, kSmtpParametersKey, "Updating", 1));
  Start();
  EXPECT_EQ(GetSmtpSettings()->ForwardUnknown, "catchall@relay.test");
  EXPECT_NE(platform::RegValueType(platform::Hive::LocalMachine, kSmtpParametersKey, "Updating"),
            platform::RegType::None);
  FocusTreeOn(Client()->Tree().Server());
  guikit::OnNextModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "New Domain");
    EXPECT_EQ(d->objectName(), "id4500");
    EXPECT_TRUE(Ctl(d, 100)->isEnabled());
    EXPECT_EQ(Ctl<QLineEdit>(d, 200)->text(), "admin");
    EXPECT_EQ(Ctl<QLineEdit>(d, 210)->text(), "postmaster");
    EXPECT_EQ(Rows(d, 220), (std::vector<std::string>{"hostmaster", "admin", "administrator", "supervisor"}));
    EXPECT_EQ(Ctl<QLineEdit>(d, 300)->text(), "listserv");
    EXPECT_TRUE(Rows(d, 320).empty());
    EXPECT_EQ(Ctl<QLineEdit>(d, 530)->text(), ".");
    // Unknown users as the SMTP service treats them.
    EXPECT_FALSE(Ctl<QRadioButton>(d, 410)->isChecked());
    EXPECT_TRUE(Ctl<QRadioButton>(d, 430)->isChecked());
    EXPECT_FALSE(Ctl(d, 420)->isEnabled());
    EXPECT_EQ(Ctl<QComboBox>(d, 435)->currentIndex(), 2);
    EXPECT_EQ(Ctl<QComboBox>(d, 435)->currentText(), "<remote mail host>");
    EXPECT_EQ(Ctl<QLineEdit>(d, 440)->text(), "catchall@relay.test");
    EXPECT_TRUE(Ctl<QCheckBox>(d, 445)->isChecked());
    EXPECT_FALSE(Ctl(d, 510)->isEnabled());
    EXPECT_TRUE(Ctl(d, guikit::IDOK)->isEnabled());

    // The mailbox follows the name as it is typed.
    Type(d, 100, "new.test");
    EXPECT_EQ(Ctl<QLineEdit>(d, 200)->text(), "new.test/admin");
    Type(d, 110, "A new domain");
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_domain_dialog"));
    Click(d, guikit::IDOK);
  });
  Command(CmNewDomain);
  EXPECT_FALSE(guikit::ModalActionPending());
  EXPECT_TRUE(Boxes().empty());

  DOMAINSTRUCT d;
  ASSERT_TRUE(StoredDomain("new.test", d));
  EXPECT_STREQ(d.Description, "A new domain");
  EXPECT_STREQ(d.AdminMailbox, "new.test/admin");
  EXPECT_STREQ(d.AdminAlias, "postmaster;hostmaster;admin;administrator;supervisor");
  EXPECT_STREQ(d.ListservAlias, "listserv");
  EXPECT_STREQ(d.NTDomain, ".");
  EXPECT_STREQ(d.ForwardUnknown, "catchall@relay.test");
  EXPECT_EQ(d.Flags, DomainFlagForwardUnknown | DomainFlagInfoOriginator | DomainForwardHost);
  // The domain's node with its folders; the list shows the domains.
  TreeNode* node = Node({"new.test"});
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(ChildTexts(node).size(), 5u);
  EXPECT_EQ(TreeWindow()->SelectedNode(), Client()->Tree().Server());
  std::vector<std::string> listed = ListTexts();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "new.test"), listed.end());
  // In the tree it stands among the domains, before the global folders,
  // the server's items expanded or not.
  Expand(Client()->Tree().Server());
  QTreeWidgetItem* server = TreeWindow()->ItemOf(Client()->Tree().Server());
  std::vector<std::string> shown;
  for (int i = 0; i < server->childCount(); ++i) shown.push_back(server->child(i)->text(0).toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"example.test", "new.test", "Auto Responders", "Remote Mail Accounts",
                                             "Static Routes"}));
  EXPECT_TRUE(guikit::SaveScreenshot(TreeWindow()->window(), "usermgr_new_domain_in_tree"));
}

TEST_F(DomainDialogTest, RejectingSmtpSettingsGiveARejectingNewDomain) {
  SmtpKey(SmtpFlagInfoAdminUnknown, "", 9);  // no such row: the first stays
  Start();
  auto dlg = OpenNew();
  EXPECT_TRUE(Ctl<QRadioButton>(dlg.get(), 410)->isChecked());
  EXPECT_TRUE(Ctl<QCheckBox>(dlg.get(), 420)->isChecked());
  EXPECT_TRUE(Ctl(dlg.get(), 420)->isEnabled());
  for (int id : {435, 440, 445}) EXPECT_FALSE(Ctl(dlg.get(), id)->isEnabled()) << id;
  EXPECT_EQ(Ctl<QComboBox>(dlg.get(), 435)->currentIndex(), 0);
}

TEST_F(DomainDialogTest, AnExistingDomainKeepsItsNameAndOkWithoutChangesWritesNothing) {
  Start();
  std::string before = DomainFile();
  FocusTreeOn(Node({"example.test"}));
  guikit::OnNextModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Edit Domain");
    EXPECT_FALSE(Ctl(d, 100)->isEnabled());
    EXPECT_EQ(Ctl<QLineEdit>(d, 100)->text(), "example.test");
    EXPECT_TRUE(Ctl<QRadioButton>(d, 430)->isChecked());
    EXPECT_EQ(Ctl<QComboBox>(d, 435)->currentIndex(), 1);  // a mail domain
    EXPECT_TRUE(Ctl<QCheckBox>(d, 445)->isChecked());
    Click(d, guikit::IDOK);
  });
  Command(CmProperties);
  EXPECT_FALSE(guikit::ModalActionPending());
  EXPECT_EQ(DomainFile(), before);

  guikit::OnNextModal([](QWidget* d) {
    Type(d, 110, "Renamed description");
    Click(d, 410);
    Click(d, guikit::IDOK);
  });
  FocusTreeOn(Node({"example.test"}));
  Command(CmProperties);
  DOMAINSTRUCT d;
  ASSERT_TRUE(StoredDomain("example.test", d));
  EXPECT_STREQ(d.Description, "Renamed description");
  EXPECT_EQ(d.Flags & DomainFlagForwardUnknown, 0);
  EXPECT_STREQ(std::get<DOMAINSTRUCT>(*Node({"example.test"})->Data()->Record).Description, "Renamed description");
}

TEST_F(DomainDialogTest, OkFollowsTheRequiredInputs) {
  Start();
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  QWidget* ok = Ctl(d, guikit::IDOK);
  struct {
    int id;
    const char* text;
    bool ok;
  } steps[] = {
      {100, "two words.test", false}, {100, "fine.test", true},  {200, "", false}, {200, "boss", true},
      {210, "", false},               {210, "postmaster", true}, {300, "", false}, {300, "listserv", true},
      {100, "", false},
  };
  for (const auto& s : steps) {
    Type(d, s.id, s.text);
    EXPECT_EQ(ok->isEnabled(), s.ok) << s.id << " '" << s.text << "'";
  }
  // Adding an administrator alias enables OK whatever the inputs.
  guikit::OnNextModal([](QWidget* input) {
    QTest::keyClicks(Ctl<QLineEdit>(input, 4090), "abuse");
    Click(input, guikit::IDOK);
  });
  Click(d, 230);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(dlg->Changed());
}

// A mailbox that would follow the name beyond what its field holds is not
// filled in cut (it would name another folder): the box is left empty and
// OK waits for one.
TEST_F(DomainDialogTest, AFollowingMailboxItsFieldCannotHoldIsLeftToTheUser) {
  Start();
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  const std::string fits(121, 'n'), longer(122, 'n');
  Type(d, 100, fits.c_str());
  EXPECT_EQ(Ctl<QLineEdit>(d, 200)->text().toStdString(), fits + "/admin");
  EXPECT_TRUE(Ctl(d, guikit::IDOK)->isEnabled());
  Type(d, 100, longer.c_str());
  EXPECT_EQ(Ctl<QLineEdit>(d, 200)->text(), "");
  EXPECT_FALSE(Ctl(d, guikit::IDOK)->isEnabled());
  Type(d, 200, "admin");
  EXPECT_TRUE(Ctl(d, guikit::IDOK)->isEnabled());
}

TEST_F(DomainDialogTest, OptionsWithoutTheirTextAreNotStored) {
  Start();
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  Type(d, 100, "plain.test");
  Click(d, 430);
  Type(d, 440, "");
  Click(d, 500);
  EXPECT_TRUE(Ctl(d, 510)->isEnabled());
  Type(d, 510, "");
  Click(d, guikit::IDOK);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  DOMAINSTRUCT s;
  ASSERT_TRUE(StoredDomain("plain.test", s));
  // Forwarding without a target rejects; system accounts without a group
  // are not the domain's users.
  EXPECT_EQ(s.Flags & (DomainFlagForwardUnknown | DomainFlagNtUsers), 0);
  EXPECT_EQ(Node({"plain.test"})->Image(), ImageDomain);
}

TEST_F(DomainDialogTest, CancelAsksAndANameThatExistsKeepsTheDialogOpen) {
  Start();
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  Type(d, 100, "EXAMPLE.TEST");
  services_.boxes().answers = {guikit::IDYES};
  Click(d, guikit::IDCANCEL);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].text, "The current record was changed. Would you like to save it ?");
  EXPECT_EQ(Boxes()[0].flags, guikit::MB_YESNO | guikit::MB_ICONQUESTION);
  EXPECT_EQ(Boxes()[1].text, "This domain name already exists !");
  EXPECT_EQ(Boxes()[1].caption, "Domain !");
  EXPECT_EQ(Boxes()[1].flags, guikit::MB_ICONEXCLAMATION);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(Ctl<QLineEdit>(d, 100)->text(), "EXAMPLE.TEST");
  // The record is as it was: the mailbox still follows the name.
  Type(d, 100, "other.test");
  EXPECT_EQ(Ctl<QLineEdit>(d, 200)->text(), "other.test/admin");

  // No: closed, nothing stored. Escape is Cancel too.
  services_.boxes().answers = {guikit::IDNO};
  QTest::keyClick(d, Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  DOMAINSTRUCT s;
  EXPECT_FALSE(StoredDomain("other.test", s));
  EXPECT_EQ(Boxes().size(), 3u);
}

// A save the store refuses is told with its own reason, not with one an
// earlier save of this program was refused for.
TEST_F(DomainDialogTest, ARefusedSaveIsToldWithItsOwnReason) {
  Start();
  LISTFILE f{};
  usermgr_test::Put(f.FileName, "faq");
  usermgr_test::Put(f.Path, "/etc/shadow");
  ASSERT_FALSE(SaveListFileToDatabase(f, (config_ + "/list.mis").c_str()));
  ASSERT_NE(StoreRefusalText(), "");
  // Stored by another program after the tree was read: no second one.
  Domain("late.test");
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  Type(d, 100, "late.test");
  Click(d, guikit::IDOK);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_NE(Boxes().back().text.find("the domain late.test is stored already"), std::string::npos) << LastBox();
  EXPECT_EQ(Boxes().back().text.find("configuration folder"), std::string::npos) << LastBox();
}

TEST_F(DomainDialogTest, AliasesAreHeldOnceAndCutToFit) {
  Start();
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  Type(d, 100, "alias.test");
  auto add = [d](int button, const std::string& alias) {
    guikit::OnNextModal([alias](QWidget* input) {
      QTest::keyClicks(Ctl<QLineEdit>(input, 4090), QString::fromStdString(alias));
      Click(input, guikit::IDOK);
    });
    Click(d, button);
    EXPECT_FALSE(guikit::ModalActionPending());
  };
  add(230, "HOSTMASTER");  // held already, in other letters
  add(330, "lists");
  add(330, "Lists");
  EXPECT_EQ(Rows(d, 220).size(), 4u);
  EXPECT_EQ(Rows(d, 320), std::vector<std::string>{"lists"});
  // Removing needs a selection.
  EXPECT_FALSE(Ctl(d, 240)->isEnabled());
  Ctl<QListWidget>(d, 220)->setCurrentRow(1);
  EXPECT_TRUE(Ctl(d, 240)->isEnabled());
  Click(d, 240);
  EXPECT_EQ(Rows(d, 220), (std::vector<std::string>{"hostmaster", "administrator", "supervisor"}));

  std::vector<std::string> added;
  for (int i = 0; i < 13; ++i) {
    std::string alias = "alias-number-" + std::to_string(100 + i);  // 16 characters each
    add(230, alias);
    added.push_back(alias);
  }
  Click(d, guikit::IDOK);
  DOMAINSTRUCT s;
  ASSERT_TRUE(StoredDomain("alias.test", s));
  std::string joined = s.AdminAlias;
  EXPECT_LE(joined.size(), 259u);
  EXPECT_EQ(joined.substr(0, 44), "postmaster;hostmaster;administrator;supervis");
  // Cut after the last alias that fits: 46 characters and 12 of 17.
  EXPECT_EQ(joined.size(), 250u);
  EXPECT_EQ(joined.substr(joined.size() - 16), added[11]);
  EXPECT_STREQ(s.ListservAlias, "listserv;lists");
}

TEST_F(DomainDialogTest, TheGroupChooserFillsTheAccountGroup) {
  Start();
  auto dlg = OpenNew();
  QWidget* d = dlg.get();
  Click(d, 500);
  EXPECT_TRUE(Ctl(d, 520)->isEnabled());
  Type(d, 510, "ro");
  size_t groups = platform::ListGroups().size();
  guikit::OnNextModal([groups](QWidget* chooser) {
    auto* list = Ctl<QListWidget>(chooser, 100);
    EXPECT_EQ(static_cast<size_t>(list->count()), groups);
    ASSERT_NE(list->currentItem(), nullptr);  // the row the field's text begins
    EXPECT_TRUE(list->currentItem()->text().startsWith("root  ("));
    guikit::DoubleClickAt(list->viewport(), list->visualItemRect(list->currentItem()).center());
  });
  Click(d, 520);
  EXPECT_EQ(Ctl<QLineEdit>(d, 510)->text(), "root");

  // Cancel in the chooser leaves the field.
  guikit::OnNextModal([](QWidget* chooser) { Click(chooser, guikit::IDCANCEL); });
  Click(d, 520);
  EXPECT_EQ(Ctl<QLineEdit>(d, 510)->text(), "root");
}

TEST_F(DomainDialogTest, F1OpensTheDialogsHelp) {
  Start();
  auto dlg = OpenNew();
  QTest::keyClick(Ctl(dlg.get(), 110), Qt::Key_F1);
  ASSERT_EQ(services_.launcher().help.size(), 1u);
  EXPECT_EQ(services_.launcher().help[0].context, 4500);
  EXPECT_EQ(services_.launcher().help[0].command, guikit::HelpCommand::Context);
}

}  // namespace
}  // namespace usermgr
