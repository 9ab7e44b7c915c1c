// The record fields a refusal names, named as a small window labels them:
// a list's alias and its owner's (two "Alias:" labels in two group boxes),
// a mailbox edited in one of two places, a field named by a check box.
#include "usermgr/field_names.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

namespace usermgr {
namespace {

TEST(RefusalInWindow, NamesTheFieldAsTheWindowLabelsIt) {
  QWidget window;
  auto* box = new QVBoxLayout(&window);
  auto* list = new QGroupBox(QStringLiteral("Mailing list"));
  auto* owner = new QGroupBox(QStringLiteral("List &owner"));
  auto* where = new QGroupBox(QStringLiteral("Forward to"));
  for (QGroupBox* g : {list, owner, where}) box->addWidget(g);

  auto* alias = new QLineEdit;
  auto* index = new QLineEdit;
  auto* l = new QGridLayout(list);
  auto* aliasLabel = new QLabel(QStringLiteral("A&lias:"));
  aliasLabel->setBuddy(alias);
  auto* indexLabel = new QLabel(QStringLiteral("File &index:"));
  indexLabel->setBuddy(index);
  l->addWidget(aliasLabel, 0, 0);
  l->addWidget(alias, 0, 1);
  l->addWidget(indexLabel, 1, 0);
  l->addWidget(index, 1, 1);
  MarkRecordField(alias, "Alias");
  MarkRecordField(index, "IndexFile");

  auto* ownerAlias = new QLineEdit;
  auto* ownerLabel = new QLabel(QStringLiteral("Alia&s:"));
  ownerLabel->setBuddy(ownerAlias);
  auto* o = new QGridLayout(owner);
  o->addWidget(ownerLabel, 0, 0);
  o->addWidget(ownerAlias, 0, 1);
  MarkRecordField(ownerAlias, "OwnerAlias");

  auto* local = new QRadioButton(QStringLiteral("&Local mailbox"));
  auto* remote = new QRadioButton(QStringLiteral("Remote a&ddress"));
  auto* mailbox = new QLineEdit;
  auto* address = new QLineEdit;
  auto* limit = new QCheckBox(QStringLiteral("&Limit mailbox size to"));
  auto* size = new QLineEdit;
  auto* w = new QGridLayout(where);
  w->addWidget(local, 0, 0);
  w->addWidget(mailbox, 0, 1);
  w->addWidget(remote, 1, 0);
  w->addWidget(address, 1, 1);
  w->addWidget(limit, 2, 0);
  w->addWidget(size, 2, 1);
  MarkRecordField(mailbox, "Mailbox", local);
  MarkRecordField(address, "Mailbox", remote);
  MarkRecordField(size, "Limit", limit);
  address->setEnabled(false);

  const struct {
    const char* refusal;
    const char* shown;
  } cases[] = {
      {"IndexFile: \"a.mls\" is the member file of the list", "File index: \"a.mls\" is the member file of the list"},
      {"Limit: too large", "Limit mailbox size to: too large"},
      // Two labels that read alike: the group box tells them apart.
      {"Alias: \"x y\" is no alias", "Alias (Mailing list): \"x y\" is no alias"},
      {"OwnerAlias: \"[N]x@y\" is no plain mail address", "Alias (List owner): \"[N]x@y\" is no plain mail address"},
      // The place the field is edited in now.
      {"Mailbox: \"../x\" does not lie in the mail folder", "Local mailbox: \"../x\" does not lie in the mail folder"},
      // What names no field of the window stays as it is.
      {"Flags: not yours", "Flags: not yours"},
      {"the user amy@x.test is stored already", "the user amy@x.test is stored already"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusalInWindow(&window, c.refusal), c.shown) << c.refusal;

  mailbox->setEnabled(false);
  address->setEnabled(true);
  EXPECT_EQ(RefusalInWindow(&window, "Mailbox: \"[N]x@y\" is no plain mail address"),
            "Remote address: \"[N]x@y\" is no plain mail address");
  EXPECT_EQ(RefusalInWindow(nullptr, "Mailbox: why"), "Mailbox: why");
}

}  // namespace
}  // namespace usermgr
