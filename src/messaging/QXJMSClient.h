#pragma once

// TQXJMSClient: the STOMP client that turns frames into messages and back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "messaging/QXJMSInterfaces.h"
#include "stomp/QXStompCustomClient.h"
#include "stompframe/QXStompInterfaces.h"

namespace velquon::messaging {

class TQXJMSConnection;

// The STOMP client extended by the translation between messages and STOMP frames.
// No lock: StompFrameAvailable runs on whatever thread read the frame (the caller of
// ReceiveMessage, the transport's receive thread, or the main thread it hands frames to);
// the messaging layer never lets a synchronous read and the receive thread run at once.
class TQXJMSClient : public stomp::TQXStompCustomClient {
 public:
  // Runs on the thread that read the frame.
  using TOnJMSMessage = std::function<void(TQXJMSClient& sender, const TMessageRef& message)>;

  // Attaches a new instance of the registry's default transport (port 61613, host
  // "localhost"); EQXNoCommAdapterInstalled when no transport class is registered.
  TQXJMSClient();
  // Ends the transport (and its receive thread) before this object's parts go.
  ~TQXJMSClient() override;

  using stomp::TQXStompCustomClient::Send;
  void SendMessage(const TMessageRef& message, const std::string& destinationName);
  void Send(const TMessageRef& message, const std::string& destinationName,
            const std::string& receipt, bool isText);
  // Reads one frame on the calling thread (0: wait up to 50 ms for data, then read with a
  // 1000 ms time-out; otherwise the read time-out in ms). Errors are logged and swallowed;
  // the result is empty unless a MESSAGE frame was read.
  TMessageRef ReceiveMessage(std::int32_t timeout);

  void SetOnJMSMessage(TOnJMSMessage handler) { m_onJMSMessage = std::move(handler); }
  const TOnJMSMessage& GetOnJMSMessage() const { return m_onJMSMessage; }
  // Messages built by this client refer to this connection (weakly).
  void SetConnection(std::weak_ptr<TQXJMSConnection> connection) {
    m_connection = std::move(connection);
  }

  void StompFrameAvailable(const stomp::IStompFramePtr& frame) override;

 private:
  TMessageRef m_lastMessage;
  TOnJMSMessage m_onJMSMessage;
  std::weak_ptr<TQXJMSConnection> m_connection;
};

// "/topic/" or "/queue/" and the name; "GetDestinationName" for any other kind or none.
std::string GetDestinationName(const TDestinationRef& destination);
// EQXReservedProperty "<name> is a reserved property name" for a reserved header name or a
// name beginning with "activemq." (letter case matters in both tests).
void CheckReservedProperty(std::string_view name);
void MapMessageToFrame(const IMessage& message, stomp::IStompFrame& frame);
void MapFrameToMessage(IMessage& message, const stomp::IStompFrame& frame);
// Local date-time <-> milliseconds since 1970-01-01 00:00 UTC (whole seconds).
std::int64_t DateTimeToEpochMillis(TDateTime value);
TDateTime EpochMillisToDateTime(std::int64_t milliseconds);

}  // namespace velquon::messaging
