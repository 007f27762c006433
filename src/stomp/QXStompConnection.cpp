/*
 * Keeps a STOMP connection's transport and credentials. The transport is either borrowed or held
 * in m_ownedTransport, and whenever one is owned, m_transport points at it. Host and port calls go
 * through Transport(), which throws when no adapter is set, so SetCommAdapter must come first.
 */
#include "stomp/QXStompConnection.h"

#include "log/QXLogFactory.h"
#include "stompframe/QXStompTypes.h"

namespace velquon::stomp {

namespace {
constexpr int kStompPort = 61613;
}

TQXStompConnection::TQXStompConnection(std::string_view className)
    : m_className(className), m_logger(log::TLogFactory::GetLogger(className)) {}

TQXStompConnection::~TQXStompConnection() = default;

void TQXStompConnection::SetCommAdapter(transport::IStompCommAdapter* transport) {
  Log("Set communication adapter to " + (transport ? transport->GetName() : std::string()));
  // Any pointer other than the owned one drops ownership. SetOwnedCommAdapter passes the owned
  // pointer itself, so that one survives.
  if (m_ownedTransport && m_ownedTransport.get() != transport) m_ownedTransport.reset();
  m_transport = transport;
  if (!m_transport) return;
  // Each adapter change resets the address to localhost:61613, so a custom host or port must be
  // set afterwards.
  m_transport->SetPort(kStompPort);
  m_transport->SetHost("localhost");
}

void TQXStompConnection::SetOwnedCommAdapter(std::unique_ptr<transport::TQXCommAdapter> transport) {
  auto* borrowed = transport.get();
  m_ownedTransport = std::move(transport);
  SetCommAdapter(borrowed);
}

void TQXStompConnection::DestroyCommAdapter() {
  if (!m_ownedTransport) return;
  // Cleared before the reset so that Transport() throws instead of handing out a destroyed
  // adapter.
  m_transport = nullptr;
  m_ownedTransport.reset();
}

transport::IStompCommAdapter& TQXStompConnection::Transport() const {
  if (!m_transport) throw EQXStompError("No communication adapter set");
  return *m_transport;
}

void TQXStompConnection::SetHost(std::string host) {
  Transport().SetHost(std::move(host));
}
std::string TQXStompConnection::GetHost() const {
  return Transport().GetHost();
}
void TQXStompConnection::SetPort(int port) {
  Transport().SetPort(port);
}
int TQXStompConnection::GetPort() const {
  return Transport().GetPort();
}

void TQXStompConnection::Log(std::string_view text) {
  log::LogClass(*m_logger, m_className, text);
}

}  // namespace velquon::stomp
