/*
 * Carries xmlBlaster calls over the TCP transport as request/reply pairs and wraps them in a
 * session object. TxbProtocolHandlerIndy encodes each call and, when a reply is wanted, registers
 * a TResponseListener under the request id before sending. It then waits, pumping main-thread work
 * when on the main thread, until the reply is delivered, the connection is lost, the user cancels
 * or the maximum wait passes. OnMessage runs on the receive thread: it hands RETURN and EXCEPTION
 * messages to the listener found by id, and answers the server's update and ping invocations with
 * replies. OnClosed records why the link died, sets m_lost and wakes every listener so that
 * waiters see the loss. TLumbraXBExpressBase checks session state, builds a fresh handler on each
 * Connect, and forwards calls through a local copy of the handler pointer.
 */
#include "xmlblaster/qxLumbraXBCore.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "log/QXLogFactory.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "xmlblaster/QXXmlConverter.h"
#include "xmlblaster/QXxbCommAdapterIndy.h"
#include "xmlblaster/xbQosTypes.h"

namespace velquon::xb {

namespace {

// Each name serves both as the logger name and as the class prefix in that logger's lines.
constexpr const char* kHandlerClass = "TxbProtocolHandlerIndy";
constexpr const char* kSessionClass = "TLumbraXBExpressBase";

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Gives "Error: (code) text"; for example, code 1 with text "x" becomes "Error: (1) x", the same
// shape as the messages RaiseLost and FirstQos raise.
std::string ErrorMessage(const IRpcResult& result) {
  return "Error: (" + std::to_string(result.GetErrorCode()) + ") " + result.GetErrorText();
}

// Only the first unit's QoS is read and any further units are ignored. An empty list raises code 1
// naming the call, e.g. "Error: (1) The publish reply carries no message unit".
const std::string& FirstQos(const IRpcResult& result, const std::string& methodName) {
  if (result.GetMsgUnits().empty()) {
    throw XmlBlasterException("Error: (1) The " + methodName + " reply carries no message unit");
  }
  return result.GetMsgUnits().front().GetQos();
}

// The transport found the socket closed or broken while writing.
bool IsClosedSocket(const platform::Exception& error) {
  // Matches these two types and types derived from them; Execute rethrows any other
  // platform::Exception unchanged.
  return dynamic_cast<const platform::ESocketError*>(&error) != nullptr ||
         dynamic_cast<const platform::EConnClosedGracefully*>(&error) != nullptr;
}

// OnMessage branches on these names. An unknown type gives "", which counts as not INVOKE: the
// listener with that id is taken out of the list but gets nothing, so its waiter runs until its
// own deadline.
std::string TypeText(char type) {
  switch (type) {
    case kTypeReturn:
      return "RETURN";
    case kTypeInvoke:
      return "INVOKE";
    case kTypeException:
      return "EXCEPTION";
    default:
      return "";
  }
}

}  // namespace

// The result is stored before the flag is cleared with release order, so a waiter that sees
// Waiting() false and then reads the result finds it set.
void TResponseListener::Deliver(std::shared_ptr<IRpcResult> result) {
  m_result = std::move(result);
  m_waiting.store(false, std::memory_order_release);
  Wake();
}

// Returns on the time-out, on a Wake, or once the listener no longer waits. m_woken is set under
// the same mutex, so a Wake that comes before the wait starts is not lost; resetting it makes each
// WaitFor need a fresh Wake.
void TResponseListener::WaitFor(int timeoutMs) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return m_woken || !Waiting(); });
  m_woken = false;
}

void TResponseListener::Wake() {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_changed.notify_all();
  // The waiter may be the main thread asleep in WaitForMainThreadWork.
  platform::WakeMainThread();
}

