// Logins written into a home's login guard table as the services would
// write them, many times faster than real logins: what an attacker with
// accounts of his own, or one guessing a password from many addresses,
// can leave in the table before a test looks at how the owner of an
// account fares with the real services.
//
//   tavrin_test_guard_flood TABLE login|fail ALIAS DOMAIN USERS ADDRESSES
//
// For each of ADDRESSES loopback addresses (127.1.0.0 on), a login that
// succeeded ("login") or failed ("fail") of each of USERS users of DOMAIN:
// ALIAS itself when USERS is 1, else ALIAS0, ALIAS1 ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/login_guard.h"

int main(int argc, char** argv) {
  if (argc != 7 || (std::strcmp(argv[2], "login") != 0 && std::strcmp(argv[2], "fail") != 0)) {
    std::fprintf(stderr, "usage: tavrin_test_guard_flood TABLE login|fail ALIAS DOMAIN USERS ADDRESSES\n");
    return 2;
  }
  const bool login = std::strcmp(argv[2], "login") == 0;
  const int users = std::atoi(argv[5]);
  const int addresses = std::atoi(argv[6]);
  LoginGuard guard;
  guard.UseTable(argv[1], nullptr);
  for (int a = 0; a < addresses; ++a) {
    const std::string address =
        "127." + std::to_string(1 + (a >> 16)) + "." + std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
    for (int u = 0; u < users; ++u) {
      const std::string alias = users == 1 ? std::string(argv[3]) : argv[3] + std::to_string(u);
      const std::string identity = LoginIdentityOfUser(alias, argv[4]);
      if (login)
        guard.Succeeded(address, identity);
      else
        guard.Failed(address, {identity});
    }
  }
  return 0;
}
