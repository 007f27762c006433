#pragma once

// TStompHeaderItem, TStompHeaders, EQXStompError, EQXStompClientConnectError,
// EQXNoCommAdapterInstalled, EQXFeatureNotImplemented, EQXReservedProperty: frame headers and the
// STOMP exception family.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

namespace velquon::stomp {

// One header of a STOMP frame. Plain value type; not synchronised.
struct TStompHeaderItem {
  std::string Name;
  std::string Value;

  friend bool operator==(const TStompHeaderItem&, const TStompHeaderItem&) = default;
};

// A set of headers passed into and out of a frame, in wire order.
using TStompHeaders = std::vector<TStompHeaderItem>;

// Header names the STOMP layer and the JMS mapping write themselves; message properties
// may not use them.
inline constexpr std::array<std::string_view, 19> kStompReservedHeaders = {"login",
                                                                           "passcode",
                                                                           "transaction",
                                                                           "session",
                                                                           "message",
                                                                           "destination",
                                                                           "id",
                                                                           "ack",
                                                                           "selector",
                                                                           "type",
                                                                           "content-length",
                                                                           "correlation-id",
                                                                           "expires",
                                                                           "persistent",
                                                                           "priority",
                                                                           "reply-to",
                                                                           "message-id",
                                                                           "timestamp",
                                                                           "transformation"};

// Root of the STOMP stack's exceptions (transport, codec, client, JMS client).
class EQXStompError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// The transport could not set up its receive thread.
class EQXStompClientConnectError : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// No transport class is registered when a JMS client is built.
class EQXNoCommAdapterInstalled : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// A transport operation the concrete transport does not provide.
class EQXFeatureNotImplemented : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// A message property named like a reserved header.
class EQXReservedProperty : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

}  // namespace velquon::stomp