// Request ids are the millisecond tick count in decimal, so two invocations in the same
// millisecond share an id. The listener list tolerates this. The transport callbacks capture this
// object, which is why the destructor tears the transport down first.
TxbProtocolHandlerIndy::TxbProtocolHandlerIndy()
    : m_converter(std::make_shared<TXmlConverter>()),
      m_logger(log::TLogFactory::GetLogger(kHandlerClass)),
      m_requestIdSource([] { return std::to_string(platform::TickCountMs()); }),
      m_transport(std::make_unique<TQXCommAdapterIndy>()) {
  m_transport->SetOnMessage(
      [this](ISocketCommAdapter& /*sender*/, const std::string& body) { OnMessage(body); });
  m_transport->SetOnClosed([this](const std::string& reason) { OnClosed(reason); });
}

std::string TxbProtocolHandlerIndy::LostReason() const {
  std::lock_guard lock(m_lostMutex);
  return m_lostReason;
}

// The reason is stored before m_lost is set, so a waiter that sees m_lost and calls LostReason
// finds the reason. Listeners are only woken, not removed: each Execute removes its own listener
// after it sees the loss.
void TxbProtocolHandlerIndy::OnClosed(const std::string& reason) {
  {
    std::lock_guard lock(m_lostMutex);
    m_lostReason = reason;
  }
  m_lost = true;
  // The server drops the socket right after answering a logout: no news then.
  Log("Connection lost: " + reason, m_connected ? log::TLogLevel::Warn : log::TLogLevel::Trace);
  std::lock_guard lock(m_listenersMutex);
  for (const auto& entry : m_listeners) entry.second->Wake();
  platform::WakeMainThread();
}

// Always throws; every lost-connection error from this class has this text with the reason
// appended.
void TxbProtocolHandlerIndy::RaiseLost(const std::string& reason) const {
  throw XmlBlasterException("Error: (1) The connection to the xmlBlaster server was lost: " +
                            reason);
}

// Returns the milliseconds spent, capped at m_maxWaitMs. Each pass pumps events on the main
// thread, then checks for a reply, a loss, a cancel and the deadline, and then sleeps for at most
// one slice. The +1 keeps the slice above zero: with 0.4 ms left the cast gives 0 and the slice is
// 1, so the loop does not spin.
int TxbProtocolHandlerIndy::Wait(TResponseListener& listener) {
  using Clock = std::chrono::steady_clock;
  const bool mainThread = platform::IsMainThread();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(m_maxWaitMs);
  for (;;) {
    if (mainThread) {
      // Runs the receive thread's hand-overs (which deliver replies) and the window's events.
      try {
        platform::ProcessPendingEvents();
      } catch (const std::exception& error) {
        Log(std::string("EXECUTE: WAIT LOOP ") + error.what(), log::TLogLevel::Error);
      }
    }
    // Checked after pumping so that a reply handed over in this same pass ends the wait at once.
    if (!listener.Waiting() || m_lost) break;
    if (mainThread && platform::MainThreadWaitCancelRequested()) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int slice = static_cast<int>(std::min<std::int64_t>(left.count() + 1, kWaitSliceMs));
    // Sleeps until the reply or main-thread work arrives, not a fixed step.
    if (mainThread) {
      platform::WaitForMainThreadWork(slice);
    } else {
      listener.WaitFor(slice);
    }
  }
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // For example, with m_maxWaitMs 10000 and 10003 ms measured, the result is 10000, so time-out
  // messages never exceed the configured wait.
  return static_cast<int>(std::min<std::int64_t>(waited, m_maxWaitMs));
}

TxbProtocolHandlerIndy::~TxbProtocolHandlerIndy() {
  // Ends the receive thread while every member is still alive. Joining it on the main thread
  // may run one last hand-over; it must not reach the transport being destroyed.
  m_closing = true;
  m_transport.reset();
}

void TxbProtocolHandlerIndy::Log(const std::string& text, log::TLogLevel level) {
  log::LogClass(*m_logger, kHandlerClass, text, level);
}

std::shared_ptr<IConnectReturnQos> TxbProtocolHandlerIndy::GetConnectReturnQos() const {
  std::lock_guard lock(m_connectReturnQosMutex);
  return m_connectReturnQos;
}

