#pragma once

// TQXMessage: the header fields and properties every message kind shares.

#include <memory>
#include <string>

#include "messaging/QXJMSInterfaces.h"

namespace velquon::messaging {

class TQXJMSConnection;

// The JMS header fields and the property map shared by every message kind. The connection
// reference does not keep the connection alive; Acknowledge after it is gone raises
// "Connection is closed". Not thread-safe (one thread at a time).
class TQXMessage : public virtual IMessage {
 public:
  explicit TQXMessage(std::weak_ptr<TQXJMSConnection> connection);

  void SetJMSMessageID(const std::string& value) override { m_messageId = value; }
  std::string GetJMSMessageID() const override { return m_messageId; }
  TDestinationRef GetJMSDestination() const override { return m_destination; }
  void SetJMSReplyTo(TDestinationRef value) override { m_replyTo = std::move(value); }
  TDestinationRef GetJMSReplyTo() const override { return m_replyTo; }
  void SetJMSPriority(std::int32_t value) override;
  std::int32_t GetJMSPriority() const override { return m_priority; }
  void SetJMSDeliveryMode(TJMSDeliveryMode value) override { m_deliveryMode = value; }
  TJMSDeliveryMode GetJMSDeliveryMode() const override { return m_deliveryMode; }
  void SetJMSRedelivered(bool value) override { m_redelivered = value; }
  bool GetJMSRedelivered() const override { return m_redelivered; }
  void SetJMSExpiration(TDateTime value) override { m_expiration = value; }
  TDateTime GetJMSExpiration() const override { return m_expiration; }
  void SetJMSCorrelationID(const std::string& value) override { m_correlationId = value; }
  std::string GetJMSCorrelationID() const override { return m_correlationId; }
  std::string GetJMSType() const override { return m_type; }
  void SetJMSType(const std::string& value) override { m_type = value; }
  std::shared_ptr<IPrimitiveMap> GetProperties() const override { return m_properties; }
  void SetJMSTimestamp(TDateTime value) override { m_timestamp = value; }
  TDateTime GetJMSTimestamp() const override { return m_timestamp; }
  void Acknowledge() override;

  void SetJMSDestination(TDestinationRef value) { m_destination = std::move(value); }
  const std::weak_ptr<TQXJMSConnection>& GetConnection() const { return m_connection; }
  void SetConnection(std::weak_ptr<TQXJMSConnection> connection) {
    m_connection = std::move(connection);
  }
  const std::string& GetTransactionID() const { return m_transactionId; }
  void SetTransactionID(const std::string& value) { m_transactionId = value; }

 protected:
  // Body of bytes and object messages (8-bit).
  std::string m_content;

 private:
  std::string m_messageId;
  std::string m_correlationId;
  TDateTime m_expiration = 0;
  TJMSDeliveryMode m_deliveryMode = dmNonPersistent;
  std::int32_t m_priority = 4;
  TDestinationRef m_replyTo;
  TDestinationRef m_destination;
  TDateTime m_timestamp = 0;
  bool m_redelivered = false;
  std::shared_ptr<IPrimitiveMap> m_properties;
  std::string m_type;
  std::weak_ptr<TQXJMSConnection> m_connection;
  std::string m_transactionId;
};

}  // namespace velquon::messaging
