/*
 * Runs a blocking STOMP 1.0 conversation with a broker over one TcpClient that the session owns.
 * Open connects, sends CONNECT through Write, waits for CONNECTED through Read, and keeps the
 * server and session headers. Send, Subscribe and Unsubscribe all build their frames through
 * Write. Read assembles one frame from the socket and turns ERROR frames into EAmqBrokerError;
 * transport failures go through Lost, which drops the TcpClient so that IsOpen reports false
 * afterwards. ParseActiveMqVersion pulls the first major.minor pair out of a text such as the
 * server header.
 */
#include "messaging/QXAmqManagementSession.h"

#include <cctype>
#include <chrono>

#include "platform/DateTime.h"
#include "stompframe/QXStompFrame.h"

namespace velquon::messaging {

namespace {

// Headers are written without STOMP escaping. A line break would end the header early and a NUL
// would end the frame, so such text is refused rather than read by the broker as extra headers or
// a second frame.
void CheckHeaderText(const std::string& text) {
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') {
      throw EAmqManagementError("A STOMP header may not hold a line break or NUL: \"" + text +
                                "\"");
    }
  }
}

// Returns a copy that starts at the first character that is neither LF nor CR; a text made only of
// line breaks gives an empty string. Read uses this to skip line breaks lying between one frame's
// NUL and the next command.
std::string TrimLeadingLineBreaks(std::string text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) ++start;
  return text.substr(start);
}

}  // namespace

TQXAmqManagementSession::TQXAmqManagementSession() = default;

TQXAmqManagementSession::~TQXAmqManagementSession() {
  Close();
}

bool TQXAmqManagementSession::IsOpen() const {
  // Lost resets m_tcp as well, so this reports false after a broken connection and not only after
  // Close.
  return m_tcp && m_tcp->Connected();
}

void TQXAmqManagementSession::Open(const std::string& host, std::uint16_t port,
                                   const std::string& login, const std::string& passcode) {
  // Closing first lets Open be called on a session that is already open: the old connection gets
  // its DISCONNECT before the new one starts. The header checks run before any socket exists, so a
  // bad login throws without connecting.
  Close();
  CheckHeaderText(login);
  CheckHeaderText(passcode);
  m_tcp = std::make_unique<platform::TcpClient>();
  m_tcp->SetHost(host);
  m_tcp->SetPort(port);
  m_tcp->SetConnectTimeout(kConnectTimeoutMs);
  m_tcp->Connect();
  stomp::TStompHeaders headers{{"accept-version", "1.0"}, {"host", host}};
  // An empty login or passcode is left out of CONNECT rather than sent as an empty header.
  if (!login.empty()) headers.push_back({"login", login});
  if (!passcode.empty()) headers.push_back({"passcode", passcode});
  Write("CONNECT", headers, {});
  stomp::IStompFramePtr answer;
  try {
    // For an EAmqBrokerError the socket is still held, so Close below sends DISCONNECT. After
    // Lost, m_tcp is already gone and Close returns at once.
    answer = Read(kConnectedTimeoutMs);
  } catch (const EAmqManagementError&) {
    Close();
    throw;
  }
  // A null answer means the time-out passed; any command other than CONNECTED is treated the same
  // way.
  if (!answer || answer->GetCommand() != "CONNECTED") {
    Close();
    throw EAmqManagementError("The broker did not answer the STOMP CONNECT within " +
                              std::to_string(kConnectedTimeoutMs) + " ms.");
  }
  m_server = answer->GetHeader("server");
  m_sessionId = answer->GetHeader("session");
}

void TQXAmqManagementSession::Close() noexcept {
  if (!m_tcp) return;
  try {
    // This bare DISCONNECT is written directly instead of through Write, so a failed write cannot
    // reach Lost and throw. It asks for no receipt, so nothing is waited for.
    if (m_tcp->Connected()) m_tcp->Write("DISCONNECT\n\n" + std::string(1, '\0'));
  } catch (const std::exception&) {
  }
  m_tcp->Disconnect();
  m_tcp.reset();
}

void TQXAmqManagementSession::Lost(const std::string& why) {
  // Lost sends no DISCONNECT, since the stream can no longer be relied on.
  if (m_tcp) m_tcp->Disconnect();
  m_tcp.reset();
  throw EAmqManagementError(why);
}

void TQXAmqManagementSession::Write(const std::string& command, const stomp::TStompHeaders& headers,
                                    const std::string& body) {
  if (!m_tcp) throw EAmqManagementError("The connection to the broker is closed.");
  // The frame is laid out as the command line, one name:value line per header, a blank line, the
  // body and a NUL. For example, Unsubscribe("s1") writes "UNSUBSCRIBE\nid:s1\n\n\0".
  std::string text = command + "\n";
  for (const auto& header : headers) {
    // Every header is checked while the text is built, so a bad one throws before anything reaches
    // the socket and the stream stays in step.
    CheckHeaderText(header.Name);
    CheckHeaderText(header.Value);
    text.append(header.Name).append(1, ':').append(header.Value).append(1, '\n');
  }
  text.append(1, '\n').append(body).append(1, '\0');
  try {
    m_tcp->Write(text);
  } catch (const platform::Exception& e) {
    Lost("The connection to the broker was lost: " + e.Message());
  }
}

