/*
 * Builds STOMP frames on top of the connection's transport and sends them through Transmit.
 * Transmit logs the frame, checks the connection state and the header text, then writes Output()
 * to the transport. Connect installs the transport callbacks, so the transport's own connect sends
 * CONNECT through StompConnect. Received text then reaches StompDataAvailable, which parses it and
 * dispatches by command. m_connected is set only by a CONNECTED frame and cleared by
 * StompDisconnect, so every frame except CONNECT needs the handshake first.
 */
#include "stomp/QXStompCustomClient.h"

#include <initializer_list>
#include <utility>

#include "platform/Blank.h"
#include "platform/Exception.h"
#include "stompframe/QXStompFrame.h"

namespace velquon::stomp {

namespace {

constexpr std::string_view kClientClass = "TQXStompCustomClient";

// Matches "passcode" in any ASCII case: adding 32 turns 'A'..'Z' into 'a'..'z', so "PassCode"
// matches too and LogFrame hides its value.
bool IsPasscode(std::string_view name) {
  constexpr std::string_view kPasscode = "passcode";
  if (name.size() != kPasscode.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != kPasscode[i]) return false;
  }
  return true;
}

using HeaderList = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A frame without body; headers are set in order, so empty values are left out.
TQXStompFrame BodilessFrame(std::string_view command, HeaderList headers) {
  TQXStompFrame frame;
  frame.SetCommand(std::string(command));
  for (const auto& [name, value] : headers) frame.SetHeader(name, value);
  return frame;
}

}  // namespace

TQXStompCustomClient::TQXStompCustomClient() : TQXStompCustomClient(kClientClass) {}

TQXStompCustomClient::TQXStompCustomClient(std::string_view className)
    : TQXStompConnection(className) {}

// Runs before the base destructor, so an owned transport's receive thread stops while this
// object's overrides and handlers are still intact.
TQXStompCustomClient::~TQXStompCustomClient() {
  DestroyCommAdapter();
}

void TQXStompCustomClient::ClientLog(std::string_view text) {
  log::LogClass(*Logger(), kClientClass, text);
}

void TQXStompCustomClient::LogFrame(const IStompFrame& frame) {
  // Skips building the line when tracing is off, since the text only goes to the trace.
  if (!Logger()->Enabled(log::TLogLevel::Trace)) return;
  std::string line = frame.GetCommand();
  for (const auto& header : frame.GetHeaders()) {
    line.append(1, ' ').append(header.Name).append(1, '=');
    // The name stays but the value is left out: a CONNECT with login u logs as "CONNECT login=u,
    // passcode=" once the final comma is dropped.
    if (!IsPasscode(header.Name)) line.append(header.Value);
    line.append(1, ',');
  }
  if (!line.empty() && line.back() == ',') line.pop_back();
  ClientLog(line);
}

void TQXStompCustomClient::Transmit(const IStompFrame& frame) {
  ClientLog("Transmit");
  LogFrame(frame);
  // CONNECT is exempt because its CONNECTED answer is what sets m_connected.
  if (frame.GetCommand() != "CONNECT" && !m_connected) {
    throw EQXStompClientNotConnectedError("Not connected! Command: " + frame.GetCommand());
  }
  // Runs after logging but before Send, so a header holding a line feed or NUL is traced but never
  // written.
  TQXStompFrame::CheckHeaders(frame);
  Transport().Send(frame.Output());
}

void TQXStompCustomClient::StompConnect(void* /*sender*/) {
  ClientLog("StompConnect");
  Transmit(BodilessFrame("CONNECT", {{"login", GetLogin()}, {"passcode", GetPasscode()}}));
}

void TQXStompCustomClient::Send(std::string_view destination, std::string body,
                                const TStompHeaders& extraHeaders, bool textBody,
                                std::string_view receipt) {
  ClientLog("Send");
  TQXStompFrame frame;
  frame.SetCommand("SEND");
  frame.SetHeader("destination", destination);
  frame.SetHeader("receipt", receipt);
  // Measured before the body is moved into the frame, since the move leaves `body` empty.
  if (!textBody) frame.SetHeader("content-length", std::to_string(body.size()));
  frame.SetBody(std::move(body));
  for (const auto& header : extraHeaders) frame.SetHeader(header.Name, header.Value);
  Transmit(frame);
}

