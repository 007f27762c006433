#pragma once

// TxbProtocolHandlerIndy, TResponseListener, TLumbraXBExpressBase: the xmlBlaster protocol handler
// and session component.

// The xmlBlaster protocol handler (requests matched to replies by request id, answers to
// the server's invocations) and the session component built on it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/QXLog.h"
#include "xmlblaster/QXLumbraXBInterfaces.h"
#include "xmlblaster/xbSocket.h"
#include "xmlblaster/xbSocketInterfaces.h"

namespace velquon::xb {

// One request waiting for its reply. Thread-safe: delivered on the thread that handles
// messages, read by the waiting thread once Waiting() has turned false.
class TResponseListener {
 public:
  bool Waiting() const { return m_waiting.load(std::memory_order_acquire); }
  // Stores the result, clears the waiting flag and wakes the waiter.
  void Deliver(std::shared_ptr<IRpcResult> result);
  // Valid once Waiting() is false; empty when nothing was delivered.
  std::shared_ptr<IRpcResult> GetResult() const { return m_result; }
  // Sleeps up to timeoutMs until a delivery or Wake(). For waiters off the main thread; the
  // main thread sleeps in platform::WaitForMainThreadWork so it can run hand-overs.
  void WaitFor(int timeoutMs);
  // Ends a WaitFor (e.g. the connection was lost). Any thread.
  void Wake();

 private:
  std::atomic<bool> m_waiting{true};
  std::shared_ptr<IRpcResult> m_result;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_woken = false;
};

// Client side of the request/reply protocol over one TQXCommAdapterIndy.
// Thread-safety: requests from one thread; the message routine runs where the transport
// dispatches (main thread in the window, receive thread in console programs), guarded by the
// response-listener lock. Ping and update handlers are called there too.
class TxbProtocolHandlerIndy : public IXmlBlasterAccess {
 public:
  // A waiting request gives up after this many milliseconds (the messages call them polls).
  static constexpr int kMaxPolls = 5000;
  // Longest single sleep of a wait: a safety net should a wake-up ever be missed.
  static constexpr int kWaitSliceMs = 50;
  static constexpr const char* kReplyQos = "<qos><state id='OK'/></qos>";

  TxbProtocolHandlerIndy();
  ~TxbProtocolHandlerIndy() override;
  TxbProtocolHandlerIndy(const TxbProtocolHandlerIndy&) = delete;
  TxbProtocolHandlerIndy& operator=(const TxbProtocolHandlerIndy&) = delete;

  bool GetConnected() const override { return m_connected.load(); }
  std::shared_ptr<IConnectReturnQos> GetConnectReturnQos() const override;
  void SetHost(const std::string& host) override { m_host = host; }
  void SetPort(int port) override { m_port = port; }
  std::string GetHost() const override { return m_host; }
  int GetPort() const override { return m_port; }
  TPingEvent GetPingHandler() const override { return m_onPing; }
  TUpdateEvent GetUpdateHandler() const override { return m_onUpdate; }
  void SetPingHandler(TPingEvent handler) override { m_onPing = std::move(handler); }
  void SetUpdateHandler(TUpdateEvent handler) override { m_onUpdate = std::move(handler); }

  std::shared_ptr<IConnectReturnQos> Connect(const IConnectQos& qos) override;
  void Disconnect(const IDisconnectQos& qos) override;
  TMsgUnitList Get(const IGetKey& key, const IGetQos& qos) override;
  TMsgUnitList Erase(const IEraseKey& key, const IEraseQos& qos) override;
  std::shared_ptr<IPublishReturnQos> Publish(const TMsgUnit& unit) override;
  void PublishOneway(const TMsgUnitList& units) override;
  std::shared_ptr<ISubscribeReturnQos> Subscribe(const ISubscribeKey& key,
                                                 const ISubscribeQos& qos) override;
  std::vector<std::shared_ptr<IUnSubscribeReturnQos>> UnSubscribe(const IGetKey& key) override;
  std::shared_ptr<IXmlConverter> GetConverter() const override { return m_converter; }

  // What a waiting request yields once its wait is over: a time-out error (none for
  // "disconnect"), an error when nothing or a reply under another id was delivered, else the
  // delivered reply. `polls` is the number of milliseconds waited.
  static std::shared_ptr<IRpcResult> ChooseResult(const std::string& methodName,
                                                  const std::string& requestId, bool timedOut,
                                                  int polls,
                                                  const std::shared_ptr<IRpcResult>& delivered);

  // The transport, owned by the handler (e.g. to choose where messages are dispatched
  // before connecting).
  ISocketCommAdapter& GetTransport() { return *m_transport; }
  // Why the connection was lost; empty while it is not.
  std::string LostReason() const;
  // Sets the wait limit in milliseconds (tests); kMaxPolls unless changed.
  void SetMaxWaitMs(int milliseconds) { m_maxWaitMs = milliseconds; }
  // Where invocation request ids come from; the millisecond tick counter unless replaced
  // (tests use it to force two requests onto one id). Set before connecting.
  void SetRequestIdSource(std::function<std::string()> source) {
    m_requestIdSource = std::move(source);
  }

