/*
 * Implements the parts of the QoS classes that are not inline: the constructors that set up keys,
 * queues and callback ids, the volatile switch, and client properties whose names are compared
 * without regard to case.
 */
#include "xmlblaster/xbQosTypes.h"

#include <algorithm>
#include <cctype>

#include "platform/Guid.h"

namespace velquon::xb {

namespace {

// Equal only when the lengths match and every byte matches after std::tolower, so "Prio" equals
// "PRIO" but not "Prio ".
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Each call makes a separate queue, so no two QoS objects share queue settings.
std::shared_ptr<ICbQueueProperty> MakeQueue(const char* relating) {
  auto queue = std::make_shared<TCbQueueProperty>();
  queue->SetRelating(relating);
  return queue;
}

}  // namespace

TCallbackAddress::TCallbackAddress()
    : m_sessionId(std::string(kCallbackSessionIdPrefix) + platform::NewGuidString()) {}

// Each of the two queues gets its relating tag here; the callback address slot stays empty.
TConnectQos::TConnectQos(std::string user, std::string password)
    : m_user(std::move(user)),
      m_password(std::move(password)),
      m_subjectQueue(MakeQueue("subject")),
      m_callbackQueue(MakeQueue("callback")) {}

// TGetKey("a.b", false) gives oid "a.b" and an empty XPath query.
TGetKey::TGetKey(const std::string& query, bool isXPath)
    : m_isXPath(isXPath), m_xpathQuery(isXPath ? query : ""), m_oid(isXPath ? "" : query) {}

TSubscribeKey::TSubscribeKey(const std::string& query, bool isXPath)
    : m_isXPath(isXPath), m_xpathQuery(isXPath ? query : ""), m_oid(isXPath ? "" : query) {}

TEraseKey::TEraseKey(const std::string& query, bool isXPath)
    : m_oid(isXPath ? "" : query), m_isXPath(isXPath), m_xpathQuery(isXPath ? query : "") {}

// Example: with life time 60000 and forced destroy on, SetVolatile(true) gives 0 and off, and a
// later SetVolatile(false) gives -1. On a QoS that is not volatile, SetVolatile(false) leaves
// 60000 as it is.
void TPublishQos::SetVolatile(bool value) {
  if (value) {
    m_lifeTime = 0;
    m_forceDestroy = false;
  } else if (GetVolatile()) {
    m_lifeTime = -1;
  }
}

// Example: with ("Color","red") stored, AddClientProperty("COLOR","blue") gives ("Color","blue")
// and keeps the stored name's case; AddClientProperty("color","") then removes the pair.
void TPublishQos::AddClientProperty(const std::string& name, const std::string& value) {
  const auto existing =
      std::find_if(m_clientProperties.begin(), m_clientProperties.end(),
                   [&](const auto& property) { return SameTextIgnoringCase(property.first, name); });
  // An empty value for a name that is not present changes nothing.
  if (value.empty()) {
    if (existing != m_clientProperties.end()) m_clientProperties.erase(existing);
  } else if (existing != m_clientProperties.end()) {
    existing->second = value;
  } else {
    m_clientProperties.emplace_back(name, value);
  }
}

}  // namespace velquon::xb
