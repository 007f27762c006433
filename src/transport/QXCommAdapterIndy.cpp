#include "transport/QXCommAdapterIndy.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/Blank.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "stompframe/QXStompFrame.h"
#include "transport/QXAdapterRegistry.h"
#include "transport/QXResourceStrings.h"

namespace velquon::transport {

namespace {

constexpr std::string_view kHeaderEnd = "\n\n";
constexpr std::string_view kNul("\0", 1);
constexpr int kPollMs = 50;                    // one idle pass; also DataAvailable's wait
constexpr int kConnectAnswerTimeoutMs = 1000;  // read time-out for the answer to CONNECT
constexpr int kReceiveTimeoutMs = 1000;        // read time-out of Receive once data is there
constexpr auto kCloseGrace = std::chrono::milliseconds(200);

// The transport whose OnFrame runs on this thread right now, if any.
thread_local const TQXCommAdapterIndy* t_dispatching = nullptr;

class DispatchScope {
 public:
  explicit DispatchScope(const TQXCommAdapterIndy* transport) : m_previous(t_dispatching) {
    t_dispatching = transport;
  }
  ~DispatchScope() { t_dispatching = m_previous; }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  const TQXCommAdapterIndy* m_previous;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQXStompReadThread

TQXStompReadThread::TQXStompReadThread(TQXCommAdapterIndy& transport)
    : TQXThread(true), m_transport(&transport) {}

TQXStompReadThread::~TQXStompReadThread() {
  TerminateAndWaitFor();
}

bool TQXStompReadThread::BeginPass() {
  std::lock_guard lock(m_passMutex);
  // Checked under the pass lock so that a pass cannot begin unseen after StopAndWaitForPass.
  if (Stopped()) return false;
  m_inPass = true;
  return true;
}

void TQXStompReadThread::EndPass() {
  {
    std::lock_guard lock(m_passMutex);
    m_inPass = false;
  }
  m_passEnded.notify_all();
}

void TQXStompReadThread::Abandon() {
  m_transport = nullptr;
  TerminateAndFreeWhenEnded();
}

void TQXStompReadThread::StopAndWaitForPass() {
  Stop();
  if (t_dispatching == m_transport.load()) return;
  std::unique_lock lock(m_passMutex);
  while (m_inPass) {
    if (platform::IsMainThread()) {
      // The pass may be waiting for the main thread to run its frame handler.
      lock.unlock();
      platform::ProcessPendingEvents();
      lock.lock();
      m_passEnded.wait_for(lock, std::chrono::milliseconds(1));
    } else {
      m_passEnded.wait(lock);
    }
  }
}

void TQXStompReadThread::Run() {
  auto* transport = m_transport.load();
  if (transport == nullptr || !BeginPass()) return;
  struct PassGuard {
    TQXStompReadThread& thread;
    ~PassGuard() { thread.EndPass(); }
  } guard{*this};

  auto& tcp = *transport->m_tcpClient;
  // Frames already buffered are read at once; waiting for new bytes first would hand over
  // a burst that arrived in one read at one frame per 50 ms.
  if (!transport->HasUnreadInput()) tcp.CheckForDataOnSource(kPollMs);
  if (transport->HasUnreadInput()) {
    FrameBuffer.clear();
    if (transport->ReadFrame(FrameBuffer, kPollMs, this)) {
      m_dispatching = true;
      struct DispatchGuard {
        std::atomic<bool>& flag;
        ~DispatchGuard() { flag = false; }
      } dispatching{m_dispatching};
      transport->DispatchFrame(FrameBuffer);
      // The handler may have closed or destroyed the transport; it has then let go of this
      // thread, which must not touch the transport again.
      if (m_transport.load() == nullptr) return;
    }
    FrameBuffer.clear();
  }
  if (!transport->HasUnreadInput()) tcp.CheckForDisconnect();
}

bool TQXStompReadThread::HandleRunException(const std::exception& error) {
  if (auto* transport = m_transport.load())
    transport->Log(std::string("Receive thread ends: ") + error.what());
  return TQXThread::HandleRunException(error);
}

// ---------------------------------------------------------------------------------------------
// TQXCommAdapterIndy

TQXCommAdapterIndy::TQXCommAdapterIndy(void* owner)
    : TQXCommAdapter(owner, kClassName), m_tcpClient(std::make_unique<TIdStompClient>()) {
  m_tcpClient->SetReadTimeout(0);
  m_tcpClient->SetConnectTimeout(kConnectTimeoutMs);
  m_tcpClient->SetWriteTimeout(kWriteTimeoutMs);
}

TQXCommAdapterIndy::~TQXCommAdapterIndy() {
  try {
    EndReadThread();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing to report to in a destructor
  }
}

void TQXCommAdapterIndy::SetConnectTimeout(int milliseconds) {
  m_tcpClient->SetConnectTimeout(milliseconds);
}

int TQXCommAdapterIndy::GetConnectTimeout() const {
  return m_tcpClient->GetConnectTimeout();
}

void TQXCommAdapterIndy::SetWriteTimeout(int milliseconds) {
  m_tcpClient->SetWriteTimeout(milliseconds);
}

int TQXCommAdapterIndy::GetWriteTimeout() const {
  return m_tcpClient->GetWriteTimeout();
}

void TQXCommAdapterIndy::SetReadStallTimeout(int milliseconds) {
  m_readStallMs = milliseconds;
}

int TQXCommAdapterIndy::GetReadStallTimeout() const {
  return m_readStallMs;
}

void TQXCommAdapterIndy::SetPort(int port) {
  CheckNotConnected();
  m_tcpClient->SetPort(static_cast<std::uint16_t>(port));
}

int TQXCommAdapterIndy::GetPort() const {
  return m_tcpClient->GetPort();
}

void TQXCommAdapterIndy::SetHost(std::string host) {
  CheckNotConnected();
  m_tcpClient->SetHost(std::move(host));
}

std::string TQXCommAdapterIndy::GetHost() const {
  return m_tcpClient->GetHost();
}

bool TQXCommAdapterIndy::Connected() const {
  return m_tcpClient->Connected();
}

void TQXCommAdapterIndy::Send(std::string_view frameText) {
  if (frameText.empty()) return;
  // Once the broker has closed the connection, a write still succeeds locally (the reset
  // comes back later) and the frame would be lost while the caller hears of success.
  if (!m_tcpClient->Connected()) throw platform::ESocketError(std::string(kConnectionClosed));
  m_tcpClient->Write(frameText);
}

bool TQXCommAdapterIndy::DataAvailable() {
  return m_tcpClient->CheckForDataOnSource(kPollMs);
}

void TQXCommAdapterIndy::Receive() {
  // Input already buffered counts too: a second frame that came in the same segment as the
  // previous one would otherwise wait for unrelated traffic.
  if (HasUnreadInput() || DataAvailable()) ReceiveFrame(kReceiveTimeoutMs);
}

void TQXCommAdapterIndy::Connect() {
  CheckNotConnected();
  Log("Connect");
  m_tcpClient->SetOnConnected([this] {
    if (const auto& handler = GetOnConnected()) handler(m_tcpClient.get());
  });
  EndReadThread();  // left over when the peer closed the previous connection
  m_tcpClient->Disconnect();
  m_pushback.clear();
  m_tcpClient->Connect();
  ReceiveFrame(kConnectAnswerTimeoutMs);
  try {
    m_readThread = std::make_unique<TQXStompReadThread>(*this);
  } catch (const std::exception&) {
    m_tcpClient->Disconnect();
    throw stomp::EQXStompClientConnectError(std::string(kCannotCreateListeningThread));
  }
}

void TQXCommAdapterIndy::StartListening() {
  if (!m_readThread) return;
  try {
    m_readThread->Start();
  } catch (const std::system_error&) {  // the OS thread is created on the first start
    throw stomp::EQXStompClientConnectError(std::string(kCannotCreateListeningThread));
  }
}

void TQXCommAdapterIndy::StopListening() {
  if (m_readThread) m_readThread->StopAndWaitForPass();
}

void TQXCommAdapterIndy::Disconnect() {
  Log("StompDisconnect");
  auto close = [this] {
    std::this_thread::sleep_for(kCloseGrace);
    m_tcpClient->Disconnect();
    m_pushback.clear();
  };
  try {
    EndReadThread();
  } catch (...) {
    close();
    throw;
  }
  close();
}

void TQXCommAdapterIndy::EndReadThread() {
  if (!m_readThread) return;
  if (t_dispatching == this && m_readThread->Dispatching()) {
    // A handler of a frame that the thread read closes this transport. The thread's pass is
    // still on the stack (here, or on the receive thread waiting for the main thread):
    // joining would free that stack or deadlock. The thread ends by itself afterwards.
    m_readThread.release()->Abandon();
    return;
  }
  m_readThread->TerminateAndWaitFor();
  m_readThread.reset();
}

void TQXCommAdapterIndy::ReceiveFrame(int timeoutMs) {
  std::string frame;
  {
    const int previous = m_tcpClient->GetReadTimeout();
    m_tcpClient->SetReadTimeout(timeoutMs);
    struct Restore {
      TIdStompClient& tcp;
      int timeout;
      ~Restore() { tcp.SetReadTimeout(timeout); }
    } restore{*m_tcpClient, previous};
    if (!ReadFrame(frame, timeoutMs, nullptr)) return;
  }
  DispatchScope scope(this);
  DoFrame(frame);
}

bool TQXCommAdapterIndy::HasUnreadInput() const {
  return !m_pushback.empty() || !m_tcpClient->InputBufferIsEmpty();
}

void TQXCommAdapterIndy::DispatchFrame(const std::string& frameText) {
  auto handOver = [this, &frameText] {
    DispatchScope scope(this);
    DoFrame(frameText);
  };
  if (GetDispatchInThread()) {
    handOver();
    return;
  }
  // A handler's exception is raised again here, on the receive thread, and ends it; the
  // dispatcher hands the exception to this waiting thread alone, keeping no copy of its own.
  platform::InvokeOnMainThreadAndWait(handOver);
}

bool TQXCommAdapterIndy::ReadFrame(std::string& frame, int waitMs, const TQXThread* reader) {
  std::string block =
      m_tcpClient->ReadLn(kHeaderEnd, reader ? waitMs : platform::TcpClient::kUseReadTimeout);
  if (m_tcpClient->ReadLnTimedOut()) return false;  // a partial block stays buffered
  if (!m_pushback.empty()) {
    block.insert(0, m_pushback);
    m_pushback.clear();
  }
  // Blanks around the block are filler, among them the LF that follows the previous NUL.
  platform::TrimBlanks(block);
  if (block.empty()) return false;  // only filler arrived

  frame = std::move(block);
  frame.append(kHeaderEnd);
  const int length = stomp::TQXStompFrame::GetContentLength(frame);
  // A body with a length is followed by NUL and LF, which are read with it.
  return length == 0 ? ReadUpToNul(frame, waitMs, reader)
                     : ReadExactly(frame, static_cast<std::size_t>(length) + 2, waitMs, reader);
}

bool TQXCommAdapterIndy::GiveUpFrame(std::string& frame) {
  // The header block goes back in front of the body bytes still buffered, so the next read
  // (the resumed thread or a synchronous one) gets the whole frame.
  m_tcpClient->Unread(frame);
  frame.clear();
  return false;
}

namespace {

// Notices a peer that stops in the middle of a frame: no new byte for the read-stall limit.
// Only progress counts, so a large frame that arrives steadily never trips it.
class StallWatch {
 public:
  StallWatch(const TIdStompClient& tcp, int limitMs)
      : m_tcp(tcp), m_limit(limitMs), m_seen(tcp.InputBufferSize()) {}
  bool Stalled() {
    const std::size_t now = m_tcp.InputBufferSize();
    if (now != m_seen) {
      m_seen = now;
      m_last = std::chrono::steady_clock::now();
      return false;
    }
    return m_limit.count() > 0 && std::chrono::steady_clock::now() - m_last >= m_limit;
  }

