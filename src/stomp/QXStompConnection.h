#pragma once

// TQXStompConnection: transport and credentials of a STOMP connection.

#include <memory>
#include <string>
#include <string_view>

#include "log/QXLog.h"
#include "transport/QXCommAdapter.h"
#include "transport/QXCommInterfaces.h"

namespace velquon::stomp {

// Holds the transport and the credentials of a STOMP connection. A component: owned and
// destroyed by its owner. The transport is either borrowed (SetCommAdapter; the caller keeps
// it alive longer than this object) or owned (SetOwnedCommAdapter; destroyed with it).
// Not thread-safe: used on one thread (the main thread in the window).
class TQXStompConnection {
 public:
  virtual ~TQXStompConnection();
  TQXStompConnection(const TQXStompConnection&) = delete;
  TQXStompConnection& operator=(const TQXStompConnection&) = delete;

  // Logs, stores the transport and sets it to localhost:61613.
  void SetCommAdapter(transport::IStompCommAdapter* transport);
  void SetOwnedCommAdapter(std::unique_ptr<transport::TQXCommAdapter> transport);
  transport::IStompCommAdapter* GetCommAdapter() const { return m_transport; }

  // Passed straight to the transport, which refuses changes while connected.
  void SetHost(std::string host);
  std::string GetHost() const;
  void SetPort(int port);
  int GetPort() const;

  const std::string& GetLogin() const { return m_login; }
  void SetLogin(std::string login) { m_login = std::move(login); }
  // Sent in CONNECT; never written to the log.
  const std::string& GetPasscode() const { return m_passcode; }
  void SetPasscode(std::string passcode) { m_passcode = std::move(passcode); }

  // Trace of the actual class name, ": " and the text.
  virtual void Log(std::string_view text);
  virtual void Disconnect() = 0;

 protected:
  // `className` is the actual class's name, used in log lines.
  explicit TQXStompConnection(std::string_view className);

  // The transport; EQXStompError when none is set.
  transport::IStompCommAdapter& Transport() const;
  // Destroys an owned transport now, ending its receive thread. A derived class whose
  // overrides may run on that thread calls this first thing in its destructor.
  void DestroyCommAdapter();
  const std::shared_ptr<log::ILogging>& Logger() const { return m_logger; }

 private:
  std::string m_className;
  transport::IStompCommAdapter* m_transport = nullptr;
  std::unique_ptr<transport::TQXCommAdapter> m_ownedTransport;
  std::string m_login;
  std::string m_passcode;
  std::shared_ptr<log::ILogging> m_logger;
};

}  // namespace velquon::stomp