// A duplicate id is kept and only warned about. Entries are appended, so TakeResponseListener
// finds the earliest listener registered under that id.
void TxbProtocolHandlerIndy::AddResponseListener(const std::string& requestId,
                                                 std::shared_ptr<TResponseListener> listener) {
  std::lock_guard lock(m_listenersMutex);
  const bool exists = std::any_of(m_listeners.begin(), m_listeners.end(),
                                  [&](const auto& entry) { return entry.first == requestId; });
  if (exists) {
    Log("Added ResponseListener requestId=" + requestId + " but there was already one",
        log::TLogLevel::Warn);
  }
  m_listeners.emplace_back(requestId, std::move(listener));
}

// Removes and returns the first listener with this id, or null when none is left, for instance
// when the waiter already gave up and removed its own.
std::shared_ptr<TResponseListener> TxbProtocolHandlerIndy::TakeResponseListener(
    const std::string& requestId) {
  std::lock_guard lock(m_listenersMutex);
  const auto entry = std::find_if(m_listeners.begin(), m_listeners.end(),
                                  [&](const auto& e) { return e.first == requestId; });
  if (entry == m_listeners.end()) return nullptr;
  std::shared_ptr<TResponseListener> listener = std::move(entry->second);
  m_listeners.erase(entry);
  return listener;
}

void TxbProtocolHandlerIndy::RemoveResponseListener(
    const std::shared_ptr<TResponseListener>& listener) {
  // By identity: two waiting requests may share one id, and each removes only its own.
  std::lock_guard lock(m_listenersMutex);
  const auto entry = std::find_if(m_listeners.begin(), m_listeners.end(),
                                  [&](const auto& e) { return e.second == listener; });
  if (entry != m_listeners.end()) m_listeners.erase(entry);
}

// The server's update and ping invocations are answered with return flags and the server's own id.
// Every other method is a new invocation with a fresh id. Returns null when wait is false, or when
// a write found the socket closed; otherwise it returns a result, which may carry an error.
std::shared_ptr<IRpcResult> TxbProtocolHandlerIndy::Execute(TRpcFunction& request,
                                                            const std::string& answeredId,
                                                            bool wait) {
  const std::string& method = request.GetMethodName();
  std::string requestId;
  std::string_view flags;
  if (method == "update" || method == "ping") {
    flags = kReturnFlags;
    requestId = answeredId;
    Log("EXECUTE: Reply to " + method + " " + Quoted(requestId) + " ", log::TLogLevel::Trace);
  } else {
    flags = kInvokeFlags;
    requestId = m_requestIdSource();
    Log("EXECUTE: Invoke " + Quoted(method) + " ", log::TLogLevel::Trace);
  }
  const std::string message = EncodeMessage(request, requestId, flags);
  // Only waiting calls check for a lost connection here; one-way sends still go to the transport.
  if (wait && m_lost) {
    // Fails at once instead of waiting for a reply that cannot come.
    Log("EXECUTE: connection lost, " + method + " not sent", log::TLogLevel::Trace);
    // A logout on a dead link counts as done, so Disconnect can go on to close the transport.
    if (method == "disconnect") return std::make_shared<TRpcResult>();
    RaiseLost(LostReason());
  }

  std::shared_ptr<TResponseListener> listener;
  try {
    if (wait) {
      // Registered before sending, so a fast reply always finds it.
      listener = std::make_shared<TResponseListener>();
      AddResponseListener(requestId, listener);
    }
    m_transport->Send(message);
    if (!wait) return nullptr;

    const int polls = Wait(*listener);
    if (listener->Waiting() && platform::IsMainThread() &&
        platform::MainThreadWaitCancelRequested()) {
      // The user gave up (Esc in the window); a late reply finds no listener. A logout goes on
      // closing as if unanswered.
      RemoveResponseListener(listener);
      if (method == "disconnect") return std::make_shared<TRpcResult>();
      throw platform::EWaitCancelled();
    }
    // Checked after the cancel test, so a cancel wins when both happen in the same wait.
    if (listener->Waiting() && m_lost) {
      RemoveResponseListener(listener);
      if (method == "disconnect") return std::make_shared<TRpcResult>();
      RaiseLost(LostReason());
    }

    // Reaching here while still waiting, with no cancel and no loss, means the deadline passed.
    const bool timedOut = listener->Waiting();
    if (timedOut) {
      Log("EXECUTE: WAIT LOOP TIMED OUT AFTER " + std::to_string(polls) +
              " msec, ReqId: " + requestId + " ",
          log::TLogLevel::Warn);
      if (method == "disconnect") Log("no response for disconnect", log::TLogLevel::Warn);
    }
    std::shared_ptr<IRpcResult> result = ChooseResult(method, requestId, timedOut, polls,
                                                      timedOut ? nullptr : listener->GetResult());
    RemoveResponseListener(listener);
    return result;
  } catch (const platform::Exception& error) {
    if (listener) RemoveResponseListener(listener);
    if (!IsClosedSocket(error)) throw;
    {
      // A write on a dead socket loses the connection like a read does.
      std::lock_guard lock(m_lostMutex);
      if (m_lostReason.empty()) m_lostReason = error.what();
    }
    m_lost = true;
    Log("EXECUTE: EIdClosedSocket", log::TLogLevel::Trace);
    if (method != "disconnect") Log(std::string("EXECUTE: ") + error.what(), log::TLogLevel::Error);
  } catch (...) {
    if (listener) RemoveResponseListener(listener);
    throw;
  }
  return nullptr;
}

