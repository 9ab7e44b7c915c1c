/*
 * Checks the joining and bounding of the address list on fixed input, then runs InitNetworkInfo on
 * the real machine and compares the stored block with what the system calls report directly.
 */
#include "common/netinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/support/temp_home.h"

namespace {

TEST(NetInfo, AddressListSkipsLoopbackAndAnyAndStaysUnder16000) {
  EXPECT_EQ(BuildLocalAddressList({"127.0.0.1", "192.0.2.1", "0.0.0.0", "198.51.100.7"}),
            "192.0.2.1;198.51.100.7");
  EXPECT_EQ(BuildLocalAddressList({}), "");

  // 15-character addresses: 1000 of them with separators make 15,999
  // characters; the next one would pass the limit and ends the list.
  std::vector<std::string> many(1100, "203.000.113.100");
  std::string list = BuildLocalAddressList(many);
  EXPECT_EQ(list.size(), 15999u);
  EXPECT_LT(list.size(), static_cast<size_t>(kLocalAddressListWidth));
  // The last 16 characters are a separator and one whole address, so the list ends between two
  // addresses.
  EXPECT_EQ(list.substr(list.size() - 16), ";203.000.113.100");
}

TEST(NetInfo, InitFillsTheMachineFactsAndALoadKeepsThem) {
  tavrin_test::TempHome home;
  SetServerSettings(ServerSettingsBlock());
  ASSERT_TRUE(InitNetworkInfo());
  auto s = GetServerSettings();
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The expected name is cut to 127 characters because Bounded leaves a field one character short
  // of its width.
  EXPECT_EQ(s->LocalHostName, std::string(host).substr(0, 127));
  EXPECT_EQ(s->ComputerName, std::string(host).substr(0, std::string(host).find('.')));
  EXPECT_FALSE(s->WinsockDescription.empty());
  EXPECT_FALSE(s->WinsockStatus.empty());
  EXPECT_EQ(s->LocalAddressList.find("127.0.0.1"), std::string::npos);
  std::vector<std::string> addrs = ListInterfaceAddresses();
  EXPECT_EQ(s->LocalAddressList, BuildLocalAddressList(addrs));

  // The load has to carry over the machine facts stored before it.
  LoadGlobalSettings();
  EXPECT_EQ(GetServerSettings()->LocalHostName, s->LocalHostName);
  EXPECT_EQ(GetServerSettings()->HostName, s->LocalHostName);
  EXPECT_EQ(GetServerSettings()->LocalAddressList, s->LocalAddressList);
  // The block is global to the process, so later tests get the defaults back.
  SetServerSettings(ServerSettingsBlock());
}

}  // namespace
