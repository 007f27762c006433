#pragma once

// TMsgUnit, TMsgUnitList, XmlBlasterException, EConvertError, TPingEvent, TUpdateEvent: xmlBlaster
// message units, errors and server callbacks.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace velquon::xb {

// One message unit: key XML, content bytes, QoS XML. Immutable value; thread-safe to share.
class TMsgUnit {
 public:
  TMsgUnit(std::string key, std::string content, std::string qos)
      : m_key(std::move(key)), m_content(std::move(content)), m_qos(std::move(qos)) {}

  const std::string& GetKey() const { return m_key; }
  const std::string& GetContent() const { return m_content; }
  const std::string& GetQos() const { return m_qos; }

  friend bool operator==(const TMsgUnit&, const TMsgUnit&) = default;

 private:
  std::string m_key;
  std::string m_content;
  std::string m_qos;
};

// Message units in insertion (wire) order.
using TMsgUnitList = std::vector<TMsgUnit>;

// A server error, a time-out or a missing reply of an xmlBlaster request.
class XmlBlasterException : public platform::Exception {
 public:
  using Exception::Exception;
};

// The server answered a request with an exception (e.g. a refused authorization or an
// unknown administration command): the connection itself is fine.
class XmlBlasterServerException : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
};

// A text that had to be an integer was not one.
class EConvertError : public platform::Exception {
 public:
  using Exception::Exception;
};

// Ping handler: called once per unit of a server "ping", on the thread the transport hands
// messages to (main thread in the window, receive thread in console programs). After the last
// unit the protocol handler answers the ping; it does so without a handler too.
using TPingEvent = std::function<void(const std::string& content)>;
// Update handler: called once per unit of a server "update" with the session id, on the same
// thread as the ping handler; after each call the protocol handler confirms the update to the
// server. Unset: the update is neither handled nor confirmed.
using TUpdateEvent = std::function<void(const std::string& sessionId, const std::string& key,
                                        const std::string& content, const std::string& qos)>;

// Strict decimal conversion: optional sign, then digits only (no blanks, no hex).
// False when `text` is not such a number or does not fit.
bool TryStrToInt64(std::string_view text, std::int64_t& value);
// Like TryStrToInt64, but raises EConvertError naming the text.
std::int64_t StrToInt64(std::string_view text);

}  // namespace velquon::xb
