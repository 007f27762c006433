#include "support/XbBadServers.h"

#include "support/XbWire.h"

namespace velquon::testsupport {

void PrintTo(const TBadServerCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<TBadServerCase> BadXmlBlasterServers() {
  return {
      {"Stalls", fakes::FakeReply::Silence(), false},
      {"ClosesTheSocket", fakes::FakeReply::Close(), true},
      // The content length field of its unit is not a number.
      {"SendsAMalformedMessage", fakes::FakeReply::Raw(Wire("0000000030||R||11|get|||q|k|x|")),
       true},
  };
}

}  // namespace velquon::testsupport
