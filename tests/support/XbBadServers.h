#pragma once

// TBadServerCase and BadXmlBlasterServers: the xmlBlaster servers that misbehave, shared
// by the protocol handler, adapter and window suites. Stateless; thread-safe.

#include <ostream>
#include <string>
#include <vector>

#include "FakeXmlBlasterServer.h"

namespace velquon::testsupport {

// One way for the server to answer a request wrongly.
struct TBadServerCase {
  const char* name;
  fakes::FakeReply reply;
  // True when the client's receive thread ends on it (the socket is gone or the stream is
  // unreadable); false when the server just stays silent.
  bool endsTheReceiveThread;
};
void PrintTo(const TBadServerCase& c, std::ostream* os);

// Stalls, closes the socket, sends a message whose content length is not a number. Each leaves
// a waiting request to end with the time-out error.
std::vector<TBadServerCase> BadXmlBlasterServers();

}  // namespace velquon::testsupport
