/*
 * Tests for ParseServerAddress, which turns a server text typed by the user into a host and a
 * port, using the port the caller passes when none is given. One table lists each accepted form
 * with its expected result. Another lists rejected inputs with the phrase their error must
 * contain.
 */
#include "adapters/ServerAddress.h"

#include <gtest/gtest.h>

namespace velquon::adapters {
namespace {

struct TGoodCase {
  const char* Url;
  const char* Host;
  std::uint16_t Port;
};

// Bracketed IPv6 may carry a port, but a bare address with several colons, such as "fe80::1:2", is
// all host. The scheme is case-insensitive, spaces around the text are trimmed, and "007" reads as
// 7.
TEST(ServerAddress, ReadsEveryAcceptedForm) {
  const TGoodCase cases[] = {
      {"broker", "broker", 61613},
      {"127.0.0.1", "127.0.0.1", 61613},
      {"127.0.0.1:61623", "127.0.0.1", 61623},
      {"localhost:1", "localhost", 1},
      {"localhost:65535", "localhost", 65535},
      {"[::1]:61623", "::1", 61623},
      {"[::1]", "::1", 61613},
      {"::1", "::1", 61613},
      {"fe80::1:2", "fe80::1:2", 61613},
      {"stomp://127.0.0.1:61623", "127.0.0.1", 61623},
      {"STOMP://broker", "broker", 61613},
      {"tcp://broker:7000/", "broker", 7000},
      {"tcp://[::1]:7000", "::1", 7000},
      {"  broker:61614 ", "broker", 61614},
      {"host:007", "host", 7},
  };
  for (const TGoodCase& c : cases) {
    // Puts the URL into any failure report, so a failing case can be identified within the loop.
    SCOPED_TRACE(c.Url);
    const TServerAddress address = ParseServerAddress(c.Url, 61613);
    EXPECT_EQ(c.Host, address.Host);
    EXPECT_EQ(c.Port, address.Port);
  }
}

TEST(ServerAddress, DefaultPortIsTheCallersOwn) {
  EXPECT_EQ(7607, ParseServerAddress("xb", 7607).Port);
  // The default is the second argument even with a scheme and brackets present.
  EXPECT_EQ(7607, ParseServerAddress("tcp://[::1]", 7607).Port);
}

struct TBadCase {
  const char* Url;
  const char* Says;
};

// Each error must hold both its specific phrase and the shared "Invalid server address" prefix. A
// 20-digit port counts as out of range, while "-1" and " 61613" count as not numbers.
TEST(ServerAddress, RefusesBadAddressesWithAClearMessage) {
  const TBadCase cases[] = {
      {"", "host name is empty"},
      {"   ", "host name is empty"},
      {"stomp://", "host name is empty"},
      {":61613", "host name is empty"},
      {"[]:61613", "host name is empty"},
      {"broker:", "port is missing"},
      {"broker:0", "not between 1 and 65535"},
      {"broker:65536", "not between 1 and 65535"},
      {"broker:99999999999999999999", "not between 1 and 65535"},
      {"broker:61613x", "is not a number"},
      {"broker:-1", "is not a number"},
      {"broker: 61613", "is not a number"},
      {"[::1:61613", "without \"]\""},
      {"[::1]61613", "after \"]\""},
      {"[::1]:", "port is missing"},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.Url);
    try {
      ParseServerAddress(c.Url, 61613);
      // Reached only when nothing was thrown; an exception of another type leaves the test and
      // fails it.
      ADD_FAILURE() << "accepted";
    } catch (const EBadServerAddress& e) {
      const std::string message = e.Message();
      EXPECT_NE(std::string::npos, message.find(c.Says)) << message;
      EXPECT_NE(std::string::npos, message.find("Invalid server address")) << message;
    }
  }
}

}  // namespace
}  // namespace velquon::adapters
