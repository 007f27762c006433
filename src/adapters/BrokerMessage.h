// TBrokerMessage, TBrowseResult, TSendOptions, TWatchOptions, TMessageOperationProgress: the
// broker-neutral message record the message operations of every adapter exchange, and the
// options of those operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquon::adapters {

// Ordered name/value pairs, in the order the broker gave them.
using TNameValueList = std::vector<std::pair<std::string, std::string>>;

// One message as a broker gave it or as it is to be sent. Headers are the broker's own
// (ActiveMQ: "persistent", "priority", "correlation-id", "reply-to", "type", ...), properties
// the application's. The body is bytes, not necessarily text. Plain value type; not
// synchronised.
struct TBrokerMessage {
  std::string Id;              // the broker's message id; empty when unknown or not yet sent
  std::string Destination;     // where the broker said it came from; empty when unknown
  std::int64_t Timestamp = 0;  // milliseconds since 1970-01-01 UTC; 0 when unknown
  TNameValueList Headers;
  TNameValueList Properties;
  std::string Body;

  // The value of the first header (or property) of that name; empty when absent.
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : Headers)
      if (n == name) return v;
    return {};
  }
  std::string Property(std::string_view name) const {
    for (const auto& [n, v] : Properties)
      if (n == name) return v;
    return {};
  }
  friend bool operator==(const TBrokerMessage&, const TBrokerMessage&) = default;
};

using TBrokerMessageList = std::vector<TBrokerMessage>;

// "name=value" split at its first '='; nothing when there is no '=' or the name is empty.
// The value may hold further '=' and be empty.
inline std::optional<std::pair<std::string, std::string>> ParseNameValue(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  return std::pair{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

// Called with the number of messages done so far; returning false asks the operation to stop
// (what was done stays done and is counted). Runs on the caller's thread.
using TMessageOperationProgress = std::function<bool(std::size_t done)>;

// Called once per message a watch receives; returning false ends the watch. Runs on the
// caller's thread.
using TMessageCallback = std::function<bool(const TBrokerMessage& message)>;

struct TBrowseResult {
  TBrokerMessageList Messages;
  bool MoreRemain = false;  // the cap was reached with messages left unread
  bool Cancelled = false;   // the progress callback asked to stop
};

struct TSendOptions {
  bool Topic = false;  // the destination names a topic, else a queue
  // Every message of the list is sent this many times, in list order.
  std::size_t Count = 1;
  // Time to live; zero: the message does not expire.
  std::chrono::milliseconds TimeToLive{0};
  // Copies of a single message may be spread over this many connections, each sending its
  // share in order; the order between connections is not kept. Kinds that cannot use one
  // connection per share send over one.
  std::size_t Connections = 1;
};

struct TWatchOptions {
  // Zero: no limit.
  std::chrono::milliseconds Timeout{0};
  // Set from another thread (a signal handler's flag) to end the watch within a fraction of
  // a second; may be null.
  const std::atomic<bool>* Stop = nullptr;
};

enum class TWatchEnd {
  Stopped,   // the stop flag was set
  Finished,  // the callback asked to end
  TimedOut,  // the time-out passed
};

}  // namespace velquon::adapters
