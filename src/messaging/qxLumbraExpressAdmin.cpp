/*
 * Sends broker console commands to its command agent and waits for the matching reply. Open must
 * run before SendAdminCommand: it starts the connection, makes one auto-acknowledge session, the
 * reply queue with its consumer and a producer on the agent topic, and only then sets m_active.
 * SendAdminCommand tags each request with a fresh correlation id and the reply queue, then reads
 * that queue until a matching answer arrives or the time-out ends. ReleaseObjects drops the
 * session objects in the reverse order of their creation.
 */
#include "messaging/qxLumbraExpressAdmin.h"

#include <cstdint>

#include "log/QXLogFactory.h"
#include "messaging/QXJMSConnection.h"
#include "platform/DateTime.h"
#include "platform/Guid.h"
#include "platform/Unicode.h"

namespace velquon::messaging {

TLumbraExpressAdmin::TLumbraExpressAdmin()
    : m_logger(log::TLogFactory::GetLogger("TLumbraExpressAdmin")) {}

TLumbraExpressAdmin::~TLumbraExpressAdmin() {
  Shutdown();
}

void TLumbraExpressAdmin::Log(const std::string& text) {
  log::LogClass(*m_logger, "TLumbraExpressAdmin", text);
}

void TLumbraExpressAdmin::Open() {
  MakeConnection();
  m_connection->Start();
  m_session = m_connection->CreateSession(false, amAutoAcknowledge);
  m_replyQueue = m_session->CreateQueue(kReplyQueueName);
  m_consumer = m_session->CreateConsumer(m_replyQueue);
  m_producer = m_session->CreateProducer(m_session->CreateTopic(kAgentTopicName));
  m_active = true;
}

void TLumbraExpressAdmin::ReleaseObjects() noexcept {
  m_producer.reset();
  m_consumer.reset();
  m_replyQueue.reset();
  m_session.reset();
}

std::string TLumbraExpressAdmin::SendAdminCommand(const std::string& command) {
  if (!m_active) throw platform::Exception("Connection is closed");
  const auto request = m_session->CreateTextMessage(platform::Utf8ToUtf16(command));
  request->SetJMSReplyTo(m_replyQueue);
  const std::string correlationId = platform::NewGuidString();
  request->SetJMSCorrelationID(correlationId);
  m_producer->Send(request);

  const std::uint64_t deadline = platform::TickCountMs() + kReplyTimeoutMs;
  TMessageRef reply;
  for (;;) {
    const std::uint64_t now = platform::TickCountMs();
    if (now >= deadline) break;
    // Waits only for what is left of the time-out: 600 ms after sending, the receive gets 1400 ms,
    // so dropped stray replies never extend the total wait.
    reply = m_consumer->Receive(static_cast<std::int32_t>(deadline - now));
    if (!reply) break;
    const std::string answered = reply->GetJMSCorrelationID();
    // A reply that carries no correlation id is taken as the answer too.
    if (answered.empty() || answered == correlationId) break;
    Log("Dropped a reply to another request, correlation-id " + answered);
    reply.reset();
  }
  if (!reply) {
    throw EAdminCmdTimedOutException("The admin command request timed out.\r\nCommand: \"" +
                                     command + "\"");
  }
  if (const auto text = Supports<ITextMessage>(reply))
    return platform::Utf16ToUtf8(text->GetText());
  // A reply with a content-length arrives as a bytes (or object) message: read it as UTF-8.
  if (const auto bytes = std::dynamic_pointer_cast<IBytesMessage>(reply)) {
    return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes->GetContent()));
  }
  // A reply that is neither a text nor a bytes message yields an empty string.
  return std::string();
}

}  // namespace velquon::messaging
