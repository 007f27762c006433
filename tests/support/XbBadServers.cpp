/*
 * Lists the misbehaving xmlBlaster server replies as test cases. Each case carries its name for
 * printing, the fake reply, whether the client's receive thread ends, and the exact error text a
 * waiting request must end with.
 */
#include "support/XbBadServers.h"

#include "support/XbWire.h"

namespace velquon::testsupport {

void PrintTo(const TBadServerCase& c, std::ostream* os) {
  *os << c.name;
}

// The malformed case is written with '|' for NUL bytes, and Wire turns those into real NULs before
// the fake server sends them.
std::vector<TBadServerCase> BadXmlBlasterServers() {
  return {
      {"Stalls", fakes::FakeReply::Silence(), false,
       "Error: (1) The get request timed out after 5000 msec"},
      {"ClosesTheSocket", fakes::FakeReply::Close(), true,
       "Error: (1) The connection to the xmlBlaster server was lost: the server closed the "
       "connection"},
      // The content length field of its unit is not a number.
      {"SendsAMalformedMessage", fakes::FakeReply::Raw(Wire("0000000030||R||11|get|||q|k|x|")),
       true,
       "Error: (1) The connection to the xmlBlaster server was lost: 'x' is not a valid integer "
       "value"},
  };
}

}  // namespace velquon::testsupport
