/*
 * Reads length-prefixed messages from the TCP client on a receive thread and passes each body to
 * the message handler, either on that thread or on the main thread. Sends are written under a lock
 * while a watchdog thread closes the socket when a write stalls past the write time-out. A lost
 * connection is recorded once, by whichever of the receive thread or watchdog sees it first, and
 * reported to the closed handler; Reading and Send consult that record. Connect must run while
 * disconnected; it replaces any old receive thread and the watchdog, and reading starts only with
 * StartReading.
 */
#include "xmlblaster/QXxbCommAdapterIndy.h"

#include <algorithm>
#include <chrono>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "xmlblaster/xbSocket.h"

namespace velquon::xb {

namespace {

// Trims spaces only, at both ends; a field of only spaces gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Whole seconds print as seconds, anything else as milliseconds: 5000 gives "5 s", 1500 gives
// "1500 ms".
std::string Seconds(int milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

// A length field over the limit; ends the receive thread with a message naming the limit.
class EMessageTooLarge : public platform::Exception {
 public:
  explicit EMessageTooLarge(std::int64_t length)
      : Exception("the server announced a message of " + std::to_string(length) +
                  " bytes, more than the limit of " +
                  std::to_string(TQXCommAdapterIndy::kMaxMessageBytes) + " bytes") {}
};

}  // namespace

TQXReadThread::TQXReadThread(TQXCommAdapterIndy& transport)
    : WorkerThread(true), m_transport(transport) {
  SetStopMode(StopMode::Terminate);
}

TQXReadThread::~TQXReadThread() {
  TerminateAndWaitFor();
}

// Reads exactly `size` bytes. The reserve is capped at 1 MiB, so a large announced size allocates
// only as bytes arrive. Example: size 10 with 4 buffered takes 4, then with nothing buffered takes
// 1 byte under the read time-out.
std::string TQXReadThread::ReadBody(std::size_t size) {
  TxbTCPClient& client = m_transport.m_client;
  std::string body;
  body.reserve(std::min<std::size_t>(size, 1 << 20));
  while (body.size() < size) {
    // Takes what is buffered; with nothing buffered, waits for the next byte under the read
    // time-out (which buffers whatever else has arrived), so the limit applies per stall.
    const std::size_t buffered = client.InputBufferSize();
    const std::size_t take = std::min(size - body.size(), buffered > 0 ? buffered : 1);
    body += client.ReadBytes(take);
  }
  return body;
}

// One pass: waits up to kPollMs for data, then reads the length field, which counts itself, and
// the rest of the message. A length that is not an integer counts as 0; one over kMaxMessageBytes
// ends the thread.
void TQXReadThread::Run() {
  TxbTCPClient& client = m_transport.m_client;
  client.CheckForDataOnSource(TQXCommAdapterIndy::kPollMs);
  if (!client.InputBufferIsEmpty()) {
    std::int64_t length = 0;
    if (!TryStrToInt64(TrimBlanks(ReadBody(kLengthFieldSize)), length)) length = 0;
    if (length > TQXCommAdapterIndy::kMaxMessageBytes) throw EMessageTooLarge(length);
    // e.g. a length equal to the field size, or 0, leaves no body, and the pass returns without
    // dispatching or checking for a disconnect.
    const std::int64_t bodySize = length - static_cast<std::int64_t>(kLengthFieldSize);
    m_body = bodySize > 0 ? ReadBody(static_cast<std::size_t>(bodySize)) : std::string();
    if (m_body.empty()) return;

    const TMessageEvent& handler = m_transport.m_onMessage;
    if (handler) {
      // On the main-thread path this thread blocks until the handler returns, so m_body, passed by
      // reference, stays unchanged meanwhile.
      if (m_transport.GetDispatchInThread()) {
        handler(m_transport, m_body);
      } else {
        platform::InvokeOnMainThreadAndWait([&] { handler(m_transport, m_body); });
      }
    }
  }
  client.CheckForDisconnect();
}

// Returns false, which ends the thread in every case; a loss it did not cause itself is reported
// with a reason matched to the exception type.
bool TQXReadThread::HandleRunException(const std::exception& error) {
  // A local disconnect ends the thread by terminating it; anything else loses the connection.
  if (TerminateRequested()) return false;
  std::string reason;
  if (dynamic_cast<const platform::EConnClosedGracefully*>(&error) != nullptr) {
    reason = "the server closed the connection";
  } else if (dynamic_cast<const platform::EReadTimeout*>(&error) != nullptr) {
    reason = "no data from the server for " + Seconds(m_transport.m_client.GetReadTimeout()) +
             " in the middle of a message";
  } else {
    reason = error.what();
  }
  m_transport.ConnectionLost(reason);
  return false;
}

TQXCommAdapterIndy::TQXCommAdapterIndy() {
  m_client.SetReadTimeout(kReadTimeoutMs);
  m_client.SetConnectTimeout(kConnectTimeoutMs);
}

TQXCommAdapterIndy::~TQXCommAdapterIndy() {
  StopWatchdog();
  ReleaseThread();
}

void TQXCommAdapterIndy::SetReadTimeoutMs(int milliseconds) {
  m_client.SetReadTimeout(milliseconds);
}

std::string TQXCommAdapterIndy::LostReason() const {
  std::lock_guard lock(m_lostMutex);
  return m_lostReason;
}

// The first report wins: later calls, from the watchdog or the receive thread, return without
// logging or calling the closed handler, which runs on the reporting thread outside the lock.
void TQXCommAdapterIndy::ConnectionLost(const std::string& reason) {
  {
    std::lock_guard lock(m_lostMutex);
    if (m_lost) return;
    m_lost = true;
    m_lostReason = reason;
  }
  Log("Connection lost: " + reason);
  if (m_onClosed) m_onClosed(reason);
}

void TQXCommAdapterIndy::StartWatchdog() {
  // Any previous watchdog is joined first, so at most one runs; the stop flag is cleared under the
  // lock before the new thread reads it.
  StopWatchdog();
  {
    std::lock_guard lock(m_watchMutex);
    m_watchStop = false;
  }
  m_watchdog = std::thread([this] { Watch(); });
}

void TQXCommAdapterIndy::StopWatchdog() {
  // Does nothing when no watchdog runs; otherwise it wakes the watchdog so it need not finish its
  // period.
  if (!m_watchdog.joinable()) return;
  {
    std::lock_guard lock(m_watchMutex);
    m_watchStop = true;
  }
  m_watchWake.notify_all();
  m_watchdog.join();
}

void TQXCommAdapterIndy::Watch() {
  // Looks at the running write a few times per time-out period; a write costs no wake-up.
  const int period = std::clamp(m_writeTimeoutMs / 4, 1, 250);
  std::unique_lock lock(m_watchMutex);
  while (!m_watchStop) {
    m_watchWake.wait_for(lock, std::chrono::milliseconds(period));
    const std::int64_t since = m_writeSinceMs.load();
    // 0 means no write is in progress; Send stores at least 1 while a write runs.
    if (since == 0) continue;
    const auto now = static_cast<std::int64_t>(platform::TickCountMs());
    if (now - since < m_writeTimeoutMs) continue;
    // Closing the socket makes the blocked send return; the writer reports the time-out.
    m_writeTimedOut = true;
    ConnectionLost("the server took no data for " + Seconds(m_writeTimeoutMs) +
                   " while a message was being written");
    m_client.Disconnect();
    // Cleared so a stalled write is reported only once.
    m_writeSinceMs = 0;
  }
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

// Must be called while disconnected. The lost state is cleared only once the socket is up, so a
// failed connect keeps the previous reason.
void TQXCommAdapterIndy::Connect() {
  CheckNotConnected();
  Log("Connect");
  // A receive thread left over from an ended connection must not read the new one.
  ReleaseThread();
  m_client.Disconnect();
  // Checked before the 16-bit cast, which would turn 70000 into 4464.
  if (m_port <= 0 || m_port > 65535) {
    throw platform::ESocketError("Port " + std::to_string(m_port) + " is out of range");
  }
  m_client.SetHost(m_host);
  m_client.SetPort(static_cast<std::uint16_t>(m_port));
  m_client.Connect();
  {
    std::lock_guard lock(m_lostMutex);
    m_lost = false;
    m_lostReason.clear();
  }
  m_writeTimedOut = false;
  try {
    m_thread = std::make_unique<TQXReadThread>(*this);
    StartWatchdog();
  } catch (...) {
    // Whatever failed, the socket is closed so the transport is left unconnected.
    m_thread.reset();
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
  StopWatchdog();
  platform::SleepMs(kDisconnectPauseMs);
  m_client.Disconnect();
}

void TQXCommAdapterIndy::StartReading() {
  if (m_thread) m_thread->Start();
}

void TQXCommAdapterIndy::StopReading() {
  if (m_thread) m_thread->Stop();
}

// True only while no loss is recorded and a receive thread exists and is not stopped.
bool TQXCommAdapterIndy::Reading() const {
  {
    // Lost counts at once, even while the ending receive thread is still winding down.
    std::lock_guard lock(m_lostMutex);
    if (m_lost) return false;
  }
  return m_thread && !m_thread->Stopped();
}

// Drops the message with a log line when not reading. Writes are serialised, and the start tick,
// at least 1, tells the watchdog that a write is running.
void TQXCommAdapterIndy::Send(const std::string& message) {
  if (!Reading()) {
    Log("Connection is stopped. Do not transmit.");
    return;
  }
  std::lock_guard lock(m_sendMutex);
  m_writeSinceMs = std::max<std::int64_t>(1, static_cast<std::int64_t>(platform::TickCountMs()));
  try {
    m_client.Write(message);
  } catch (const platform::Exception& error) {
    m_writeSinceMs = 0;
    if (!m_writeTimedOut) throw;
    throw platform::ESocketError(LostReason());
  }
  m_writeSinceMs = 0;
}

std::shared_ptr<TQXCommAdapter> TQXCommAdapterIndy::Create() const {
  return std::make_shared<TQXCommAdapterIndy>();
}

void TQXCommAdapterIndy::ReleaseThread() {
  // Blocks until the receive thread has ended; with no thread, does nothing.
  if (!m_thread) return;
  m_thread->TerminateAndWaitFor();
  m_thread.reset();
}

}  // namespace velquon::xb
