#pragma once

// TQXCommAdapter: the base of the STOMP transports.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "log/QXLog.h"
#include "transport/QXCommInterfaces.h"

namespace velquon::transport {

// Base of the STOMP transports. A component: its owner holds it (std::unique_ptr) and
// destroys it; references through IStompCommAdapter do not own it.
// Threading: operations are called on one thread (the main thread in the window). Frames
// read by a receive thread reach OnFrame on that thread when DispatchInThread is true,
// otherwise on the main thread while the receive thread waits. Set the handlers before
// Connect; DispatchInThread may change at any time.
class TQXCommAdapter : public IStompCommAdapter {
 public:
  // `className` names the concrete class in log lines.
  explicit TQXCommAdapter(void* owner, std::string_view className = "TQXCommAdapter");
  ~TQXCommAdapter() override;
  TQXCommAdapter(const TQXCommAdapter&) = delete;
  TQXCommAdapter& operator=(const TQXCommAdapter&) = delete;

  void SetOnConnected(TQXConnectedEvent handler) final { m_onConnected = std::move(handler); }
  const TQXConnectedEvent& GetOnConnected() const final { return m_onConnected; }
  void SetOnFrame(TQXFrameEvent handler) final { m_onFrame = std::move(handler); }
  const TQXFrameEvent& GetOnFrame() const final { return m_onFrame; }
  bool GetDispatchInThread() const final { return m_dispatchInThread; }
  void SetDispatchInThread(bool value) final { m_dispatchInThread = value; }

  void StartListening() override {}
  void StopListening() override {}
  // Trace of the class name, ": " and the text.
  virtual void Log(std::string_view text);
  bool DataAvailable() override { return true; }
  // EQXFeatureNotImplemented "Feature not implemented".
  void Receive() override;

  // Exception "Transport layer is already connected" while Connected().
  void CheckNotConnected() const;
  void* Owner() const { return m_owner; }

 protected:
  // Hands one frame text to OnFrame with this transport as sender, on the calling thread.
  void DoFrame(const std::string& frameText);
  const std::shared_ptr<log::ILogging>& Logger() const { return m_logger; }

 private:
  void* m_owner;
  std::string m_className;
  TQXConnectedEvent m_onConnected;
  TQXFrameEvent m_onFrame;
  std::atomic<bool> m_dispatchInThread;
  std::shared_ptr<log::ILogging> m_logger;
};

}  // namespace velquon::transport
