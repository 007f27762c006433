/*
 * Translates between JMS-style message objects and STOMP frames for TQXJMSClient. Outgoing,
 * SendMessage checks the message kind, MapMessageToFrame fills a fresh frame with headers,
 * properties and a body, and the base client's Send transmits it. Incoming, StompFrameAvailable
 * picks a bytes, object or text message from the frame's headers, fills it through
 * MapFrameToMessage, stores it in m_lastMessage and calls the handler. ReceiveMessage clears
 * m_lastMessage, drives one read on the transport and returns what the callback stored. Times
 * cross the wire as whole-second epoch milliseconds.
 */
#include "messaging/QXJMSClient.h"

#include <algorithm>
#include <cmath>

#include "messaging/QXJMSConnection.h"
#include "messaging/QXJMSMessage.h"
#include "messaging/QXJMSObjectMessage.h"
#include "messaging/QXJMSTypes.h"
#include "platform/DateTime.h"
#include "platform/MainThread.h"
#include "platform/Unicode.h"
#include "stompframe/QXStompFrame.h"
#include "stompframe/QXStompTypes.h"
#include "transport/QXAdapterRegistry.h"
#include "transport/QXCommAdapterIndy.h"

namespace velquon::messaging {

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time
constexpr double kSecondsPerDay = 86400.0;

// The local 8-bit code page is UTF-8 here: bytes go through UTF-16 so that malformed
// sequences become U+FFFD instead of travelling on.
std::string NormalizeUtf8(std::string_view text) {
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
}

}  // namespace

std::int64_t DateTimeToEpochMillis(TDateTime value) {
  // The value is rounded to whole seconds, so milliseconds are lost. A UTC value of day 25569.5
  // gives 43200 s, which becomes 43200000; 2.5 s becomes 2000.
  const double seconds = (platform::LocalToUtc(value) - kUnixEpochDays) * kSecondsPerDay;
  return static_cast<std::int64_t>(std::nearbyint(seconds)) * 1000;  // ties to even
}

TDateTime EpochMillisToDateTime(std::int64_t milliseconds) {
  // Sub-second parts are dropped toward zero. For example, 1999 gives 1 s and -1500 gives -1 s.
  const std::int64_t seconds = milliseconds / 1000;  // truncation toward zero
  return platform::UtcToLocal(kUnixEpochDays + static_cast<double>(seconds) / kSecondsPerDay);
}

std::string GetDestinationName(const TDestinationRef& destination) {
  // The destination type and the interface cast must agree. A null destination, another type or a
  // failed cast all reach the throw below.
  if (destination) {
    switch (destination->GetDestinationType()) {
      case dtTopic:
        if (const auto topic = std::dynamic_pointer_cast<IJMSTopic>(destination)) {
          return "/topic/" + topic->GetTopicName();
        }
        break;
      case dtQueue:
        if (const auto queue = std::dynamic_pointer_cast<IJMSQueue>(destination)) {
          return "/queue/" + queue->GetQueueName();
        }
        break;
      default:
        break;
    }
  }
  throw platform::Exception("GetDestinationName");
}

void CheckReservedProperty(std::string_view name) {
  // Both tests compare exactly, so "ActiveMQ.x" passes while "activemq.x" is refused.
  const bool reserved =
      name.starts_with("activemq.") ||
      std::find(stomp::kStompReservedHeaders.begin(), stomp::kStompReservedHeaders.end(), name) !=
          stomp::kStompReservedHeaders.end();
  if (reserved) {
    throw stomp::EQXReservedProperty(platform::Format("%s is a reserved property name", {name}));
  }
}

void MapMessageToFrame(const IMessage& message, stomp::IStompFrame& frame) {
  // correlation-id and type are always set, even when empty. expires, persistent, priority and
  // reply-to appear only when they differ from their defaults of 0, non-persistent, 4 and none.
  frame.SetHeader("correlation-id", message.GetJMSCorrelationID());
  if (message.GetJMSExpiration() != 0) {
    frame.SetHeader("expires", std::to_string(DateTimeToEpochMillis(message.GetJMSExpiration())));
  }
  if (message.GetJMSDeliveryMode() == dmPersistent) frame.SetHeader("persistent", "true");
  if (message.GetJMSPriority() != 4) {
    frame.SetHeader("priority", std::to_string(message.GetJMSPriority()));
  }
  if (const auto replyTo = message.GetJMSReplyTo()) {
    frame.SetHeader("reply-to", GetDestinationName(replyTo));
  }
  frame.SetHeader("type", message.GetJMSType());
  if (const auto* own = dynamic_cast<const TQXMessage*>(&message)) {
    frame.SetHeader("transaction", own->GetTransactionID());
  }
  const auto properties = message.GetProperties();
  for (int i = 0; i < properties->Count(); ++i) {
    const std::string name = properties->GetName(i);
    // One reserved name aborts the whole mapping. Send builds a fresh frame each time, so the
    // partly filled frame is discarded.
    CheckReservedProperty(name);
    frame.SetHeader(name, properties->GetString(name));
  }

  // The first interface that matches decides the body. Object content is tagged with
  // transformation, which StompFrameAvailable uses to rebuild an object message.
  if (const auto* text = dynamic_cast<const ITextMessage*>(&message)) {
    frame.SetBody(platform::Utf16ToUtf8(text->GetText()));
  } else if (const auto* object = dynamic_cast<const IObjectMessage*>(&message)) {
    frame.SetBody(NormalizeUtf8(object->GetContent()));
    frame.SetHeader("transformation", "jms-json");
  } else if (const auto* bytes = dynamic_cast<const IBytesMessage*>(&message)) {
    frame.SetBody(bytes->GetContent());
  } else {
    throw platform::Exception("Unsupported JMS Message Type");
  }
}