// A timed-out logout gets an empty result with no error, so Disconnect still proceeds. A reply
// whose id differs from the request, e.g. sent "17" but got "16", becomes a "Request ID mismatch
// 17 16" error result.
std::shared_ptr<IRpcResult> TxbProtocolHandlerIndy::ChooseResult(
    const std::string& methodName, const std::string& requestId, bool timedOut, int polls,
    const std::shared_ptr<IRpcResult>& delivered) {
  if (!timedOut && delivered && delivered->GetRequestId() == requestId) return delivered;
  auto result = std::make_shared<TRpcResult>();
  if (timedOut) {
    if (methodName != "disconnect") {
      result->SetError(
          1, "The " + methodName + " request timed out after " + std::to_string(polls) + " msec");
    }
  } else if (!delivered) {
    result->SetError(1, "Request complete but no Result received");
  } else {
    result->SetError(1, "Request ID mismatch " + requestId + " " + delivered->GetRequestId());
  }
  return result;
}

// A null result becomes a lost-connection error, with a fallback text when no reason was recorded.
// Error results raise XmlBlasterServerException when the server answered with an EXCEPTION
// message, and XmlBlasterException otherwise (time-out, mismatch, missing result).
std::shared_ptr<IRpcResult> TxbProtocolHandlerIndy::ExecuteChecked(TRpcFunction& request) {
  std::shared_ptr<IRpcResult> result = Execute(request, "", true);
  if (!result) {
    const std::string reason = LostReason();
    RaiseLost(reason.empty()
                  ? "the connection was closed during the " + request.GetMethodName() + " request"
                  : reason);
  }
  if (result->IsError()) {
    if (MessageType(result->GetFlags()) == kTypeException)
      throw XmlBlasterServerException(ErrorMessage(*result));
    throw XmlBlasterException(ErrorMessage(*result));
  }
  return result;
}

// Adds the session id from the last connect reply when there is one; connect itself builds a bare
// request because no session exists yet.
TRpcFunction TxbProtocolHandlerIndy::Request(const char* methodName) const {
  TRpcFunction request(methodName);
  if (const std::shared_ptr<IConnectReturnQos> qos = GetConnectReturnQos()) {
    request.SetSessionId(qos->GetSessionId());
  }
  return request;
}