void TQXAmqManagementSession::Send(const std::string& destination, const std::string& body,
                                   const stomp::TStompHeaders& headers) {
  // Without content-length the NUL marks the frame's end, so a NUL in the body would cut the
  // message short at the broker.
  if (body.find('\0') != std::string::npos)
    throw EAmqManagementError("A text message may not hold a NUL character.");
  stomp::TStompHeaders all{{"destination", destination}};
  all.insert(all.end(), headers.begin(), headers.end());
  Write("SEND", all, body);
}

void TQXAmqManagementSession::Subscribe(const std::string& destination, const std::string& id,
                                        const stomp::TStompHeaders& headers) {
  // With ack auto the broker treats each delivery as acknowledged, so this session never sends ACK
  // frames.
  stomp::TStompHeaders all{{"destination", destination}, {"id", id}, {"ack", "auto"}};
  all.insert(all.end(), headers.begin(), headers.end());
  Write("SUBSCRIBE", all, {});
}

void TQXAmqManagementSession::Unsubscribe(const std::string& id) {
  Write("UNSUBSCRIBE", {{"id", id}}, {});
}

stomp::IStompFramePtr TQXAmqManagementSession::Read(int timeoutMs) {
  // A peer that has closed may still have left frames to read: the read tells the close.
  if (!m_tcp) throw EAmqManagementError("The connection to the broker is closed.");
  // left() never returns less than 1, so ReadLn always gets a positive time-out. For example, with
  // timeoutMs 1000 and 1200 ms already spent, it returns 1.
  const std::uint64_t deadline = platform::TickCountMs() + static_cast<std::uint64_t>(timeoutMs);
  auto left = [deadline] {
    const std::uint64_t now = platform::TickCountMs();
    return now >= deadline ? 1 : static_cast<int>(deadline - now);
  };
  try {
    std::string block;
    for (;;) {
      // Reads up to the blank line that ends the headers, limited to kMaxHeaderBytes. The loop
      // goes round again while the block holds only line breaks.
      block = m_tcp->ReadLn("\n\n", left(), kMaxHeaderBytes);
      if (m_tcp->ReadLnTimedOut()) return nullptr;  // a partial frame stays buffered
      block = TrimLeadingLineBreaks(std::move(block));
      if (!block.empty()) break;
    }
    // Restores the header terminator so that GetContentLength and Parse see a complete header
    // section.
    std::string text = block + "\n\n";
    const int length = stomp::TQXStompFrame::GetContentLength(text);
    // A content-length that is missing or zero falls through to the NUL-terminated read below.
    if (length > 0) {
      if (static_cast<std::size_t>(length) > kMaxFrameBytes) {
        Lost("A message from the broker announces " + std::to_string(length) +
             " bytes, more than the limit of " + std::to_string(kMaxFrameBytes) + " bytes.");
      }
      // The body is on its way: give it the whole answer time-out again rather than what is
      // left, so that a large reply arriving steadily is read whole.
      m_tcp->SetReadTimeout(timeoutMs > 0 ? timeoutMs : 1);
      // One byte more than announced takes the frame's closing NUL as well; a content-length of 5
      // reads 6 bytes.
      text += m_tcp->ReadBytes(static_cast<std::size_t>(length) + 1);
      text.pop_back();  // the NUL
    } else {
      for (;;) {
        // This loop runs at most once: it either breaks with the body or leaves through Lost.
        std::string body = m_tcp->ReadLn(std::string_view("\0", 1), timeoutMs, kMaxFrameBytes);
        if (!m_tcp->ReadLnTimedOut()) {
          text += body;
          break;
        }
        // A body without length that stalls for a whole time-out: give up on the session.
        Lost("The broker stopped in the middle of a message.");
      }
    }
    auto frame = stomp::TQXStompFrame::Parse(text);
    // An ERROR frame is raised but the session stays open. The EAmqManagementError handler below
    // rethrows it without calling Lost.
    if (frame->GetCommand() == "ERROR") {
      std::string message = frame->GetHeader("message");
      if (message.empty()) message = frame->GetBody();
      throw EAmqBrokerError(message);
    }
    return frame;
  } catch (const platform::EReadLnMaxLineLengthExceeded&) {
    Lost("A message from the broker passed the limit of " + std::to_string(kMaxFrameBytes) +
         " bytes.");
  } catch (const platform::EConnClosedGracefully&) {
    Lost("The broker closed the connection.");
  } catch (const platform::EReadTimeout&) {
    Lost("The broker stopped in the middle of a message.");
  } catch (const EAmqManagementError&) {
    // Errors raised inside the try, by Lost or for an ERROR frame, leave here as they are and are
    // not wrapped again.
    throw;
  } catch (const stomp::EQXStompError& e) {
    Lost("The broker sent a malformed frame: " + e.Message());
  } catch (const platform::ESocketError& e) {
    Lost("The connection to the broker was lost: " + e.Message());
  }
}

// Looks for the first digit run that starts after a non-digit and is followed by '.' and a digit.
// For "ActiveMQ/5.17.2", the run at '5' gives major 5, then '.', then minor 17, so the result is
// {5, 17}.
std::pair<int, int> ParseActiveMqVersion(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    // Skips positions inside a run, so a failed candidate is not tried again from its middle
    // digits.
    if (i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))) continue;
    std::size_t j = i;
    int major = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && major < 1000)
      major = major * 10 + (text[j++] - '0');
    if (j >= text.size() || text[j] != '.') continue;
    ++j;
    if (j >= text.size() || !std::isdigit(static_cast<unsigned char>(text[j]))) continue;
    int minor = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && minor < 1000)
      minor = minor * 10 + (text[j++] - '0');
    return {major, minor};
  }
  return {0, 0};
}

}  // namespace velquon::messaging
