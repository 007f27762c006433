#include "xmlblaster/QXxbCommAdapterIndy.h"

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "xmlblaster/xbSocket.h"

namespace velquon::xb {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

TQXReadThread::TQXReadThread(TQXCommAdapterIndy& transport)
    : WorkerThread(true), m_transport(transport) {
  SetStopMode(StopMode::Terminate);
}

TQXReadThread::~TQXReadThread() {
  TerminateAndWaitFor();
}

void TQXReadThread::Run() {
  TxbTCPClient& client = m_transport.m_client;
  client.CheckForDataOnSource(TQXCommAdapterIndy::kPollMs);
  if (!client.InputBufferIsEmpty()) {
    std::int64_t length = 0;
    if (!TryStrToInt64(TrimBlanks(client.ReadBytes(kLengthFieldSize)), length)) length = 0;
    const std::int64_t bodySize = length - static_cast<std::int64_t>(kLengthFieldSize);
    m_body = bodySize > 0 ? client.ReadBytes(static_cast<std::size_t>(bodySize)) : std::string();
    if (m_body.empty()) return;

    const TMessageEvent& handler = m_transport.m_onMessage;
    if (handler) {
      if (m_transport.GetDispatchInThread()) {
        handler(m_transport, m_body);
      } else {
        platform::InvokeOnMainThreadAndWait([&] { handler(m_transport, m_body); });
      }
    }
  }
  client.CheckForDisconnect();
}

TQXCommAdapterIndy::TQXCommAdapterIndy() {
  m_client.SetReadTimeout(kReadTimeoutMs);
  m_client.SetConnectTimeout(kConnectTimeoutMs);
}

TQXCommAdapterIndy::~TQXCommAdapterIndy() {
  ReleaseThread();
}

void TQXCommAdapterIndy::CheckNotConnected() const {
  platform::CheckTransportNotConnected(IsConnected());
}

void TQXCommAdapterIndy::SetPort(int port) {
  CheckNotConnected();
  m_port = port;
}

void TQXCommAdapterIndy::SetHost(const std::string& host) {
  CheckNotConnected();
  m_host = host;
}

void TQXCommAdapterIndy::Connect() {
  CheckNotConnected();
  Log("Connect");
  // A receive thread left over from an ended connection must not read the new one.
  ReleaseThread();
  m_client.Disconnect();
  if (m_port <= 0 || m_port > 65535) {
    throw platform::ESocketError("Port " + std::to_string(m_port) + " is out of range");
  }
  m_client.SetHost(m_host);
  m_client.SetPort(static_cast<std::uint16_t>(m_port));
  m_client.Connect();
  try {
    m_thread = std::make_unique<TQXReadThread>(*this);
  } catch (...) {
    m_client.Disconnect();
    throw platform::Exception("RSNoCreateListeningThread");
  }
}

void TQXCommAdapterIndy::Disconnect() {
  Log("SocketDisconnect");
  try {
    ReleaseThread();
  } catch (...) {
    // The socket is closed below whatever happened to the thread.
  }
  platform::SleepMs(kDisconnectPauseMs);
  m_client.Disconnect();
}

void TQXCommAdapterIndy::StartReading() {
  if (m_thread) m_thread->Start();
}

void TQXCommAdapterIndy::StopReading() {
  if (m_thread) m_thread->Stop();
}

bool TQXCommAdapterIndy::Reading() const {
  return m_thread && !m_thread->Stopped();
}

void TQXCommAdapterIndy::Send(const std::string& message) {
  if (!Reading()) {
    Log("Connection is stopped. Do not transmit.");
    return;
  }
  std::lock_guard lock(m_sendMutex);
  m_client.Write(message);
}

std::shared_ptr<TQXCommAdapter> TQXCommAdapterIndy::Create() const {
  return std::make_shared<TQXCommAdapterIndy>();
}

void TQXCommAdapterIndy::ReleaseThread() {
  if (!m_thread) return;
  m_thread->TerminateAndWaitFor();
  m_thread.reset();
}

}  // namespace velquon::xb