// Both flags are cleared before opening the transport. Reading starts before the connect request
// goes out so that its reply can be received. m_connected becomes true only after the reply
// parses, so a loss before that is logged at trace level.
std::shared_ptr<IConnectReturnQos> TxbProtocolHandlerIndy::Connect(const IConnectQos& qos) {
  m_connected = false;
  m_lost = false;
  m_transport->SetHost(m_host);
  m_transport->SetPort(m_port);
  m_transport->Connect();
  m_transport->StartReading();

  TRpcFunction request("connect");
  request.SetQos(m_converter->ConnectQosToXml(qos));
  const std::shared_ptr<IRpcResult> result = ExecuteChecked(request);
  std::shared_ptr<IConnectReturnQos> returnQos =
      m_converter->ParseConnectReturnQos(FirstQos(*result, "connect"));
  {
    std::lock_guard lock(m_connectReturnQosMutex);
    m_connectReturnQos = returnQos;
  }
  m_connected = true;
  return returnQos;
}

// m_connected is cleared first, so the server dropping the socket after the logout reply logs only
// at trace level. The reply is ignored; reading stops before the socket closes.
void TxbProtocolHandlerIndy::Disconnect(const IDisconnectQos& qos) {
  m_connected = false;
  TRpcFunction request = Request("disconnect");
  request.SetQos(m_converter->DisconnectQosToXml(qos));
  Execute(request, "", true);
  Log("StopReading / SocketDisconnect", log::TLogLevel::Trace);
  m_transport->StopReading();
  m_transport->Disconnect();
}

TMsgUnitList TxbProtocolHandlerIndy::Get(const IGetKey& key, const IGetQos& qos) {
  TRpcFunction request = Request("get");
  request.SetKey(m_converter->GetKeyToXml(key));
  request.SetQos(m_converter->GetQosToXml(qos));
  return ExecuteChecked(request)->GetMsgUnits();
}

TMsgUnitList TxbProtocolHandlerIndy::Erase(const IEraseKey& key, const IEraseQos& qos) {
  TRpcFunction request = Request("erase");
  request.SetKey(m_converter->EraseKeyToXml(key));
  request.SetQos(m_converter->EraseQosToXml(qos));
  return ExecuteChecked(request)->GetMsgUnits();
}

std::shared_ptr<IPublishReturnQos> TxbProtocolHandlerIndy::Publish(const TMsgUnit& unit) {
  Log("PUBLISH: " + unit.GetContent(), log::TLogLevel::Trace);
  TRpcFunction request = Request("publish");
  request.SetKey(unit.GetKey());
  request.SetContent(unit.GetContent());
  request.SetQos(unit.GetQos());
  const std::shared_ptr<IRpcResult> result = ExecuteChecked(request);
  return m_converter->ParsePublishReturnQos(FirstQos(*result, "publish"));
}

// Sent without a listener. If the socket turns out to be closed, Execute records the loss and
// returns null, so this call reports nothing to its caller.
void TxbProtocolHandlerIndy::PublishOneway(const TMsgUnitList& units) {
  Log("PublishOneway: " + std::to_string(units.size()) + " messages", log::TLogLevel::Trace);
  TRpcFunction request = Request("publish");
  request.GetMsgUnits() = units;
  Execute(request, "", false);
}

std::shared_ptr<ISubscribeReturnQos> TxbProtocolHandlerIndy::Subscribe(const ISubscribeKey& key,
                                                                       const ISubscribeQos& qos) {
  TRpcFunction request = Request("subscribe");
  request.SetKey(m_converter->SubscribeKeyToXml(key));
  request.SetQos(m_converter->SubscribeQosToXml(qos));
  const std::shared_ptr<IRpcResult> result = ExecuteChecked(request);
  return m_converter->ParseSubscribeReturnQos(FirstQos(*result, "subscribe"));
}

// One answer per returned unit; a reply with no units gives an empty vector instead of an error.
std::vector<std::shared_ptr<IUnSubscribeReturnQos>> TxbProtocolHandlerIndy::UnSubscribe(
    const IGetKey& key) {
  TRpcFunction request = Request("unSubscribe");
  request.SetKey(m_converter->UnSubscribeKeyToXml(key));
  request.SetQos("<qos/>");
  const std::shared_ptr<IRpcResult> result = ExecuteChecked(request);
  std::vector<std::shared_ptr<IUnSubscribeReturnQos>> answers;
  for (const TMsgUnit& unit : result->GetMsgUnits()) {
    answers.push_back(m_converter->ParseUnSubscribeReturnQos(unit.GetQos()));
  }
  return answers;
}