 private:
  const TIdStompClient& m_tcp;
  std::chrono::milliseconds m_limit;
  std::size_t m_seen;
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

}  // namespace

void TQXCommAdapterIndy::FailStalledRead() {
  // The stream stopped inside a frame: nothing after it can be read, so the connection is
  // closed and every later operation fails at once.
  m_tcpClient->Disconnect();
  throw platform::ESocketError(platform::Format(kReadStalled, {std::to_string(m_readStallMs)}));
}

bool TQXCommAdapterIndy::ReadUpToNul(std::string& frame, int waitMs, const TQXThread* reader) {
  StallWatch watch(*m_tcpClient, m_readStallMs);
  for (;;) {
    std::string body;
    try {
      body = m_tcpClient->ReadLn(kNul, reader ? waitMs : platform::TcpClient::kUseReadTimeout,
                                 kMaxTextBodyLength);
    } catch (const platform::EReadLnMaxLineLengthExceeded&) {
      throw EQXFrameTooLarge("A message without content-length passed the limit of " +
                             std::to_string(kMaxTextBodyLength) + " bytes.");
    }
    if (!m_tcpClient->ReadLnTimedOut()) {
      frame.append(body);
      break;
    }
    if (!reader) throw platform::EReadTimeout();
    if (reader->Stopped()) return GiveUpFrame(frame);
    if (watch.Stalled()) FailStalledRead();
  }
  // Take the LF that follows the NUL when it is already here, so that it does not pass for
  // a new frame (a pass would otherwise block on it, and Receive would wait for nothing).
  if (m_tcpClient->InputBufferSize() > 0) {
    std::string next = m_tcpClient->ReadBytes(1);
    if (next != "\n") m_pushback = std::move(next);
  }
  return true;
}

bool TQXCommAdapterIndy::ReadExactly(std::string& frame, std::size_t count, int waitMs,
                                     const TQXThread* reader) {
  // Waits until the whole count is buffered, so memory grows only with bytes that really
  // arrive, whatever length a header announces; then takes it in one read.
  StallWatch watch(*m_tcpClient, m_readStallMs);
  while (m_tcpClient->InputBufferSize() < count && m_tcpClient->Connected()) {
    if (reader && reader->Stopped()) return GiveUpFrame(frame);
    const bool arrived = m_tcpClient->CheckForDataOnSource(waitMs > 0 ? waitMs : kPollMs);
    if (!arrived && !reader && waitMs > 0) throw platform::EReadTimeout();
    if (reader && watch.Stalled()) FailStalledRead();
  }
  frame.append(m_tcpClient->ReadBytes(count));  // EConnClosedGracefully when the peer left early
  return true;
}

void RegisterCommAdapterIndy(TQXAdapterRegistry& registry) {
  registry.RegisterAdapterClass({std::string(TQXCommAdapterIndy::kClassName), [](void* owner) {
                                   return std::make_unique<TQXCommAdapterIndy>(owner);
                                 }});
}

}  // namespace velquon::transport