 private:
  // Sends `request` and, when `wait`, returns its reply or a local error result. Empty when
  // the connection was found closed while sending. A lost connection fails at once.
  std::shared_ptr<IRpcResult> Execute(TRpcFunction& request, const std::string& answeredId,
                                      bool wait);
  // Execute with wait, raising XmlBlasterException for a closed connection or an error reply.
  std::shared_ptr<IRpcResult> ExecuteChecked(TRpcFunction& request);
  TRpcFunction Request(const char* methodName) const;
  void OnMessage(const std::string& body);
  // The transport lost the connection: wakes every waiting request.
  void OnClosed(const std::string& reason);
  // Waits until the listener has its reply, the connection is lost or the wait limit passed;
  // returns the milliseconds waited. Runs queued main-thread work meanwhile.
  int Wait(TResponseListener& listener);
  [[noreturn]] void RaiseLost(const std::string& reason) const;
  void Reply(const IRpcResult& invocation);

  void AddResponseListener(const std::string& requestId,
                           std::shared_ptr<TResponseListener> listener);
  // Finds the first listener with that id and removes its entry, under one lock hold.
  std::shared_ptr<TResponseListener> TakeResponseListener(const std::string& requestId);
  void RemoveResponseListener(const std::shared_ptr<TResponseListener>& listener);

  void Log(const std::string& text, log::TLogLevel level);

  std::string m_host;
  int m_port = 0;
  std::atomic<bool> m_connected{false};
  mutable std::mutex m_connectReturnQosMutex;
  std::shared_ptr<IConnectReturnQos> m_connectReturnQos;
  std::shared_ptr<IXmlConverter> m_converter;
  std::shared_ptr<log::ILogging> m_logger;
  std::mutex m_listenersMutex;
  std::vector<std::pair<std::string, std::shared_ptr<TResponseListener>>> m_listeners;
  TPingEvent m_onPing;
  TUpdateEvent m_onUpdate;
  std::function<std::string()> m_requestIdSource;
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_lost{false};
  mutable std::mutex m_lostMutex;
  std::string m_lostReason;
  int m_maxWaitMs = kMaxPolls;
  // Last member: its receive thread calls back into this object and must end first.
  std::unique_ptr<ISocketCommAdapter> m_transport;
};

// The one object through which the program talks to an xmlBlaster server: keeps host, port
// and login state and makes a fresh protocol handler at every connect. Not thread-safe:
// used on the main thread; waiting requests keep processing main-thread events.
// Re-entrant: Connect, Disconnect, GetMessages and Publish run queued main-thread work while
// they wait. A call made from inside such a wait may read (GetMessages, Publish); Connect and
// Disconnect refuse there ("A request of this session is still waiting."), because they
// would replace or close what the waiting call uses.
class TLumbraXBExpressBase {
 public:
  static constexpr int kDefaultPort = 7607;

  TLumbraXBExpressBase();
  ~TLumbraXBExpressBase();
  TLumbraXBExpressBase(const TLumbraXBExpressBase&) = delete;
  TLumbraXBExpressBase& operator=(const TLumbraXBExpressBase&) = delete;

  // Both refuse while connected ("Already connected!").
  void SetHost(const std::string& host);
  std::string GetHost() const { return m_host; }
  void SetPort(int port);
  int GetPort() const { return m_port; }
  bool GetConnected() const { return m_connected; }
  std::string GetSessionId() const { return m_sessionId; }
  // The handler of the current or last connect; empty before the first one.
  std::shared_ptr<IXmlBlasterAccess> GetAccess() const { return m_access; }
  TPingEvent GetOnPing() const { return m_onPing; }
  void SetOnPing(TPingEvent handler) { m_onPing = std::move(handler); }
  TUpdateEvent GetOnUpdate() const { return m_onUpdate; }
  void SetOnUpdate(TUpdateEvent handler) { m_onUpdate = std::move(handler); }

  // Adds a new callback address to `qos` (replacing any earlier one) and logs in.
  void Connect(IConnectQos& qos);
  // Clears the connected state even when the handler raises.
  void Disconnect(const IDisconnectQos& qos);
  TMsgUnitList GetMessages(const IGetKey& key, const IGetQos& qos);
  TMsgUnit CreateMsgUnit(const IPublishKey& key, const std::string& content,
                         const IPublishQos& qos);
  std::shared_ptr<IPublishReturnQos> Publish(const TMsgUnit& unit);

  // The form a session id takes in the log: its length only, never the id.
  static std::string MaskSessionId(const std::string& sessionId);

 private:
  void CheckConnected() const;
  void CheckNotConnected() const;
  void CheckNoneWaiting() const;
  // Counts the calls of this session now on the stack, for their lifetime.
  class TCallScope {
   public:
    explicit TCallScope(int& calls) : m_calls(calls) { ++m_calls; }
    ~TCallScope() { --m_calls; }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

   private:
    int& m_calls;
  };
  void Log(const std::string& text, log::TLogLevel level);

  std::string m_host;
  int m_port = kDefaultPort;
  bool m_connected = false;
  std::string m_sessionId;
  std::shared_ptr<IXmlBlasterAccess> m_access;
  TPingEvent m_onPing;
  TUpdateEvent m_onUpdate;
  std::shared_ptr<log::ILogging> m_logger;
  int m_calls = 0;  // calls of this session on the stack (more than one: a nested call)
};

}  // namespace velquon::xb
