#pragma once

// TLumbraExpressAdmin, EAdminCmdTimedOutException: the administration-command component.

#include <memory>
#include <string>

#include "log/QXLog.h"
#include "messaging/QXJMSInterfaces.h"
#include "messaging/qxLumbraExpress.h"

namespace velquon::messaging {

// No answer of the command agent within the reply time-out.
class EAdminCmdTimedOutException : public platform::Exception {
 public:
  using Exception::Exception;
};

// Runs the broker's administration console commands through its command agent: one
// connection, one session, a consumer on the reply queue and a producer for the agent topic.
// Not thread-safe; everything runs on the caller's thread and the transport's receive thread
// is never started.
class TLumbraExpressAdmin : public TLumbraConnectionSettings {
 public:
  static constexpr const char* kReplyQueueName = "LumbraExpressAdmin";
  static constexpr const char* kAgentTopicName = "ActiveMQ.Agent";
  static constexpr int kReplyTimeoutMs = 2000;

  TLumbraExpressAdmin();
  ~TLumbraExpressAdmin() override;

  // Sends `command` (8-bit text) and returns the agent's answer. Every request carries a new
  // correlation id; an answer carrying a different one (the late answer to an earlier
  // command) is dropped and the wait goes on within the same time-out.
  // EAdminCmdTimedOutException when no answer arrives in time.
  std::string SendAdminCommand(const std::string& command);

 private:
  void Open() override;
  void ReleaseObjects() noexcept override;
  void Log(const std::string& text);

  std::shared_ptr<log::ILogging> m_logger;
  std::shared_ptr<ISession> m_session;
  std::shared_ptr<IJMSQueue> m_replyQueue;
  std::shared_ptr<IMessageConsumer> m_consumer;
  std::shared_ptr<IMessageProducer> m_producer;
};

}  // namespace velquon::messaging