void TQXStompCustomClient::Subscribe(std::string_view destination, bool clientAcknowledge,
                                     std::string_view id, std::string_view selector, bool noLocal,
                                     std::string_view receipt) {
  ClientLog("Subscribe");
  // With no '?', question is npos and substr(0, npos) keeps the whole destination.
  const auto question = destination.find('?');
  TQXStompFrame frame;
  frame.SetCommand("SUBSCRIBE");
  frame.SetHeader("destination", destination.substr(0, question));
  frame.SetHeader("ack", clientAcknowledge ? "client" : "auto");
  frame.SetHeader("id", id);
  frame.SetHeader("selector", selector);
  frame.SetHeader("receipt", receipt);
  if (noLocal) frame.SetHeader("activemq.noLocal", "true");
  if (question != std::string_view::npos) {
    auto query = destination.substr(question + 1);
    // Splits the query on '&' and skips items without '='. For example, "/queue/a?x=1&y&z=" gives
    // destination /queue/a and header x:1, ignores y, and removes any z header because its value
    // is empty.
    for (;;) {
      const auto amp = query.find('&');
      const auto item = query.substr(0, amp);
      if (const auto equals = item.find('='); equals != std::string_view::npos) {
        frame.SetHeader(item.substr(0, equals), item.substr(equals + 1));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  Transmit(frame);
}

void TQXStompCustomClient::Unsubscribe(std::string_view id, std::string_view receipt) {
  ClientLog("UnsubscribeID");
  Transmit(BodilessFrame("UNSUBSCRIBE", {{"id", id}, {"receipt", receipt}}));
}

void TQXStompCustomClient::Transaction(std::string_view logText, std::string_view command,
                                       std::string_view transactionId, std::string_view receipt) {
  ClientLog(logText);
  // Checked before anything is built, so no frame is sent for a blank id.
  if (platform::IsBlankText(transactionId))
    throw EQXStompInvalidTranscationIdError("Invalid transaction id");
  Transmit(BodilessFrame(command, {{"transaction", transactionId}, {"receipt", receipt}}));
}

void TQXStompCustomClient::BeginTrans(std::string_view transactionId, std::string_view receipt) {
  Transaction("BeginTrans", "BEGIN", transactionId, receipt);
}

void TQXStompCustomClient::CommitTrans(std::string_view transactionId, std::string_view receipt) {
  Transaction("CommitTrans", "COMMIT", transactionId, receipt);
}

void TQXStompCustomClient::AbortTrans(std::string_view transactionId, std::string_view receipt) {
  Transaction("AbortTrans", "ABORT", transactionId, receipt);
}

void TQXStompCustomClient::Ack(std::string_view messageId, std::string_view transactionId) {
  ClientLog("Ack");
  Transmit(BodilessFrame("ACK", {{"message-id", messageId}, {"transaction", transactionId}}));
}

void TQXStompCustomClient::StompDisconnect() {
  ClientLog("StompDisconnect session=" + m_sessionId);
  Transmit(BodilessFrame("DISCONNECT", {}));
  // Cleared only after Transmit, which would refuse DISCONNECT once m_connected is false. If
  // sending throws, the client stays connected.
  m_connected = false;
  m_sessionId.clear();
}

void TQXStompCustomClient::Connect() {
  ClientLog("Connect");
  // Checked before the TCP connection opens: CONNECT is sent from inside the transport's
  // Connect, which would otherwise leave the connection open behind the error.
  TQXStompFrame::CheckHeader("login", GetLogin());
  TQXStompFrame::CheckHeader("passcode", GetPasscode());
  auto& transport = Transport();
  // The lambdas capture this, so the transport may call them only while the client lives; for an
  // owned transport, the destructor's DestroyCommAdapter ensures this.
  transport.SetOnConnected([this](void* sender) { StompConnect(sender); });
  transport.SetOnFrame([this](transport::IStompCommAdapter* sender, const std::string& text) {
    StompDataAvailable(sender, text);
  });
  transport.Connect();
  ClientLog("Connected");
}

void TQXStompCustomClient::Disconnect() {
  ClientLog("Disconnect");
  // Raised before anything is sent, so a repeated Disconnect leaves the transport untouched.
  if (!m_connected) throw EQXStompClientAlreadyDisconnectedError("Already disconnected");
  StompDisconnect();
  Transport().Disconnect();
}

void TQXStompCustomClient::StompDataAvailable(transport::IStompCommAdapter* /*sender*/,
                                              const std::string& frameText) {
  ClientLog("StompDataAvailable");
  // Parse errors leave here before any handler runs and reach whoever made the transport read.
  const auto frame = TQXStompFrame::Parse(frameText);
  LogFrame(*frame);
  const auto& command = frame->GetCommand();
  if (command == "MESSAGE") {
    if (m_onMessage) m_onMessage(this, frame);
    StompFrameAvailable(frame);
  } else if (command == "RECEIPT") {
    if (m_onReceipt) m_onReceipt(this, frame);
  } else if (command == "CONNECTED") {
    m_connected = true;
    m_sessionId = frame->GetHeader("session");
    if (m_onConnected) m_onConnected(this, frame);
  } else if (command == "ERROR") {
    if (m_onError) m_onError(this, frame);
    // Thrown after OnError, so the handler sees the frame even though the read then fails.
    throw EQXStompServerErrorMessage(frame->GetHeader("message"));
  } else {
    // Unknown commands are logged at Error level and dropped, without raising.
    Logger()->Log8(platform::Format("Unknown command %s in stomp frame", {command}),
                   log::TLogLevel::Error);
  }
}

void TQXStompCustomClient::StompFrameAvailable(const IStompFramePtr& /*frame*/) {}

}  // namespace velquon::stomp
