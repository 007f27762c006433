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
    : TQXThread(true), m_transport(transport) {}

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

void TQXStompReadThread::StopAndWaitForPass() {
  Stop();
  if (t_dispatching == &m_transport) return;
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
  if (!BeginPass()) return;
  struct PassGuard {
    TQXStompReadThread& thread;
    ~PassGuard() { thread.EndPass(); }
  } guard{*this};

  auto& tcp = *m_transport.m_tcpClient;
  // Frames already buffered are read at once; waiting for new bytes first would hand over
  // a burst that arrived in one read at one frame per 50 ms.
  if (!m_transport.HasUnreadInput()) tcp.CheckForDataOnSource(kPollMs);
  if (m_transport.HasUnreadInput()) {
    FrameBuffer.clear();
    if (m_transport.ReadFrame(FrameBuffer, kPollMs, this)) m_transport.DispatchFrame(FrameBuffer);
    FrameBuffer.clear();
  }
  if (!m_transport.HasUnreadInput()) tcp.CheckForDisconnect();
}

bool TQXStompReadThread::HandleRunException(const std::exception& error) {
  m_transport.Log(std::string("Receive thread ends: ") + error.what());
  return TQXThread::HandleRunException(error);
}

// ---------------------------------------------------------------------------------------------
// TQXCommAdapterIndy

TQXCommAdapterIndy::TQXCommAdapterIndy(void* owner)
    : TQXCommAdapter(owner, kClassName), m_tcpClient(std::make_unique<TIdStompClient>()) {
  m_tcpClient->SetReadTimeout(0);
}

TQXCommAdapterIndy::~TQXCommAdapterIndy() {
  try {
    EndReadThread();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing to report to in a destructor
  }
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
  if (!frameText.empty()) m_tcpClient->Write(frameText);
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

bool TQXCommAdapterIndy::ReadUpToNul(std::string& frame, int waitMs, const TQXThread* reader) {
  for (;;) {
    std::string body =
        m_tcpClient->ReadLn(kNul, reader ? waitMs : platform::TcpClient::kUseReadTimeout);
    if (!m_tcpClient->ReadLnTimedOut()) {
      frame.append(body);
      break;
    }
    if (!reader) throw platform::EReadTimeout();
    if (reader->TerminateRequested()) return false;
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
  while (m_tcpClient->InputBufferSize() < count && m_tcpClient->Connected()) {
    if (reader && reader->TerminateRequested()) return false;
    const bool arrived = m_tcpClient->CheckForDataOnSource(waitMs > 0 ? waitMs : kPollMs);
    if (!arrived && !reader && waitMs > 0) throw platform::EReadTimeout();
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
