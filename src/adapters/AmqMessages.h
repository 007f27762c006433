// TAmqEndpoint, TAmqMessageClient, EUnsendableHeader: ActiveMQ's messages over STOMP — browse
// a queue without taking its messages, send message records, watch a topic.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapters/BrokerMessage.h"
#include "platform/Exception.h"
#include "stompframe/QXStompInterfaces.h"
#include "stompframe/QXStompTypes.h"

namespace velquon::stomp {
class TQXStompCustomClient;
}

namespace velquon::adapters {

// A header or property STOMP 1.0 cannot carry unchanged (it has no escapes): a name that is
// empty or holds ':' or a line break or NUL, a value holding a line break or NUL, or a
// property named like a header the STOMP layer writes itself.
class EUnsendableHeader : public platform::Exception {
 public:
  using Exception::Exception;
};

// Where a broker's STOMP port is and who logs in.
struct TAmqEndpoint {
  std::string Host;
  int Port = 61613;
  std::string Username;
  std::string Password;
};

// The message record of one MESSAGE frame: "message-id", "destination" and "timestamp" fill
// the record's fields, the headers the broker and the JMS mapping write go to Headers, every
// other header is an application property.
// `escaped`: the frame came over STOMP 1.1, whose header texts escape "\\", ":", LF and CR
// as "\\\\", "\\c", "\\n" and "\\r".
TBrokerMessage MessageFromFrame(const stomp::IStompFrame& frame, bool escaped = false);

// The extra SEND headers of a record: its sendable headers (what the broker assigns on
// arrival is dropped), its properties, and "expires" from the time to live. Raises
// EUnsendableHeader for what STOMP 1.0 would corrupt.
stomp::TStompHeaders SendHeaders(const TBrokerMessage& message, const TSendOptions& options);

// A body goes as text (no content-length, an ActiveMQ text message) when it is UTF-8 without
// NUL, else as bytes with its length.
bool IsTextBody(std::string_view body);

// One STOMP connection for one message operation: Open, then any number of operations, and
// Close (or destruction). Frames are read on the caller's thread only, so no receive thread
// runs and callbacks (progress, messages) come on the caller's thread.
// Not thread-safe; the stop flag of a watch is the only thing another thread may touch.
class TAmqMessageClient {
 public:
  // Longest wait for the broker's next frame within an operation.
  static constexpr int kFrameTimeoutMs = 10000;

  explicit TAmqMessageClient(TAmqEndpoint endpoint);
  ~TAmqMessageClient();
  TAmqMessageClient(const TAmqMessageClient&) = delete;
  TAmqMessageClient& operator=(const TAmqMessageClient&) = delete;

  // Connects and logs in; EBrokerConnectError when the broker cannot be reached, refuses the
  // login or does not answer. `stomp11` asks for STOMP 1.1, which ActiveMQ requires for a
  // queue browser; sends stay on 1.0, where header texts travel unescaped.
  void Open(bool stomp11 = false);
  // Sends DISCONNECT, waits up to 200 ms for the broker to confirm it, and closes; never
  // raises.
  void Close();

  // SUBSCRIBE with browser:true: ActiveMQ sends the queue's messages without consuming them
  // and ends with a MESSAGE whose "browser" header is "end". At most `max` messages; one more
  // is read to tell whether more remain. EBrokerTimedOut when the broker stops sending.
  TBrowseResult Browse(const std::string& queue, std::size_t max,
                       const TMessageOperationProgress& progress);
  // Every message checked before the first is sent; the last one sent asks for a receipt,
  // which is awaited, so a returned count was taken by the broker.
  std::size_t Send(const std::string& destination, const TBrokerMessageList& messages,
                   const TSendOptions& options, const TMessageOperationProgress& progress);
  TWatchEnd Watch(const std::string& topic, const TMessageCallback& onMessage,
                  const TWatchOptions& options);

 private:
  void ReadFrame(int timeoutMs);
  void WaitForReceipt(const std::string& receipt);

  TAmqEndpoint m_endpoint;
  std::unique_ptr<stomp::TQXStompCustomClient> m_client;
  // The frames the last read delivered, in order; consumed by the operations.
  std::vector<stomp::IStompFramePtr> m_messages;
  std::vector<std::string> m_receipts;
  int m_nextId = 0;
  bool m_stomp11 = false;
};

// Most connections SendOverConnections opens.
inline constexpr std::size_t kMaxSendConnections = 64;

// Sends the copies of a single message over options.Connections connections (at most
// kMaxSendConnections) at once, each on its own thread with its own share, so a broker that
// handles each connection on one thread can use more than one core. Progress (the sum of the shares) and a stop come on the
// caller's thread; the first error of any connection is raised once all have ended.
std::size_t SendOverConnections(const TAmqEndpoint& endpoint, const std::string& destination,
                                const TBrokerMessage& message, const TSendOptions& options,
                                const TMessageOperationProgress& progress);

// The STOMP destination of a queue or topic name; a name already starting with "/queue/" or
// "/topic/" is taken as it is.
std::string StompDestination(const std::string& name, bool topic);

}  // namespace velquon::adapters
