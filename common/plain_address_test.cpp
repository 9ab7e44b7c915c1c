#include "common/plain_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IsPlainAddress, TakesOneAddressAndNothingTheRoutersReadAsMore) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"alice@local.test", true},
      {"o'brien+tag@sub.example.ie", true},
      {"x@[192.0.2.1]", true},           // an address literal is an address
      {"dept/team@local.test", true},    // a "/" is part of a local part
      {"[N]ghost@local.test", false},    // delivery kinds
      {"[S]listserv@local.test", false},
      {"[P]x@local.test", false},
      {"[U]eve@other.test", false},
      {"[N]other.test/eve@local.test", false},
      {"eve@other.test|bob@local.test", false},  // a target with its own written address
      {"x@#evil.test", false},                   // a mail host to connect to
      {"a@b.test,[N]ghost@local.test", false},   // two tokens once split
      {"a@b.test;c@d.test", false},
      {"a@b.test c@d.test", false},
      {"alice@local.test\t", false},
      {"\"a b\"@c.test", false},
      {"alice@local.test\r\nRCPT", false},
      {std::string("alice@local.test\0x@evil.test", 28), false},
      {"alice@local.test\x7f", false},
      {"alice", false},
      {"@local.test", false},
      {"alice@", false},
      {"a@b@c.test", false},
      // What the routers take apart as a header address gives the address
      // they deliver to: one that comes out as a delivery kind is none.
      {"<[N]other.test/eve@local.test>", false},
      {"'[N]other.test/eve@local.test", false},
      {"<o'brien@local.test>", true},
      {"x:[S]listserv@local.test", false},
      {"<alice@local.test>", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainAddress(c.text), c.plain) << c.text;
}

TEST(PlainAddressesOf, KeepsThePlainOnesInOrderAndHandsBackTheRest) {
  std::vector<std::string> refused{"earlier"};
  const std::vector<std::string> plain =
      PlainAddressesOf(" a@x.test,[N]ghost@local.test;b@y.test\t\r\nc|d@z.test  e@z.test ", refused);
  EXPECT_EQ(plain, (std::vector<std::string>{"a@x.test", "b@y.test", "e@z.test"}));
  EXPECT_EQ(refused, (std::vector<std::string>{"earlier", "[N]ghost@local.test", "c|d@z.test"}));
  EXPECT_TRUE(PlainAddressesOf("", refused).empty());
  // A record field's list may name a bare local part, the address the
  // routers complete with a local domain; never one that is a kind.
  refused.clear();
  EXPECT_EQ(PlainAddressesOf("joe a@x.test [N]box #host", refused, true),
            (std::vector<std::string>{"joe", "a@x.test"}));
  EXPECT_EQ(refused, (std::vector<std::string>{"[N]box", "#host"}));
}

}  // namespace