void MapFrameToMessage(IMessage& message, const stomp::IStompFrame& frame) {
  message.SetJMSMessageID(frame.GetHeader("message-id"));
  message.SetJMSCorrelationID(frame.GetHeader("correlation-id"));
  // A missing or unparsable expires or timestamp becomes 0 ms and so the epoch in local time, not
  // a zero date-time.
  message.SetJMSExpiration(EpochMillisToDateTime(StrToInt64Def(frame.GetHeader("expires"), 0)));
  message.SetJMSDeliveryMode(frame.GetHeader("persistent") == "true" ? dmPersistent
                                                                     : dmNonPersistent);
  message.SetJMSPriority(StrToIntDef(frame.GetHeader("priority"), 4));
  message.SetJMSTimestamp(EpochMillisToDateTime(StrToInt64Def(frame.GetHeader("timestamp"), 0)));
  message.SetJMSType(frame.GetHeader("type"));
  const auto properties = message.GetProperties();
  // Every header is copied into the properties, including message-id, destination and
  // subscription. TQXJMSSession::DispatchMessage reads subscription from here to find the
  // consumer.
  for (const auto& header : frame.GetHeaders()) properties->SetString(header.Name, header.Value);
}

TQXJMSClient::TQXJMSClient() : TQXStompCustomClient("TQXJMSClient") {
  // Throws before any adapter is created, so a client without a transport never exists.
  if (transport::AdapterClassCount() <= 0) {
    throw stomp::EQXNoCommAdapterInstalled("No communication adapter registered");
  }
  Log("Set default communication adapter");
  SetOwnedCommAdapter(transport::CreateDefaultAdapter(this));
}

TQXJMSClient::~TQXJMSClient() {
  DestroyCommAdapter();
}

void TQXJMSClient::SendMessage(const TMessageRef& message, const std::string& destinationName) {
  bool isText = false;
  // Text and object messages go out as text (no content-length); bytes messages go out without the
  // text flag.
  if (Supports<ITextMessage>(message) || Supports<IObjectMessage>(message)) {
    isText = true;
  } else if (!Supports<IBytesMessage>(message)) {
    throw platform::Exception("Unsupported JMS Message Type");
  }
  Send(message, destinationName, std::string(), isText);
}

void TQXJMSClient::Send(const TMessageRef& message, const std::string& destinationName,
                        const std::string& receipt, bool isText) {
  Log("Send (JMSMessage)");
  stomp::TQXStompFrame frame;
  MapMessageToFrame(*message, frame);
  TQXStompCustomClient::Send(destinationName, frame.GetBody(), frame.GetHeaders(), isText, receipt);
}

void TQXJMSClient::StompFrameAvailable(const stomp::IStompFramePtr& frame) {
  TQXStompCustomClient::StompFrameAvailable(frame);
  Log("StompFrameAvailable");
  m_lastMessage.reset();
  TMessageRef message;
  // The kind is chosen by header presence: content-length gives bytes, transformation gives
  // object, anything else gives text. A text frame that carries content-length therefore arrives
  // as a bytes message.
  if (!frame->GetHeader("content-length").empty()) {
    auto bytes = std::make_shared<TQXJMSBytesMessage>(m_connection);
    MapFrameToMessage(*bytes, *frame);
    bytes->SetContent(frame->GetBody());
    message = bytes;
  } else if (!frame->GetHeader("transformation").empty()) {
    auto object = std::make_shared<TQXJMSObjectMessage>(m_connection);
    object->SetContent(NormalizeUtf8(frame->GetBody()));
    MapFrameToMessage(*object, *frame);
    message = object;
  } else {
    auto text = std::make_shared<TQXJMSTextMessage>(m_connection);
    MapFrameToMessage(*text, *frame);
    text->SetText(platform::Utf8ToUtf16(frame->GetBody()));
    message = text;
  }
  m_lastMessage = message;
  // A copy: a listener may close the connection that owns this client while it runs.
  const auto handler = m_onJMSMessage;
  if (handler) handler(*this, message);
}

TMessageRef TQXJMSClient::ReceiveMessage(std::int32_t timeout) {
  // Cleared first, so a read that yields no MESSAGE frame returns empty rather than the previous
  // message.
  m_lastMessage.reset();
  try {
    if (timeout != 0) {
      GetCommAdapter()->ReceiveFrame(timeout);
    } else {
      GetCommAdapter()->Receive();
    }
  } catch (const platform::EWaitCancelled&) {
    throw;  // the user gave up waiting: not a missing reply
  } catch (const transport::EQXFrameTooLarge&) {
    throw;  // not a silence: the caller must hear why no message came
  } catch (const platform::Exception& error) {
    // Other transport errors are only logged. The result is whatever StompFrameAvailable stored
    // before the failure, if anything.
    Log(error.Message());
  }
  return m_lastMessage;
}

}  // namespace velquon::messaging
