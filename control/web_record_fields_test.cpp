// A refusal on the web pages names a field by the label its page shows
// beside it, never by the form's id: the labels the pages' records know
// are those of the shipped pages, and a refusal of the user database or of
// a domain administrator's rules, which name the record's field, comes
// out in the page's words.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "control/web_record_fields.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_home.h"

namespace {

TEST(WebRecordFields, EachTextFieldIsNamedByTheLabelItsPageShows) {
  // "<td>Label</td><td><input ... name="id"" and "Label <input ... name="id"".
  const std::regex cell(R"re(<td>([^<]+)</td><td><input type="(?:text|password)" name="([a-z_0-9]+)")re");
  const std::regex inline_(R"re((?:\n|> )([A-Z][A-Za-z ]*) <input type="text" name="([a-z_0-9]+)")re");
  int labelled = 0;
  for (const char* page : {"domain", "user", "list", "auto", "exec", "account", "route"}) {
    SCOPED_TRACE(page);
    const std::string html = tavrin_test::ReadTestFile(tavrin_test::SourcePath(std::string("html/") + page + ".html"));
    for (const std::regex* r : {&cell, &inline_}) {
      for (auto it = std::sregex_iterator(html.begin(), html.end(), *r); it != std::sregex_iterator(); ++it) {
        const std::string label = (*it)[1], id = (*it)[2];
        // Dates, times and numbers are no record texts: not named by a
        // refusal of a field.
        if (FormLabel(id) == id) continue;
        EXPECT_EQ(FormLabel(id), label) << id;
        ++labelled;
      }
    }
  }
  EXPECT_GT(labelled, 0);
  for (const RecordTable* table : {&DomainFields(), &UserFields(), &ListFields(), &AutoFields(), &ExecFields(),
                                   &AccountFields(), &RouteFields()}) {
    for (const RecordField& f : table->fields) {
      if (f.kind != RecordKind::Text) continue;
      EXPECT_NE(FormLabel(f.name), f.name) << f.name << " has no label";
    }
  }
}

TEST(WebRecordFields, ARefusalNamingARecordFieldNamesItsLabel) {
  const struct {
    std::string refusal, onPage;
  } lists[] = {
      {"IndexFile: \"x.mls\" is the member file of the list x@y.test already: a file serves one role",
       "File index: \"x.mls\" is the member file of the list x@y.test already: a file serves one role"},
      {"Responder: \"a\" lies in the folder of the domain z.test", "Auto-responder: \"a\" lies in the folder of the "
                                                                    "domain z.test"},
      {"the list x@y.test is stored already (Id 4): a save changes it only under that Id",
       "the list x@y.test is stored already (Id 4): a save changes it only under that Id"},
      {"NoSuchField: x", "NoSuchField: x"},
  };
  for (const auto& c : lists) EXPECT_EQ(RefusalOnPage<LISTSTRUCT>(c.refusal), c.onPage);
  EXPECT_EQ(RefusalOnPage<USERSTRUCT>("Mailbox: \"../x\" does not lie in the mail folder"),
            "Mailbox folder: \"../x\" does not lie in the mail folder");
  EXPECT_EQ(RefusalOnPage<DOMAINSTRUCT>("AdminMailbox: \"../x\" does not lie in the mail folder"),
            "Administrator mailbox: \"../x\" does not lie in the mail folder");
  EXPECT_EQ(RefusalOnPage<LISTFILE>("Path: \"tvruser.dat\" is a file of the user database"),
            "Path: \"tvruser.dat\" is a file of the user database");
  EXPECT_EQ(RefusalOnPage<AUTOSTRUCT>("FileName: \"p.password\" is a password file"),
            "File: \"p.password\" is a password file");
}

}  // namespace
