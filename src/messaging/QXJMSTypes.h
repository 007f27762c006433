#pragma once

// TQXDestination, TQXQueue, TQXTopic, TPrimitiveMap, TQXConsumerID, TQXTransactionContext:
// destinations, the property map and the session's ids.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/QXJMSInterfaces.h"

namespace velquon::messaging {

// Destinations: immutable after creation (the stored type field is never read through the
// queue and topic interfaces). Thread-safe for reading.
class TQXDestination : public virtual IDestination {
 public:
  TDestinationType GetDestinationType() const override { return m_destinationType; }
  void SetDestinationType(TDestinationType type) override { m_destinationType = type; }

 private:
  TDestinationType m_destinationType = dtTopic;
};

class TQXQueue : public TQXDestination, public IJMSQueue {
 public:
  explicit TQXQueue(std::string queueName) : m_queueName(std::move(queueName)) {}
  TDestinationType GetDestinationType() const override { return dtQueue; }
  void SetDestinationType(TDestinationType type) override {
    TQXDestination::SetDestinationType(type);
  }
  std::string GetQueueName() const override { return m_queueName; }

 private:
  std::string m_queueName;
};

class TQXTopic : public TQXDestination, public IJMSTopic {
 public:
  explicit TQXTopic(std::string topicName) : m_topicName(std::move(topicName)) {}
  TDestinationType GetDestinationType() const override { return dtTopic; }
  void SetDestinationType(TDestinationType type) override {
    TQXDestination::SetDestinationType(type);
  }
  std::string GetTopicName() const override { return m_topicName; }

 private:
  std::string m_topicName;
};

// The property map of a message (rules in IPrimitiveMap). Not thread-safe.
class TPrimitiveMap : public IPrimitiveMap {
 public:
  int Count() const override;
  std::string GetString(std::string_view name) const override;
  void SetString(std::string_view name, std::string_view value) override;
  void Clear() override;
  bool ItemExists(std::string_view name) const override;
  void Remove(std::string_view name) override;
  std::string GetName(int index) const override;
  bool GetBoolean(std::string_view name) const override;
  void SetBoolean(std::string_view name, bool value) override;
  std::uint8_t GetByte(std::string_view name) const override;
  void SetByte(std::string_view name, std::uint8_t value) override;
  char GetChar(std::string_view name) const override;
  void SetChar(std::string_view name, char value) override;
  std::int32_t GetInt(std::string_view name) const override;
  void SetInt(std::string_view name, std::int32_t value) override;
  std::u16string GetWideString(std::string_view name) const override;
  void SetWideString(std::string_view name, std::u16string_view value) override;

 private:
  using Entry = std::pair<std::string, std::string>;
  std::vector<Entry>::const_iterator Find(std::string_view name) const;
  std::vector<Entry> m_entries;
};

// A subscription id: a new GUID in braced registry form, fixed at creation.
class TQXConsumerID {
 public:
  TQXConsumerID();
  const std::string& GetValue() const { return m_value; }

 private:
  std::string m_value;
};

// The one transaction id of a session: a new GUID in braced registry form, never changed.
class TQXTransactionContext {
 public:
  TQXTransactionContext();
  const std::string& GetTransactionID() const { return m_transactionId; }

 private:
  std::string m_transactionId;
};

// Letter-case-insensitive comparison of ASCII names (header and property names).
bool SameText(std::string_view a, std::string_view b);

// A decimal integer (optional sign, then digits only) in range of the result; `fallback`
// when the text is not one.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);
std::int64_t StrToInt64Def(std::string_view text, std::int64_t fallback);

}  // namespace velquon::messaging
