#pragma once

// TQXStompCustomClient, TQXStompFrameEvent, EQXStompClientAlreadyDisconnectedError,
// EQXStompClientNotConnectedError, EQXStompInvalidTranscationIdError, EQXStompServerErrorMessage:
// the STOMP client.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "stomp/QXStompConnection.h"
#include "stompframe/QXStompInterfaces.h"
#include "stompframe/QXStompTypes.h"

namespace velquon::stomp {

// Disconnect while not connected.
class EQXStompClientAlreadyDisconnectedError : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// A frame other than CONNECT sent while not connected.
class EQXStompClientNotConnectedError : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// BEGIN, COMMIT or ABORT with a blank transaction id.
class EQXStompInvalidTranscationIdError : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// The broker answered with an ERROR frame; the message is its "message" header.
class EQXStompServerErrorMessage : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

class TQXStompCustomClient;

// Handler of a received frame; `sender` is the client. Each runs on the thread that dispatches
// the frame (see TQXStompCustomClient) right after it was parsed and logged:
// - OnConnected: for CONNECTED, after Connected() and GetSessionId() have been set;
// - OnMessage: for each MESSAGE, followed by StompFrameAvailable;
// - OnReceipt: for each RECEIPT;
// - OnError: for an ERROR frame, followed by EQXStompServerErrorMessage raised to whoever made
//   the transport read.
// An exception from a handler goes the same way as the ERROR one. Unset handlers: the frame is
// only logged (and CONNECTED still connects).
using TQXStompFrameEvent =
    std::function<void(TQXStompCustomClient* sender, const IStompFramePtr& frame)>;

// The STOMP protocol on top of a transport: builds and sends CONNECT, SEND, SUBSCRIBE,
// UNSUBSCRIBE, BEGIN, COMMIT, ABORT, ACK and DISCONNECT, and dispatches received frames.
// Optional string arguments are left out of the frame when empty.
// Not thread-safe, no lock. Operations run on the caller's (main) thread. Received frames
// (handlers, StompFrameAvailable) arrive on the thread the transport reads on: the caller's
// for Connect and synchronous reads; for the receive thread, the main thread when the
// transport's DispatchInThread is false, else the receive thread itself.
// Exceptions of the dispatch (ERROR frames, malformed frames) go to whoever made the
// transport read.
class TQXStompCustomClient : public TQXStompConnection {
 public:
  TQXStompCustomClient();
  // Ends an owned transport first, so that no frame arrives during destruction. Does not
  // disconnect.
  ~TQXStompCustomClient() override;

  void SetOnMessage(TQXStompFrameEvent handler) { m_onMessage = std::move(handler); }
  const TQXStompFrameEvent& GetOnMessage() const { return m_onMessage; }
  void SetOnConnected(TQXStompFrameEvent handler) { m_onConnected = std::move(handler); }
  const TQXStompFrameEvent& GetOnConnected() const { return m_onConnected; }
  void SetOnError(TQXStompFrameEvent handler) { m_onError = std::move(handler); }
  const TQXStompFrameEvent& GetOnError() const { return m_onError; }
  void SetOnReceipt(TQXStompFrameEvent handler) { m_onReceipt = std::move(handler); }
  const TQXStompFrameEvent& GetOnReceipt() const { return m_onReceipt; }

  // True from the CONNECTED frame until DISCONNECT has been sent.
  bool Connected() const { return m_connected; }
  // The CONNECTED frame's session header; empty when not connected.
  const std::string& GetSessionId() const { return m_sessionId; }

  // Opens the transport, which sends CONNECT and reads the answer within 1000 ms. Without
  // an answer Connected() stays false; an ERROR answer raises EQXStompServerErrorMessage.
  // Login or passcode holding a line feed or NUL: EQXStompError before anything is opened.
  void Connect();
  // DISCONNECT, then the transport's Disconnect. EQXStompClientAlreadyDisconnectedError
  // "Already disconnected" when not connected.
  void Disconnect() override;

  // A text body travels without content-length (it ends at its first NUL on the receiving
  // side); a binary one always with it. Extra headers are applied last and may replace or
  // (empty value) remove any header.
  void Send(std::string_view destination, std::string body, const TStompHeaders& extraHeaders,
            bool textBody, std::string_view receipt = {});
  // `destination` may carry "?name=value&..." items, which become headers applied last.
  void Subscribe(std::string_view destination, bool clientAcknowledge, std::string_view id = {},
                 std::string_view selector = {}, bool noLocal = false,
                 std::string_view receipt = {});
  void Unsubscribe(std::string_view id, std::string_view receipt = {});
  // EQXStompInvalidTranscationIdError "Invalid transaction id" for a blank id.
  void BeginTrans(std::string_view transactionId, std::string_view receipt = {});
  void CommitTrans(std::string_view transactionId, std::string_view receipt = {});
  void AbortTrans(std::string_view transactionId, std::string_view receipt = {});
  void Ack(std::string_view messageId, std::string_view transactionId = {});

  // Transport handlers, installed by Connect.
  void StompConnect(void* sender);
  void StompDataAvailable(transport::IStompCommAdapter* sender, const std::string& frameText);

  // Writes the frame; EQXStompClientNotConnectedError unless connected or a CONNECT;
  // EQXStompError (nothing written) when a header name or value would break the frame
  // (TQXStompFrame::CheckHeader): destinations, selectors, credentials, message properties.
  void Transmit(const IStompFrame& frame);
  void StompDisconnect();

 protected:
  explicit TQXStompCustomClient(std::string_view className);
  // Called for every MESSAGE frame after OnMessage, on the same thread. The default does
  // nothing; the JMS client turns the frame into a message for its sessions.
  virtual void StompFrameAvailable(const IStompFramePtr& frame);

 private:
  // Trace with the prefix "TQXStompCustomClient: " whatever the actual class.
  void ClientLog(std::string_view text);
  // The command and " name=value," per header without the final ","; passcode values hidden.
  void LogFrame(const IStompFrame& frame);
  void Transaction(std::string_view logText, std::string_view command,
                   std::string_view transactionId, std::string_view receipt);

  TQXStompFrameEvent m_onMessage;
  TQXStompFrameEvent m_onConnected;
  TQXStompFrameEvent m_onError;
  TQXStompFrameEvent m_onReceipt;
  std::atomic<bool> m_connected = false;
  std::string m_sessionId;
};

}  // namespace velquon::stomp
