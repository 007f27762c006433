#pragma once

// TQXJMSObjectMessage: the object message.

#include <string>

#include "messaging/QXJMSMessage.h"

namespace velquon::messaging {

// Carries an object and its body text (the content field). The message shares ownership of
// its object, so an object set by a transformer lives as long as the message does.
// Not thread-safe.
class TQXJMSObjectMessage : public TQXJMSMessage, public IObjectMessage {
 public:
  using TQXJMSMessage::TQXJMSMessage;
  void SetContent(const std::string& value) override { m_content = value; }
  std::string GetContent() const override { return m_content; }
  void SetObject(TObjectRef value) override { m_object = std::move(value); }
  TObjectRef GetObject() const override { return m_object; }

 private:
  TObjectRef m_object;
};

}  // namespace velquon::messaging