// Reuses the invocation's method name, so Execute takes its update/ping branch and sends return
// flags with the invocation's request id.
void TxbProtocolHandlerIndy::Reply(const IRpcResult& invocation) {
  TRpcFunction reply(invocation.GetMethodName());
  reply.SetQos(kReplyQos);
  Execute(reply, invocation.GetRequestId(), false);
}

// Runs on the receive thread. After the destructor sets m_closing, messages are dropped before
// they are decoded.
void TxbProtocolHandlerIndy::OnMessage(const std::string& body) {
  if (m_closing) return;
  const std::shared_ptr<IRpcResult> message = DecodeMessage(body);
  const std::string type = TypeText(MessageType(message->GetFlags()));
  const std::string& method = message->GetMethodName();
  Log("ONMESSAGE: Received " + Quoted(method) + " " + type, log::TLogLevel::Trace);

  if (type != "INVOKE") {
    Log("ONMESSAGE: Handle " + Quoted(method) + " " + type, log::TLogLevel::Debug);
    const std::shared_ptr<TResponseListener> listener =
        TakeResponseListener(message->GetRequestId());
    if (!listener) {
      Log("ONMESSAGE: NO LISTENER FOUND", log::TLogLevel::Error);
    } else if (type == "RETURN" || type == "EXCEPTION") {
      listener->Deliver(message);
    }
    return;
  }

  // The handler is called and a reply sent for each unit, so an update with 3 units gets 3 replies
  // with the same id. Without a handler nothing is confirmed.
  if (method == "update") {
    if (!m_onUpdate) return;
    const std::shared_ptr<IConnectReturnQos> connectQos = GetConnectReturnQos();
    const std::string sessionId = connectQos ? connectQos->GetSessionId() : std::string();
    for (const TMsgUnit& unit : message->GetMsgUnits()) {
      m_onUpdate(sessionId, unit.GetKey(), unit.GetContent(), unit.GetQos());
      Log("ONMESSAGE: confirm update", log::TLogLevel::Trace);
      Reply(*message);
    }
  } else if (method == "ping") {
    // Ping is confirmed once per message even when no ping handler is set.
    if (m_onPing) {
      for (const TMsgUnit& unit : message->GetMsgUnits()) m_onPing(unit.GetContent());
    }
    Log("ONMESSAGE: CONFIRM PING", log::TLogLevel::Trace);
    Reply(*message);
  }
}

TLumbraXBExpressBase::TLumbraXBExpressBase()
    : m_logger(log::TLogFactory::GetLogger(kSessionClass)) {}

TLumbraXBExpressBase::~TLumbraXBExpressBase() = default;

void TLumbraXBExpressBase::Log(const std::string& text, log::TLogLevel level) {
  log::LogClass(*m_logger, kSessionClass, text, level);
}

void TLumbraXBExpressBase::CheckConnected() const {
  if (!m_connected) throw platform::Exception("Not connected!");
}

void TLumbraXBExpressBase::CheckNotConnected() const {
  if (m_connected) throw platform::Exception("Already connected!");
}

// m_calls is the count held by TCallScope. Connect and Disconnect refuse while another call of
// this session is still inside its scope, such as one waiting while main-thread events run.
void TLumbraXBExpressBase::CheckNoneWaiting() const {
  if (m_calls > 0) throw platform::Exception("A request of this session is still waiting.");
}

void TLumbraXBExpressBase::SetHost(const std::string& host) {
  CheckNotConnected();
  m_host = host;
}

void TLumbraXBExpressBase::SetPort(int port) {
  CheckNotConnected();
  m_port = port;
}

// Shows only the length; for example, a 12-character id logs as "<hidden, 12 characters>".
std::string TLumbraXBExpressBase::MaskSessionId(const std::string& sessionId) {
  return "<hidden, " + std::to_string(sessionId.size()) + " characters>";
}

