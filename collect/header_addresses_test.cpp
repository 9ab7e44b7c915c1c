// The addresses a collected message's header gives: a table of lines, and a
// whole header fed at every split point.
#include "collect/header_addresses.h"

#include <gtest/gtest.h>

#include "common/records.h"

namespace {

TEST(CollectHeaderAddresses, TakesEachAddressOnce) {
  struct Row {
    const char* line;
    const char* already;
    HeaderAddressForm form;
    const char* list;
  };
  const std::string long128 = std::string(120, 'a') + "@b.test";  // 127 characters
  for (const Row& row : std::initializer_list<Row>{
           {" Joe <joe@mail.test>, ann@mail.test\r\n", "", kImapAddressForm, "joe@mail.test ann@mail.test"},
           {" \"Joe\" <JOE@mail.test>;'x@y.test'\r\n", "joe@mail.test", kImapAddressForm, "joe@mail.test x@y.test"},
           {" (comment joe@mail.test)\r\n", "", kImapAddressForm, "joe@mail.test"},
           {" joe@mail.test", "", kImapAddressForm, ""},  // IMAP4 form: the line must be complete
           {" joe@mail.test", "", kPop3AddressForm, "joe@mail.test"},
           {" *joe@mail.test\r\n", "", kPop3AddressForm, "joe@mail.test"},
           {" @ x@ @y\r\n", "", kPop3AddressForm, ""},
           // An apostrophe inside a word is the local part's own: o'brien
           // is the recipient, never brien.
           {" by mx for <o'brien@mail.test>; 'ann@mail.test'\r\n", "", kPop3AddressForm,
            "o'brien@mail.test ann@mail.test"},
           {" for o'brien@mail.test\r\n", "", kImapAddressForm, "o'brien@mail.test"},
       }) {
    std::string list = row.already;
    CollectHeaderAddresses(row.line, list, "", row.form);
    EXPECT_EQ(list, row.list) << row.line;
  }
  std::string list;
  // The added "x" makes 128 characters, one over the form's maxLength of 127. The call below, with
  // exactly 127, shows that the limit itself is still accepted.
  CollectHeaderAddresses(" " + long128 + "x\r\n", list, "", kImapAddressForm);
  EXPECT_EQ(list, "");
  CollectHeaderAddresses(" " + long128 + "\r\n", list, "", kImapAddressForm);
  EXPECT_EQ(list, long128);
  list.clear();
  CollectHeaderAddresses(" a@b.test c@d.test\r\n", list, "c@d.test", kImapAddressForm);
  EXPECT_EQ(list, "a@b.test");
  // An address with a control character is passed over, never cut there.
  list.clear();
  using namespace std::string_literals;
  // The s suffix keeps the full length: taken as a plain C string, the text would end at the NUL
  // and the last two addresses would not be tried. Neither control character stops the walk, so
  // each stays inside its candidate, and HasControl then refuses the whole of it.
  const std::string controls = "by mx for <joe@mail.test\0.evil.example> <\x01kim@mail.test> ann@mail.test\r\n"s;
  CollectHeaderAddresses(controls, list, "", kPop3AddressForm);
  EXPECT_EQ(list, "ann@mail.test");
}

// An address list names its addresses, never what a display name or a
// comment says.
TEST(CollectListAddresses, ADisplayNameIsNoAddress) {
  const std::string long128 = std::string(120, 'a') + "@b.test";  // 127 characters
  struct Row {
    const char* value;
    HeaderAddressForm form;
    const char* list;
  };
  for (const Row& row : std::initializer_list<Row>{
           {" \"a1@co.test\" <evil@outside.test>", kImapAddressForm, "evil@outside.test"},
           {" a1@co.test <evil@outside.test>", kPop3AddressForm, "evil@outside.test"},
           {" Joe (joe@mail.test) <real@x.test>", kImapAddressForm, "real@x.test"},
           {" joe@mail.test (Joe (the \\) one))", kImapAddressForm, "joe@mail.test"},
           {" \"Smith, Joe <joe@mail.test>\" <j@x.test>, ann@mail.test", kImapAddressForm, "j@x.test ann@mail.test"},
           {" joe@mail.test,\r\n  ANN@mail.test, joe@MAIL.test", kImapAddressForm, "joe@mail.test ANN@mail.test"},
           {" undisclosed-recipients:;", kImapAddressForm, ""},
           {" team: a@x.test, b@x.test;, c@x.test", kImapAddressForm, "a@x.test b@x.test c@x.test"},
           {" <@relay.test,@hub.test:joe@mail.test>", kImapAddressForm, "joe@mail.test"},
           // Read as every other door reads them (common/address_list.h): a
           // quoted address alone, the word that holds the "@".
           {" \"joe@mail.test\"", kImapAddressForm, "joe@mail.test"},
           {" Joe Smith joe@mail.test", kImapAddressForm, "joe@mail.test"},
           {" x@y@z.test, @x.test, x@, 'q@y.test'", kImapAddressForm, "q@y.test"},
           // A name that repeats the address, as desktop clients write it.
           {" \"'pat@far.example'\" <pat@far.example>, \"'x@y.test'\"<x@y.test>, ('q@z.test') <q@z.test>",
            kImapAddressForm, "pat@far.example x@y.test q@z.test"},
           {" *joe@mail.test", kPop3AddressForm, "joe@mail.test"},
           {" Pat O'Brien <o'brien@mail.test>, o'neil@mail.test", kImapAddressForm,
            "o'brien@mail.test o'neil@mail.test"},
       }) {
    // Starts empty for each row, so a duplicate can come only from the row's own value.
    std::string list;
    CollectListAddresses(row.value, list, row.form);
    EXPECT_EQ(list, row.list) << row.value;
  }
  std::string list;
  // Same boundary as for Received lines: 128 characters are refused, 127 are taken.
  CollectListAddresses(" <" + long128 + "x>", list, kImapAddressForm);
  EXPECT_EQ(list, "");
  CollectListAddresses(" <" + long128 + ">", list, kImapAddressForm);
  EXPECT_EQ(list, long128);
}

TEST(CollectedHeaderScanner, SameAddressesForEverySplit) {
  const std::string header =
      "Received: from a by b for <first@mail.test>\r\n"
      "Received: from c by d for <second@mail.test>\r\n"
      "From: Sender <sender@far.example>\r\n"
      "To: joe@mail.test,\r\n"
      "  ann@mail.test\r\n"
      "Subject: hi bob@mail.test\r\n"
      "Cc: carl@mail.test\r\n"
      "X-Envelope-to: env@mail.test\r\n"
      "\r\n"
      "To: body@mail.test\r\n";
  struct Row {
    int32_t flags;
    const char* recipients;
  };
  for (const Row& row : std::initializer_list<Row>{
           {0, "first@mail.test second@mail.test joe@mail.test ann@mail.test carl@mail.test env@mail.test"},
           {AccountFlagNoAllReceived, "first@mail.test joe@mail.test ann@mail.test carl@mail.test env@mail.test"},
           {AccountFlagNoAllReceived | AccountFlagNoFirstReceived | AccountFlagNoTo | AccountFlagNoCc,
            "env@mail.test"},
           {AccountFlagNoAllReceived | AccountFlagNoFirstReceived | AccountFlagNoEnvelopeTo,
            "joe@mail.test ann@mail.test carl@mail.test"},
       }) {
    // Step 1 feeds single characters and so parts each CR from its LF; the last step feeds the
    // header in one piece. The results must agree for each size between.
    for (size_t step = 1; step <= header.size(); ++step) {
      CollectedHeaderScanner scanner(row.flags, true, kPop3AddressForm);
      for (size_t p = 0; p < header.size(); p += step) scanner.Feed(std::string_view(header).substr(p, step));
      ASSERT_EQ(scanner.Recipients(), row.recipients) << "flags " << row.flags << " step " << step;
      ASSERT_EQ(scanner.Originator(), "sender@far.example") << step;
    }
  }
  // Without wantRecipients the To, Cc, X-Envelope-to and Received fields are not opened, yet the
  // originator is still found.
  CollectedHeaderScanner perUser(0, false, kPop3AddressForm);
  perUser.Feed(header);
  EXPECT_EQ(perUser.Recipients(), "");
  EXPECT_EQ(perUser.Originator(), "sender@far.example");
}

// Display names that look like local addresses decide nothing, in any
// field that lists addresses, however the header arrives; a header that
// ends without its empty line still gives what it named.
TEST(CollectedHeaderScanner, DisplayNamesNeverBecomeRecipients) {
  const std::string header =
      "From: \"joe@mail.test\" <x@far.example>\r\n"
      "To: \"a1@mail.test\" <evil@outside.test>,\r\n"
      " (a2@mail.test) b1@mail.test\r\n"
      "Cc: a3@mail.test <c1@mail.test>\r\n"
      "X-Envelope-to: \"a4@mail.test\"";
  for (size_t step = 1; step <= header.size(); ++step) {
    // Both forms must agree here: needLineEnd plays no part in address lists, and no address
    // starts with "*".
    for (const HeaderAddressForm& form : {kImapAddressForm, kPop3AddressForm}) {
      CollectedHeaderScanner scanner(0, true, form);
      for (size_t p = 0; p < header.size(); p += step) scanner.Feed(std::string_view(header).substr(p, step));
      ASSERT_EQ(scanner.Recipients(), "evil@outside.test b1@mail.test c1@mail.test") << step;
      ASSERT_EQ(scanner.Originator(), "x@far.example") << step;
    }
  }
  // The "To:" line closes the From field, but nothing closes the To field. Its address is found
  // because Recipients treats the open field as if it were complete.
  CollectedHeaderScanner unfinished(0, true, kImapAddressForm);
  unfinished.Feed("From: Boss <boss@far.example>\r\nTo: joe@mail.test\r\n");
  EXPECT_EQ(unfinished.Originator(), "boss@far.example");
  EXPECT_EQ(unfinished.Recipients(), "joe@mail.test");
}

}  // namespace
