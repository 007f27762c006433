#pragma once

// IRpcResult, ISocketCommAdapter, TMessageEvent: the xmlBlaster transport contract and its decoded
// messages.

#include <functional>
#include <memory>
#include <string>

#include "xmlblaster/xbAccessTypes.h"

namespace velquon::xb {

// A decoded incoming message, or a result made locally for a time-out. An error result has
// a non-zero error code; code and text are always set together.
// Not thread-safe: filled by one thread, then handed over.
class IRpcResult {
 public:
  virtual ~IRpcResult() = default;

  virtual TMsgUnitList& GetMsgUnits() = 0;
  virtual const TMsgUnitList& GetMsgUnits() const = 0;
  virtual const std::string& GetFlags() const = 0;
  virtual void SetFlags(std::string flags) = 0;
  virtual const std::string& GetRequestId() const = 0;
  virtual void SetRequestId(std::string requestId) = 0;
  virtual const std::string& GetMethodName() const = 0;
  virtual void SetMethodName(std::string methodName) = 0;
  virtual int GetErrorCode() const = 0;
  virtual const std::string& GetErrorText() const = 0;
  virtual void SetError(int code, std::string text) = 0;
  virtual bool IsError() const = 0;
};

class ISocketCommAdapter;

// OnMessage: receives every message body (everything after the 10-byte length field), one call
// per message in arrival order, on the receive thread when DispatchInThread is true, else on
// the main thread while the receive thread waits. The receive thread reads on only after it
// returns; an exception raised in it ends the receive thread. Unset: bodies are dropped.
using TMessageEvent = std::function<void(ISocketCommAdapter& sender, const std::string& body)>;
// Told once when the connection is lost for good (the peer closed or reset it, a read
// stalled, a write timed out, a message was malformed or too large); `reason` says which.
// Not called for a disconnect asked for locally. Runs on the receive thread or, for a write
// time-out, on the thread that wrote.
using TClosedEvent = std::function<void(const std::string& reason)>;

// The xmlBlaster transport: one TCP connection, whole messages out, message bodies in.
// Calling order: SetOnMessage once; SetHost, SetPort, Connect, StartReading; any number of
// Send; StopReading, Disconnect.
class ISocketCommAdapter {
 public:
  virtual ~ISocketCommAdapter() = default;

  virtual void SetOnMessage(TMessageEvent handler) = 0;
  virtual TMessageEvent GetOnMessage() const = 0;
  virtual void SetOnClosed(TClosedEvent handler) = 0;
  virtual void SetPort(int port) = 0;
  virtual int GetPort() const = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual std::string GetHost() const = 0;
  virtual bool GetDispatchInThread() const = 0;
  virtual void SetDispatchInThread(bool value) = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  virtual void StartReading() = 0;
  virtual void StopReading() = 0;
  virtual void Send(const std::string& message) = 0;
  virtual std::string Name() const = 0;
};

}  // namespace velquon::xb
