#include "common/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

// A dotted address is taken as it is (no resolver asked); an empty host is
// no host.
TEST(HostAddress, DottedIsTakenAsItIsAndEmptyIsRefused) {
  in_addr a{};
  ASSERT_TRUE(ResolveHostV4("10.1.2.3", a));
  char text[INET_ADDRSTRLEN] = {};
  EXPECT_STREQ(inet_ntop(AF_INET, &a, text, sizeof text), "10.1.2.3");
  EXPECT_FALSE(ResolveHostV4("", a));
}