// Order matters: the session must be idle and unconnected, and the session name non-empty. A new
// handler replaces the old one and gets the session's handlers, and the callback address is added
// to qos. m_connected becomes true only if the connect reply parsed; on failure the new handler
// stays in m_access.
void TLumbraXBExpressBase::Connect(IConnectQos& qos) {
  CheckNoneWaiting();
  CheckNotConnected();
  // Counted only after the checks pass, so a refused call never blocks later calls.
  const TCallScope call(m_calls);
  if (qos.GetSessionName().empty()) throw platform::Exception("SessionName is empty");
  Log("Connect with host " + m_host + ":" + std::to_string(m_port), log::TLogLevel::Debug);
  Log("SessionName: " + qos.GetSessionName(), log::TLogLevel::Debug);
  try {
    // The previous handler, and with it its transport, goes first.
    m_access.reset();
    auto access = std::make_shared<TxbProtocolHandlerIndy>();
    m_access = access;
    access->SetHost(m_host);
    access->SetPort(m_port);
    access->SetPingHandler(m_onPing);
    access->SetUpdateHandler(m_onUpdate);

    auto callback = std::make_shared<TCallbackAddress>();
    callback->SetAddress("socket://" + m_host + ":" + std::to_string(m_port));
    qos.AddCallbackAddress(callback);
    Log("Callback " + callback->GetAddress(), log::TLogLevel::Debug);

    m_sessionId = access->Connect(qos)->GetSessionId();
    Log("Session ID: " + MaskSessionId(m_sessionId), log::TLogLevel::Debug);
  } catch (const std::exception& error) {
    if (m_logger->Enabled(log::TLogLevel::Error)) {
      m_logger->Log8(std::string(kSessionClass) + ".Connect: " + error.what(),
                     log::TLogLevel::Error);
    }
    throw;
  }
  m_connected = true;
}

// m_connected is cleared whether or not the logout succeeds, so the session can always Connect
// again afterwards.
void TLumbraXBExpressBase::Disconnect(const IDisconnectQos& qos) {
  CheckNoneWaiting();
  CheckConnected();
  const TCallScope call(m_calls);
  // A local reference: the handler must outlive the wait even if something replaces it.
  const std::shared_ptr<IXmlBlasterAccess> access = m_access;
  Log("Disconnect", log::TLogLevel::Debug);
  try {
    access->Disconnect(qos);
  } catch (...) {
    m_connected = false;
    throw;
  }
  m_connected = false;
}

TMsgUnitList TLumbraXBExpressBase::GetMessages(const IGetKey& key, const IGetQos& qos) {
  CheckConnected();
  const TCallScope call(m_calls);
  const std::shared_ptr<IXmlBlasterAccess> access = m_access;
  Log("Get messages for topic " + Quoted(key.GetOid()), log::TLogLevel::Debug);
  return access->Get(key, qos);
}

// Only converts key and QoS to XML; nothing is sent, so no call is counted.
TMsgUnit TLumbraXBExpressBase::CreateMsgUnit(const IPublishKey& key, const std::string& content,
                                             const IPublishQos& qos) {
  CheckConnected();
  const std::shared_ptr<IXmlConverter> converter = m_access->GetConverter();
  std::string qosXml = converter->PublishQosToXml(qos);
  std::string keyXml = converter->PublishKeyToXml(key);
  return TMsgUnit(std::move(keyXml), content, std::move(qosXml));
}

// As in GetMessages, the local copy keeps the handler alive for the whole wait.
std::shared_ptr<IPublishReturnQos> TLumbraXBExpressBase::Publish(const TMsgUnit& unit) {
  CheckConnected();
  const TCallScope call(m_calls);
  const std::shared_ptr<IXmlBlasterAccess> access = m_access;
  Log("Publishing MsgUnit", log::TLogLevel::Debug);
  return access->Publish(unit);
}

}  // namespace velquon::xb
