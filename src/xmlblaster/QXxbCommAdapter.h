#pragma once

// TQXCommAdapter: the base of the xmlBlaster transports.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "log/QXLog.h"
#include "xmlblaster/xbSocketInterfaces.h"

namespace velquon::xb {

// Base of the xmlBlaster transports; shares nothing with the STOMP transport of the same
// name. Thread-safety: operations are called from one thread (the main thread in the
// window); the message handler is called on the receive thread when DispatchInThread is
// true, else on the main thread while the receive thread waits.
class TQXCommAdapter : public ISocketCommAdapter {
 public:
  TQXCommAdapter();
  ~TQXCommAdapter() override = default;
  TQXCommAdapter(const TQXCommAdapter&) = delete;
  TQXCommAdapter& operator=(const TQXCommAdapter&) = delete;

  void SetOnMessage(TMessageEvent handler) override { m_onMessage = std::move(handler); }
  TMessageEvent GetOnMessage() const override { return m_onMessage; }
  void SetOnClosed(TClosedEvent handler) override { m_onClosed = std::move(handler); }
  bool GetDispatchInThread() const override { return m_dispatchInThread.load(); }
  void SetDispatchInThread(bool value) override { m_dispatchInThread.store(value); }
  void StartReading() override {}
  void StopReading() override {}
  std::string Name() const override { return "TQXCommAdapter"; }

  // Writes the class name, ": " and `text` at TRACE.
  virtual void Log(std::string_view text);
  // A new, unconnected transport of the same class.
  virtual std::shared_ptr<TQXCommAdapter> Create() const = 0;

 protected:
  std::shared_ptr<log::ILogging> m_logger;
  TMessageEvent m_onMessage;
  TClosedEvent m_onClosed;

 private:
  // True only in console programs: the window dispatches on the main thread.
  std::atomic<bool> m_dispatchInThread;
};

}  // namespace velquon::xb
