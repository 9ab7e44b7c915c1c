/*
 * Checks ListTable with small records made for the purpose, then the Save As text of the queue,
 * statistics and dial-up views with their real record types. The table tests judge the result by
 * the list of labels or by a log of observer calls; the save tests compare whole strings.
 */
#include "monitor/models/list_table.h"

#include <gtest/gtest.h>

#include "monitor/models/dialup_model.h"
#include "monitor/models/queue_model.h"
#include "monitor/models/stats_model.h"

namespace monitor {
namespace {

// Shows its text in column 1 only. The value is public so that a test can change a record without
// the table knowing, which is how the sort test sets up equal values.
class TextItem : public ListItem {
 public:
  explicit TextItem(std::string v) : value(std::move(v)) {}
  std::string CellText(int column) const override { return column == 1 ? value : std::string(); }
  std::string value;
};

std::vector<std::string> Labels(const ListTable& t) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t.size(); ++i) out.push_back(t.row(i).label);
  return out;
}

// The cast is unchecked, so a table sorted with this may hold only TextItem records or null ones.
int ByValue(const ListItem* a, const ListItem* b) {
  if (a == nullptr || b == nullptr) return 0;
  return static_cast<const TextItem*>(a)->value.compare(static_cast<const TextItem*>(b)->value);
}

TEST(ListTableTest, RowsGoInByLabelWithoutRegardToCaseUntilAColumnSortReordersThem) {
  ListTable t;
  // The rows go in at 0, 0, 1 and 1: "Alpha" before "delta", "charlie" between them, and "bravo"
  // before "charlie".
  for (const char* l : {"delta", "Alpha", "charlie", "bravo"}) t.Insert(l, 0, std::make_unique<TextItem>(l));
  EXPECT_EQ(Labels(t), (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));

  // Equal values keep their order, so a second click gives the same order.
  static_cast<TextItem*>(t.item(0))->value = "2";
  static_cast<TextItem*>(t.item(1))->value = "1";
  static_cast<TextItem*>(t.item(2))->value = "2";
  static_cast<TextItem*>(t.item(3))->value = "1";
  // In label order the values are now 2, 1, 2, 1. The two rows with 1, bravo and delta, move to
  // the front, and each pair keeps its earlier order.
  t.Sort(ByValue);
  const std::vector<std::string> once = Labels(t);
  EXPECT_EQ(once, (std::vector<std::string>{"bravo", "delta", "Alpha", "charlie"}));
  t.Sort(ByValue);
  EXPECT_EQ(Labels(t), once);

  // A later row goes before the first label that sorts after it.
  EXPECT_EQ(t.Insert("Beta", 0, nullptr), 0u);
  EXPECT_EQ(t.CellText(0, 1), "");  // no record: no cells
  EXPECT_EQ(t.CellText(0, 0), "Beta");
}

// What a widget model sees: paired calls and the old index of each row.
TEST(ListTableTest, TheObserverHearsEveryChangeInPairs) {
  // Writes each call as a mark: + for an insert, - for a remove and ~ for a changed row, each with
  // its index, a dot for the closing call, and brackets around the old indexes of a reorder.
  struct Log : ListTable::Observer {
    std::string calls;
    void BeforeInsert(size_t r) override { calls += "+" + std::to_string(r); }
    void AfterInsert() override { calls += "."; }
    void BeforeRemove(size_t r) override { calls += "-" + std::to_string(r); }
    void AfterRemove() override { calls += "."; }
    void RowChanged(size_t r) override { calls += "~" + std::to_string(r); }
    void BeforeReorder() override { calls += "["; }
    void AfterReorder(const std::vector<size_t>& order) override {
      for (size_t i : order) calls += std::to_string(i);
      calls += "]";
    }
  } log;
  ListTable t;
  t.SetObserver(&log);
  t.Insert("b", 0, std::make_unique<TextItem>("1"));
  t.Insert("a", 0, std::make_unique<TextItem>("2"));
  t.SetImage(1, 3);
  t.SetImage(1, 3);  // no change, no call
  t.Sort(ByValue);
  t.Remove(0);
  // "a" goes in at 0 because it sorts before "b". The rows then hold the values 2 and 1, so the
  // sort puts old row 1 first and logs [10].
  EXPECT_EQ(log.calls, "+0.+0.~1[10]-0.");
}

// Save As, byte for byte, for each view: titles, TAB, CR LF CR LF, rows.
TEST(ListSaveTextTest, EachViewWritesTitlesThenOneLinePerRowWithARecord) {
  ListTable queue;
  // An empty list still gives its titles and the blank line after them.
  EXPECT_EQ(ListSaveText(queue, MailboxColumns(true)),
            "Message-Id\tFrom\tTo\tSize\tDate\tPriority\tRetries\r\n\r\n");
  auto m = std::make_unique<MessageItem>();
  m->From = "ann@far.test";
  m->To = "bob@near.test";
  m->Size = 1234;
  m->Date = "15.12.26  01:02";
  m->Priority = kPriorityLow;
  m->Retries = 31;
  queue.Insert("26121501020300", 0, std::move(m));
  queue.Insert("no-record", 0, nullptr);
  EXPECT_EQ(ListSaveText(queue, MailboxColumns(true)),
            "Message-Id\tFrom\tTo\tSize\tDate\tPriority\tRetries\r\n\r\n"
            "26121501020300\tann@far.test\tbob@near.test\t1234 Bytes\t15.12.26  01:02\tLow\t31\r\n");
  // The same table with the shorter column list loses Priority and Retries in the row as well as
  // in the titles, since the columns passed in decide how many cells are written.
  EXPECT_EQ(ListSaveText(queue, MailboxColumns(false)),
            "Message-Id\tFrom\tTo\tSize\tDate\r\n\r\n"
            "26121501020300\tann@far.test\tbob@near.test\t1234 Bytes\t15.12.26  01:02\r\n");

  ListTable stats;
  auto s = std::make_unique<MBStatItem>();
  s->Users = "Ann;Bob";
  s->Domain = "mail.test";
  s->Mailbox = "mail.test/ann";
  s->Messages = 2;
  s->CurrentSize = 900;
  stats.Insert("Ann;Bob", kImageMailbox, std::move(s));
  // No maximum size was set on the record, and the last cell shows that as "no limit".
  EXPECT_EQ(ListSaveText(stats, StatColumns()),
            "User\tDomain\tMailbox\tMessages\tCurrent Size\tMax. Size\r\n\r\n"
            "Ann;Bob\tmail.test\tmail.test/ann\t2\t900 Bytes\tno limit\r\n");

  ListTable dial;
  auto d = std::make_unique<RasconnItem>();
  d->EntryName = "isp";
  d->DeviceType = "PPP";
  d->DeviceName = "ppp0";
  d->OpenedBy = "<TavrinSmtp>";
  d->UsedBy = "<TavrinSmtp>;<TavrinPop3>";
  d->State = "Connected successfully";
  // The first column of the saved line comes from the label given here; EntryName is not read for
  // it.
  dial.Insert("isp", kImageDialUp, std::move(d));
  // The Error cell is empty but its TAB is still written, so the line ends in TAB CR LF and keeps
  // all seven columns.
  EXPECT_EQ(ListSaveText(dial, DialUpColumns()),
            "Profile\tDevice type\tDevice name\tOpened by...\tUsedby...\tState\tError\r\n\r\n"
            "isp\tPPP\tppp0\t<TavrinSmtp>\t<TavrinSmtp>;<TavrinPop3>\tConnected successfully\t\r\n");
}

}  // namespace
}  // namespace monitor
