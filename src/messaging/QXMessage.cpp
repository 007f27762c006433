/*
 * Message header state with a bounded priority setter and an acknowledgement sent through the
 * client of the message's connection.
 */
#include "messaging/QXMessage.h"

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "messaging/QXJMSTypes.h"

namespace velquon::messaging {

TQXMessage::TQXMessage(std::weak_ptr<TQXJMSConnection> connection)
    : m_properties(std::make_shared<TPrimitiveMap>()), m_connection(std::move(connection)) {}

void TQXMessage::SetJMSPriority(std::int32_t value) {
  // Only values above 9 are refused; 9 itself is stored.
  if (value > 9) throw platform::Exception("JMS_MAX_PRIORITY");
  m_priority = value;
}

void TQXMessage::Acknowledge() {
  const auto connection = m_connection.lock();
  if (!connection) throw platform::Exception("Connection is closed");
  // The ack names this message by m_messageId.
  connection->GetClient().Ack(m_messageId, "");
}

}  // namespace velquon::messaging
