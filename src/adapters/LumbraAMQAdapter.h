#pragma once

// TLumbraAMQAdapter: the ActiveMQ adapter.

#include <cstdint>
#include <string>

#include "adapters/AdapterSupport.h"

namespace velquon::adapters {

// Adapter for Apache ActiveMQ: every request is one console command sent to the broker's
// command agent through a TLumbraExpressAdmin that is opened for that command and closed
// after it, so there is no standing connection and Connect/Disconnect do nothing.
// Not thread-safe: main thread only; each call blocks until the agent answers or the
// component's time-out (2000 ms for the answer, 1000 ms for CONNECTED) passes.
class TLumbraAMQAdapter : public TAdapterSupport {
 public:
  static constexpr std::int32_t kDefaultPort = 61613;

  TLumbraAMQAdapter() = default;
  // Tests and tools reach a broker on another STOMP port; registrations always use 61613.
  explicit TLumbraAMQAdapter(std::int32_t port) : m_port(port) {}

  std::string GetDisplayName() override { return "Apache ActiveMQ"; }
  // The console runs the broker's own "help".
  std::string GetHelp() override { return "*help"; }
  std::string GetVersion() override;
  std::string ExecuteCommand(const std::string& command) override;
  // Server information, then clients, queues and topics; an error ends it at that step and
  // the lists of later steps keep what they held.
  void Refresh() override;
  void ReadClientInfo(const std::shared_ptr<IClient>& client) override;
  void ReadQueueInfo(const std::shared_ptr<IQueue>& queue) override;
  void ReadTopicInfo(const std::shared_ptr<ITopic>& topic) override;

  // Opens a component on the registration's host and credentials, sends `command` and
  // returns the reply unchanged; every error (the time-out included) passes through.
  std::string RunAdminCommand(const std::string& command);
  // The reply's non-empty lines, each followed by CR LF.
  std::string RunAdminQuery(const std::string& command);

 private:
  std::int32_t m_port = kDefaultPort;
};

}  // namespace velquon::adapters
