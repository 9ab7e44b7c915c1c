// The static route pane in the running user manager, offscreen on a
// flat-file database: the activity each choice stores, the destination
// refusals, the order and wording of filter terms through edits and
// removals, filters and schedules too long for the record refused, and the
// filter library check that reads a library without loading it. Records
// are read back through the user database library, as the services read
// them.
#include "usermgr/route_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>

#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "usermgr/commands.h"
#include "usermgr/filter_library.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;
using usermgr_test::Put;

constexpr const char* kArrivalTask = "0000001271";

class RoutePaneTest : public usermgr_test::PaneFixture<TRoutePaneDlg> {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    RegisterRoutePane();
    Domain("example.test");
    Route("partner", RouteTypeHost, "mx.partner.test");
  }

  void Click(int id) {
    Ctl<QAbstractButton>(id)->click();
    Settle();
  }
  void Activity(int index) {
    auto* c = Ctl<QComboBox>(kRouteActivity);
    c->setCurrentIndex(index);
    emit c->activated(index);
    Settle();
  }
  void NewRoute() {
    FocusTreeOn(Node({"Static Routes"}));
    Command(CmNewRoute);
    ASSERT_NE(Pane(), nullptr);
  }
  void OpenRoute(const char* name) {
    Expand(Node({"Static Routes"}));
    Select(Node({"Static Routes", name}));
    ASSERT_NE(Pane(), nullptr);
  }
  // Adds (or, with `edit`, edits the selected) term through the filter
  // dialog: a "contains" test of the Subject with `text`, or of the host.
  void Term(const char* text, bool host = false, bool orConnective = false, bool edit = false) {
    guikit::OnNextModal([=](QWidget* d) {
      if (orConnective) FindControl<QAbstractButton>(d, 110)->click();
      if (host) {
        FindControl<QAbstractButton>(d, 300)->click();
        FindControl<QLineEdit>(d, 310)->setText(text);
      } else {
        FindControl<QComboBox>(d, 210)->setCurrentIndex(6);
        FindControl<QComboBox>(d, 220)->setCurrentIndex(6);
        FindControl<QLineEdit>(d, 230)->setText(text);
      }
      FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(edit ? kRouteEditFilter : kRouteAddFilter);
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  void SelectRow(int treeId, int row) {
    auto* tree = Ctl<QTreeWidget>(treeId);
    tree->setCurrentItem(tree->topLevelItem(row));
    Settle();
  }
  std::vector<std::string> Rows(int treeId) {
    std::vector<std::string> out;
    auto* tree = Ctl<QTreeWidget>(treeId);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out.push_back(tree->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  bool Stored(const char* name, ROUTESTRUCT& out) {
    out = ROUTESTRUCT{};
    return TVR_DB_GetRoute(1, name, &out);
  }
};

TEST_F(RoutePaneTest, ActivitiesStoreTheirTypeAndFlags) {
  Start();
  struct Case {
    const char* name;
    int activity;
    const char* destination;
    int32_t type;
    int32_t flags;
  };
  const Case cases[] = {
      {"to-address", 0, "joe@far.test", RouteTypeAddress, 0},
      {"to-domain", 1, "far.test", RouteTypeDomain, 0},
      {"to-host", 2, "mx.far.test", RouteTypeHost, 0},
      {"as-host", 3, "", RouteTypeHost, RouteFlagDomainAsHost},
      {"delete", 4, "", RouteTypeAddress, RouteFlagDelete},
  };
  for (const Case& c : cases) {
    NewRoute();
    // A new route: one task as mail arrives, the first activity, no term.
    EXPECT_EQ(Ctl<QTreeWidget>(kRouteTasks)->topLevelItemCount(), 1) << c.name;
    EXPECT_EQ(Ctl<QComboBox>(kRouteActivity)->currentIndex(), 0) << c.name;
    EXPECT_FALSE(Enabled(kRouteAddTask)) << c.name;
    Type(kRouteName, c.name);
    Activity(c.activity);
    EXPECT_EQ(Enabled(kRouteDestination), c.activity <= 2) << c.name;
    EXPECT_EQ(Enabled(kRouteAddTask), c.activity == 2 || c.activity == 3) << c.name;
    if (*c.destination) Type(kRouteDestination, c.destination);
    EXPECT_FALSE(Pane()->SaveButton()->isEnabled()) << c.name << ": no term yet";
    Term("invoice");
    ASSERT_TRUE(SavePane()) << c.name;
    ROUTESTRUCT r;
    ASSERT_TRUE(Stored(c.name, r)) << c.name;
    EXPECT_EQ(r.Type, c.type) << c.name;
    EXPECT_EQ(r.Flags, c.flags) << c.name;
    EXPECT_STREQ(r.Destination, c.destination) << c.name;
    EXPECT_STREQ(r.Schedule, kArrivalTask) << c.name;
    EXPECT_STREQ(r.Filter, "OR Subject:='*invoice*'") << c.name;
    EXPECT_NE(Node({"Static Routes", c.name}), nullptr) << c.name;
  }
  // "Delete it" on a stored host route keeps its kind.
  OpenRoute("partner");
  Activity(4);
  Term("spam");
  ASSERT_TRUE(SavePane());
  ROUTESTRUCT r;
  ASSERT_TRUE(Stored("partner", r));
  EXPECT_EQ(r.Type, RouteTypeHost);
  EXPECT_EQ(r.Flags & RouteFlagDelete, RouteFlagDelete);
}

TEST_F(RoutePaneTest, DestinationsAreCheckedByTheirKind) {
  Start();
  struct Case {
    int activity;
    const char* destination;
    const char* box;
  };
  const Case cases[] = {
      {0, "nobody", "The adress 'nobody' is not valid ! | Error"},
      {1, "bad domain!", "The domain name 'bad domain!' is not valid ! | Error"},
      {2, "bad host!", "The hostname 'bad host!' is not valid ! | Error"},
  };
  NewRoute();
  Type(kRouteName, "checked");
  Term("x");
  for (const Case& c : cases) {
    Activity(c.activity);
    Type(kRouteDestination, c.destination);
    SavePane();
    EXPECT_EQ(LastBox(), c.box);
    EXPECT_TRUE(Pane()->IsModified());
  }
  ROUTESTRUCT r;
  EXPECT_FALSE(Stored("checked", r));
  // An installable filter needs neither a term nor a checked destination.
  Click(240);
  Type(kRouteLibrary, "/some/filter.so");
  ASSERT_TRUE(SavePane());
  ASSERT_TRUE(Stored("checked", r));
  EXPECT_EQ(r.Flags, RouteFlagFilterDll);
  EXPECT_STREQ(r.DLLName, "/some/filter.so");
}

TEST_F(RoutePaneTest, TermsKeepTheirOrderAndTheFirstReadsAsIf) {
  Start();
  NewRoute();
  Type(kRouteName, "ordered");
  Type(kRouteDestination, "joe@far.test");
  Term("alpha");
  Term("relay1", true);
  Term("gamma", false, true);
  EXPECT_EQ(Rows(kRouteTerms), (std::vector<std::string>{"If the 'Subject:' field contains 'alpha'",
                                                        "and the mail comes from mail host 'relay1'",
                                                        "or the 'Subject:' field contains 'gamma'"}));
  // An edited term keeps its place and its connective form.
  SelectRow(kRouteTerms, 1);
  ASSERT_TRUE(Enabled(kRouteEditFilter));
  Term("relay2", true, false, true);
  EXPECT_EQ(Rows(kRouteTerms)[1], "and the mail comes from mail host 'relay2'");
  // The first removed: the next reads as the first, its text unchanged.
  SelectRow(kRouteTerms, 0);
  Click(kRouteRemoveFilter);
  EXPECT_FALSE(Enabled(kRouteEditFilter));
  EXPECT_EQ(Rows(kRouteTerms), (std::vector<std::string>{"If the mail comes from mail host 'relay2'",
                                                        "or the 'Subject:' field contains 'gamma'"}));
  ASSERT_TRUE(SavePane());
  ROUTESTRUCT r;
  ASSERT_TRUE(Stored("ordered", r));
  EXPECT_STREQ(r.Filter, "AND HOST='relay2';OR Subject:='*gamma*'");
  // Read again, the terms come back in that order and form.
  OpenRoute("partner");
  OpenRoute("ordered");
  EXPECT_EQ(Rows(kRouteTerms)[0], "If the mail comes from mail host 'relay2'");
}

TEST_F(RoutePaneTest, FiltersAndSchedulesTooLongAreRefusedNotCut) {
  // Terms of 42 characters: five fill 214 of the filter's 228 and leave
  // room for another term in the list (each counted with a separator).
  std::string filter;
  for (int i = 0; i < 5; ++i) filter += (i ? ";" : "") + std::string("OR Subject:='*") + std::string(26, 'a' + i) + "*'";
  ASSERT_EQ(filter.size(), 214u);
  std::string schedule;
  for (int i = 0; i < 46; ++i) schedule += (i ? ";" : "") + std::string(kArrivalTask);
  ROUTESTRUCT full = usermgr_test::SampleRecord<ROUTESTRUCT>("full");
  full.Type = RouteTypeHost;
  full.Flags = 0;
  Put(full.Destination, "mx.full.test");
  Put(full.Filter, filter);
  Put(full.Schedule, schedule);
  ASSERT_GE(TVR_DB_SaveRoute(1, &full), 0);
  Start();
  OpenRoute("full");
  ASSERT_TRUE(Enabled(kRouteAddFilter));
  Term("more");
  // Room for no further term, and this one does not fit.
  EXPECT_FALSE(Enabled(kRouteAddFilter));
  SavePane();
  EXPECT_EQ(LastBox(), "The filter terms do not fit into the filter of the record. Remove some terms and save again. | Error");
  EXPECT_TRUE(Pane()->IsModified());
  ROUTESTRUCT r;
  ASSERT_TRUE(Stored("full", r));
  EXPECT_EQ(std::string(r.Filter), filter);
  // Choosing the default filter again (after the library) offers Add.
  Click(240);
  EXPECT_FALSE(Enabled(kRouteAddFilter));
  Click(200);
  SelectRow(kRouteTerms, 5);
  Click(kRouteRemoveFilter);
  EXPECT_TRUE(Enabled(kRouteAddFilter));

  // One task more than the schedule holds.
  Pane()->Tabs()->setCurrentIndex(1);
  guikit::OnNextModal([](QWidget* d) { FindControl<QPushButton>(d, guikit::IDOK)->click(); });
  Click(kRouteAddTask);
  SavePane();
  EXPECT_EQ(LastBox(), "The tasks do not fit into the schedule of the record. Remove some tasks and save again. | Error");
  ASSERT_TRUE(Stored("full", r));
  EXPECT_EQ(std::string(r.Schedule), schedule);
  SelectRow(kRouteTasks, 0);
  Click(kRouteRemoveTask);
  ASSERT_TRUE(SavePane());
  ASSERT_TRUE(Stored("full", r));
  EXPECT_EQ(std::string(r.Schedule), schedule);
  EXPECT_EQ(std::string(r.Filter), filter);
}

TEST_F(RoutePaneTest, AFilterLibraryIsCheckedWithoutRunningIt) {
  const std::string marker = home_ / "constructor-ran";
  setenv("TAVRIN_TEST_MARKER", marker.c_str(), 1);
  Start();
  NewRoute();
  Type(kRouteName, "plugged");
  Click(240);
  struct Case {
    std::string path;
    bool taken;
  };
  const Case cases[] = {
      {std::string(TAVRIN_TEST_PLUGIN_DIR) + "/tvrfilter_rewrite.so", true},
      {TAVRIN_TEST_MARKER_FILTER, true},
      {TAVRIN_TEST_APPLET, false},  // a shared object without the entry point
      {home_ / "missing.so", false},
      {"/etc/hostname", false},
  };
  for (const Case& c : cases) {
    Ctl<QLineEdit>(kRouteLibrary)->setText("before");
    size_t boxes = Boxes().size();
    services_.files().answers.push_back(c.path);
    Click(kRouteBrowseLibrary);
    EXPECT_EQ(Ctl<QLineEdit>(kRouteLibrary)->text().toStdString(), c.taken ? c.path : "before") << c.path;
    if (c.taken) {
      EXPECT_EQ(Boxes().size(), boxes) << c.path;
    } else {
      ASSERT_EQ(Boxes().size(), boxes + 1) << c.path;
      EXPECT_EQ(LastBox(), "This is not a TAVRIN filter library. You will find more details in the 'Static Route' "
                           "part of your TAVRIN documentation. | Error");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(services_.files().requests.back().filter.find("*.so"), std::string::npos);
  unsetenv("TAVRIN_TEST_MARKER");
}

TEST_F(RoutePaneTest, ScreenshotsOfThePages) {
  // Two dial-up entries to choose from.
  std::filesystem::create_directories(home_ / "peers");
  for (const char* entry : {"isp", "office"}) platform::WriteFileAtomic(home_ / (std::string("peers/") + entry), "");
  TSDIDecFrame* frame = Start();
  OpenRoute("partner");
  Term("invoice");
  Term("relay1", true);
  const char* names[] = {"usermgr_route_pane_route", "usermgr_route_pane_host_options"};
  for (int page = 0; page < 2; ++page) {
    Pane()->Tabs()->setCurrentIndex(page);
    Settle();
    EXPECT_TRUE(guikit::SaveScreenshot(frame, names[page])) << page;
  }
}

}  // namespace
}  // namespace usermgr
