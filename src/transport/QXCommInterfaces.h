#pragma once

// IStompCommAdapter, TQXConnectedEvent, TQXFrameEvent: the STOMP transport contract and its events.

#include <functional>
#include <string>
#include <string_view>

namespace velquon::transport {

class IStompCommAdapter;

// OnConnected: called by Connect right after the TCP connection is established, on the thread
// that called Connect; `sender` is the transport's TCP client. The STOMP client sends CONNECT
// from it; Connect then reads the answer. An exception raised here leaves Connect. Unset:
// nothing is sent and Connect still waits for an answer.
using TQXConnectedEvent = std::function<void(void* sender)>;
// OnFrame: called once per complete frame text (see TQXCommAdapterIndy for its two shapes), in
// arrival order. Runs on the thread that called Connect, Receive or ReceiveFrame for the frames
// those read; for the receive thread's frames, on the receive thread when DispatchInThread is
// true, else on the main thread while the receive thread waits. The reader goes on only after
// it returns. An exception leaves Connect/Receive/ReceiveFrame, or ends the receive thread (the
// transport logs why). Unset: frames are read and dropped.
using TQXFrameEvent = std::function<void(IStompCommAdapter* sender, const std::string& frameText)>;

// What the STOMP client needs of a transport: host and port, connect/disconnect, writing frame
// text, and reading frames either on request or from a receive thread.
// Threading and ownership: see TQXCommAdapter. Handlers must be set before Connect.
class IStompCommAdapter {
 public:
  virtual ~IStompCommAdapter() = default;

  virtual void SetOnConnected(TQXConnectedEvent handler) = 0;
  virtual const TQXConnectedEvent& GetOnConnected() const = 0;
  virtual void SetOnFrame(TQXFrameEvent handler) = 0;
  virtual const TQXFrameEvent& GetOnFrame() const = 0;
  virtual void SetPort(int port) = 0;
  virtual int GetPort() const = 0;
  virtual void SetHost(std::string host) = 0;
  virtual std::string GetHost() const = 0;
  virtual bool GetDispatchInThread() const = 0;
  virtual void SetDispatchInThread(bool value) = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  virtual bool DataAvailable() = 0;
  virtual void Receive() = 0;
  // Reads at most one frame; each wait for input is bounded by `timeoutMs` (<= 0: no limit).
  virtual void ReceiveFrame(int timeoutMs) = 0;
  virtual void StartListening() = 0;
  virtual void StopListening() = 0;
  virtual void Send(std::string_view frameText) = 0;
  virtual std::string GetName() const = 0;
};

}  // namespace velquon::transport
