#pragma once

// TQXJMSMessage, TQXJMSTextMessage, TQXJMSBytesMessage: the plain, text and bytes messages.

#include <string>

#include "messaging/QXMessage.h"

namespace velquon::messaging {

// The plain message of a session's CreateMessage; it answers to no message kind and
// cannot be sent. Not thread-safe.
class TQXJMSMessage : public TQXMessage {
 public:
  using TQXMessage::TQXMessage;
};

// Text kept as UTF-16; UTF-8 on the wire. Not thread-safe.
class TQXJMSTextMessage : public TQXJMSMessage, public ITextMessage {
 public:
  using TQXJMSMessage::TQXJMSMessage;
  void SetText(const std::u16string& value) override { m_text = value; }
  std::u16string GetText() const override { return m_text; }

 private:
  std::u16string m_text;
};

// Body bytes are the content field, sent byte for byte with a content-length. Not thread-safe.
class TQXJMSBytesMessage : public TQXJMSMessage, public IBytesMessage {
 public:
  using TQXJMSMessage::TQXJMSMessage;
  void SetContent(const std::string& value) override { m_content = value; }
  std::string GetContent() const override { return m_content; }
};

}  // namespace velquon::messaging
