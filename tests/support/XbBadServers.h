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
  // The error a waiting request ends with: the time-out for silence, at once a lost
  // connection for the others.
  const char* error;
};
void PrintTo(const TBadServerCase& c, std::ostream* os);

// Stalls, closes the socket, sends a message whose content length is not a number. Each ends
// a waiting request with its `error`.
std::vector<TBadServerCase> BadXmlBlasterServers();

}  // namespace velquon::testsupport
