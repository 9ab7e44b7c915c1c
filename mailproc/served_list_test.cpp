// The served list of one message's delivery: each target once, the list
// copies' list beside the message's own, and the text a step stores read
// back as the same holdings.
#include "mailproc/served_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServedListTest, MailboxesAndMarksAreHeldWithoutRegardToCase) {
  ServedList served;
  served.AddText("Joe");
  EXPECT_TRUE(served.Holds("joe"));
  EXPECT_TRUE(served.Holds("JOE"));
  EXPECT_FALSE(served.Holds("jo"));
  EXPECT_FALSE(served.Holds(""));

  EXPECT_TRUE(FirstTimeServed(served, 'L', "Team@Dom.test"));
  EXPECT_FALSE(FirstTimeServed(served, 'L', "team@dom.test"));
  // Another kind of the same name is another target; a mark is no mailbox.
  EXPECT_TRUE(FirstTimeServed(served, 'X', "team@dom.test"));
  EXPECT_FALSE(served.Holds("team@dom.test"));
  // A route name may hold blanks: its mark is still one word.
  EXPECT_TRUE(FirstTimeServed(served, 'R', "night route|joe@dom.test"));
  EXPECT_FALSE(FirstTimeServed(served, 'R', "Night Route|joe@dom.test"));
}

// The list copies of one message share one served list: a member of two
// lists is served once, and a list met through another list's copy shares
// it as it is. The message's own served list keeps what the lists served
// apart: its own recipients are still served beside their lists' copies.
TEST(ServedListTest, ListCopiesShareOneServedList) {
  ServedList message;
  ASSERT_TRUE(FirstTimeServed(message, 'L', "team@dom.test"));
  ServedList& copies = message.ListCopies();
  EXPECT_FALSE(FirstTimeServed(copies, 'L', "team@dom.test"));
  ASSERT_TRUE(FirstTimeServed(copies, 'Q', "far@remote.example"));
  copies.AddText("u1");
  EXPECT_EQ(&copies.ListCopies(), &copies);  // a list within the list: shared
  message.TakeFromListCopies();

  // The message itself still reaches the members, once.
  EXPECT_FALSE(message.Holds("u1"));
  EXPECT_TRUE(FirstTimeServed(message, 'Q', "far@remote.example"));
  EXPECT_FALSE(FirstTimeServed(message, 'Q', "far@remote.example"));
  EXPECT_FALSE(FirstTimeServed(message, 'L', "TEAM@dom.test"));

  // The next list of the message serves neither member again; a list the
  // message met itself since is not distributed again through a member.
  ASSERT_TRUE(FirstTimeServed(message, 'L', "club@dom.test"));
  ServedList& next = message.ListCopies();
  EXPECT_TRUE(next.Holds("u1"));
  EXPECT_FALSE(FirstTimeServed(next, 'Q', "far@remote.example"));
  EXPECT_FALSE(FirstTimeServed(next, 'L', "club@dom.test"));
  const size_t before = message.Mark();
  next.AddText("u2");
  message.TakeFromListCopies();
  message.TakeFromListCopies();  // nothing twice
  EXPECT_EQ(message.TextSince(before), "<M:u2>");
}

// A step stores the words it added; an attempt after a stop or a crash
// adds them back to a fresh list (RecipientStep), also text the former
// string form wrote, and then holds what the first attempt held: nobody
// its lists served gets a list's copy again, and the recipients of the
// message itself are still served beside their lists' copies.
TEST(ServedListTest, AStepsTextBringsBackWhatItServed) {
  ServedList first;
  const size_t step = first.Mark();
  first.AddText("ann");
  ASSERT_TRUE(FirstTimeServed(first, 'L', "team@dom.test"));
  ServedList& copies = first.ListCopies();
  copies.AddText("U1");
  ASSERT_TRUE(FirstTimeServed(copies, 'Q', "far@remote.example"));
  first.TakeFromListCopies();
  const std::string text = first.TextSince(step);
  EXPECT_EQ(text, "ann <L:team@dom.test> <M:U1> <M:<Q:far@remote.example>>");

  for (const std::string& stored : {text, std::string("  ann  <L:team@dom.test> <M:U1> <M:<Q:far@remote.example>> ")}) {
    SCOPED_TRACE(stored);
    ServedList again;
    again.AddText(stored);
    EXPECT_TRUE(again.Holds("ANN"));
    EXPECT_FALSE(again.Holds("u1"));
    EXPECT_FALSE(FirstTimeServed(again, 'L', "team@dom.test"));
    EXPECT_TRUE(FirstTimeServed(again, 'Q', "far@remote.example"));
    ServedList& lists = again.ListCopies();
    EXPECT_TRUE(lists.Holds("u1"));
    EXPECT_FALSE(lists.Holds("ann"));
    EXPECT_FALSE(FirstTimeServed(lists, 'Q', "far@remote.example"));
    EXPECT_FALSE(FirstTimeServed(lists, 'L', "team@dom.test"));
  }
}

}  // namespace
