/*
 * Writes keys and QoS requests as compact single-quoted XML, and reads the server's QoS answers,
 * all through one pugixml document owned by the converter. Each writer starts with Begin, which
 * empties the document and adds the root, and ends with Finish, which serialises the document and
 * empties it again. Each reader calls Load, copies what it needs into a new result object, and
 * then empties the document. Keys with an oid or XPath query are built as strings with the
 * escaping helpers instead. Many optional elements are written only when their value differs from
 * a fixed one.
 */
#include "xmlblaster/QXXmlConverter.h"

#include <algorithm>
#include <climits>

#include <pugixml.hpp>

#include "xmlblaster/xbAccessTypes.h"
#include "xmlblaster/xbQosTypes.h"

namespace velquon::xb {

namespace {

// These are the exact spellings the parsers below compare against ("true"), so writing and reading
// agree.
constexpr const char* BoolText(bool value) {
  return value ? "true" : "false";
}

// The document's output goes straight into a string.
class StringWriter : public pugi::xml_writer {
 public:
  // Holds a reference, so the target string must outlive the writer; Finish keeps both on its
  // stack.
  explicit StringWriter(std::string& out) : m_out(out) {}
  void write(const void* data, std::size_t size) override {
    m_out.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& m_out;
};

// Writes <name>true</name> or <name>false</name>; used both for flags that are always sent and for
// flags sent only when off.
void AddBoolElement(pugi::xml_node parent, const char* name, bool value) {
  parent.append_child(name).text().set(BoolText(value));
}

// Leaves out the history element when it would say one entry, newest first; otherwise writes both
// attributes, e.g. 3 entries oldest first gives numEntries 3 and newestFirst false.
void AddHistory(pugi::xml_node parent, const IReceiveQos& qos) {
  if (qos.GetHistoryEntries() == 1 && qos.GetNewestFirst()) return;
  pugi::xml_node history = parent.append_child("history");
  history.append_attribute("numEntries").set_value(qos.GetHistoryEntries());
  history.append_attribute("newestFirst").set_value(BoolText(qos.GetNewestFirst()));
}

// Only space, tab, CR and LF count as blank; other control characters count as content.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An empty or all-blank text gives false.
bool HasNonBlank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !IsBlank(c); });
}

// Keys formatted directly rather than through the document. The oid or query is escaped for
// its position so that it cannot change the structure of the key.
std::string OidKey(std::string_view oid, std::string_view closing) {
  // Example: oid a'b with closing " />" gives <key oid='a&apos;b' />; the closing text differs by
  // key type.
  return "<key oid='" + EscapeXmlAttribute(oid) + "'" + std::string(closing);
}

std::string XPathKey(std::string_view opening, std::string_view query) {
  // The query goes in as element content, so < and & become references while quotes and brackets
  // stay as written; e.g. //key[@oid='a'] passes unchanged.
  return std::string(opening) + EscapeXmlText(query) + "</key>";
}

}  // namespace

// Builds a new string of at least the input's size; characters outside the cases, including '>'
// and bytes above 127, are copied unchanged.
std::string EscapeXmlAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      // A parser turns a literal tab, line feed or carriage return in an attribute into a
      // space; as references they reach the server as they were.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Parses into a throwaway document, so the converter's shared document is untouched; a parse error
// or a text with no root element gives false.
bool IsXmlDocument(std::string_view text) {
  pugi::xml_document document;
  return document.load_buffer(text.data(), text.size()) && document.document_element() != nullptr;
}

// Unlike the attribute form, quotes, tab and LF stay literal, because they keep their value in
// element content.
std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') {
      out += "&gt;";
    } else if (c == '\r') {
      out += "&#13;";  // a parser reads a literal CR, or CR LF, as one line feed
    } else {
      out += c;
    }
  }
  return out;
}

// Integer division truncates toward zero and drops the sub-second part; e.g. 1500000000123456789
// gives 1500000000 s, which is 17361.11 days, so the result is 42930.11.
TDateTime NanosToDateTime(std::string_view nanos) {
  constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
  constexpr double kSecondsPerDay = 86400.0;
  std::int64_t value = 0;
  if (!TryStrToInt64(nanos, value)) value = 0;
  const std::int64_t seconds = value / 1000000 / 1000;
  return kUnixEpochDays + static_cast<double>(seconds) / kSecondsPerDay;
}

// The document lives on the heap so the header needs only forward declarations of the parser
// types; the destructor is defined here, where those types are complete.
TXmlConverter::TXmlConverter() : m_document(std::make_unique<pugi::xml_document>()) {}

TXmlConverter::~TXmlConverter() = default;

pugi::xml_node TXmlConverter::Begin(const char* rootName) {
  m_document->reset();
  // The returned node belongs to m_document and stays valid only until the next reset.
  return m_document->append_child(rootName);
}

// Raw format writes no indentation or line breaks, no XML declaration, and single-quoted
// attributes, the same quote style the string-built keys use; extraFlags adds to these, as
// PublishKeyToXml does.
std::string TXmlConverter::Finish(unsigned int extraFlags) {
  std::string xml;
  StringWriter writer(xml);
  m_document->save(writer, "",
                   pugi::format_raw | pugi::format_no_declaration |
                       pugi::format_attribute_single_quote | extraFlags,
                   pugi::encoding_utf8);
  // Emptied at once, so the document holds nothing between calls.
  m_document->reset();
  return xml;
}

// Resets before parsing so the returned root belongs to this text; on failure the document is
// emptied again and the exception carries pugixml's description and byte offset, in the form "...
// at offset 17".
pugi::xml_node TXmlConverter::Load(const std::string& xml) {
  m_document->reset();
  const pugi::xml_parse_result parsed = m_document->load_buffer(xml.data(), xml.size());
  if (!parsed) {
    m_document->reset();
    throw EXmlParseError(std::string(parsed.description()) + " at offset " +
                         std::to_string(parsed.offset));
  }
  return m_document->document_element();
}

// Writes the login section, the session limits and an optional persistent marker, then two queue
// elements: the subject queue with all its limits and overflow rule, and the callback queue with
// entry limits only, holding one callback child per address. Both queue properties are
// dereferenced without a check, so they must be set.
std::string TXmlConverter::ConnectQosToXml(const IConnectQos& qos) {
  pugi::xml_node root = Begin("qos");

  pugi::xml_node security = root.append_child("securityService");
  security.append_attribute("type").set_value("htpasswd");
  security.append_attribute("version").set_value("1.0");
  // The server parses the section's text as XML, so user name and password are escaped as
  // element content: a raw "&" or "<" would fail its parser, and an escaped "]]>" cannot end
  // the section early.
  security.append_child(pugi::node_cdata)
      .set_value(("<user>" + EscapeXmlText(qos.GetUser()) + "</user><passwd>" +
                  EscapeXmlText(qos.GetPassword()) + "</passwd>")
                     .c_str());

  pugi::xml_node session = root.append_child("session");
  session.append_attribute("name").set_value(qos.GetSessionName().c_str());
  session.append_attribute("timeout").set_value(qos.GetSessionTimeout());
  session.append_attribute("maxSessions").set_value(qos.GetMaxSessions());

  // An empty <persistent> element is the marker; nothing is written when the flag is off.
  if (qos.GetPersistent()) root.append_child("persistent");

  const std::shared_ptr<ICbQueueProperty> subject = qos.GetSubjectQueue();
  pugi::xml_node subjectQueue = root.append_child("queue");
  subjectQueue.append_attribute("relating").set_value(subject->GetRelating().c_str());
  subjectQueue.append_attribute("type").set_value(subject->GetType().c_str());
  subjectQueue.append_attribute("version").set_value(subject->GetVersion().c_str());
  subjectQueue.append_attribute("maxEntries").set_value(subject->GetMaxEntries());
  subjectQueue.append_attribute("maxBytes").set_value(subject->GetMaxBytes());
  subjectQueue.append_attribute("maxEntriesCache").set_value(subject->GetMaxEntriesCache());
  subjectQueue.append_attribute("maxBytesCache").set_value(subject->GetMaxBytesCache());
  subjectQueue.append_attribute("onOverflow").set_value(subject->GetOnOverflow().c_str());

  const std::shared_ptr<ICbQueueProperty> callback = qos.GetCallbackQueue();
  pugi::xml_node callbackQueue = root.append_child("queue");
  callbackQueue.append_attribute("relating").set_value(callback->GetRelating().c_str());
  callbackQueue.append_attribute("maxEntries").set_value(callback->GetMaxEntries());
  callbackQueue.append_attribute("maxEntriesCache").set_value(callback->GetMaxEntriesCache());

  // Addresses are read by index from 0 up to the count; a count of 0 leaves the callback queue
  // without children.
  for (int i = 0; i < qos.GetCallbackAddressCount(); ++i) {
    const std::shared_ptr<ICallbackAddress> address = qos.GetCallbackAddress(i);
    pugi::xml_node node = callbackQueue.append_child("callback");
    node.append_attribute("type").set_value(address->GetType().c_str());
    node.append_attribute("sessionId").set_value(address->GetSessionId().c_str());
    node.append_attribute("pingInterval").set_value(address->GetPingInterval());
    node.text().set(address->GetAddress().c_str());
  }
  return Finish();
}

// A missing session element or attribute gives an empty session id; reconnected is true only for
// the exact text "true", so "True" or " true" give false.
std::shared_ptr<IConnectReturnQos> TXmlConverter::ParseConnectReturnQos(const std::string& xml) {
  const pugi::xml_node root = Load(xml);
  auto result = std::make_shared<TConnectReturnQos>();
  result->SetSessionId(root.child("session").attribute("sessionId").value());
  const pugi::xml_node reconnected = root.child("reconnected");
  result->SetReconnected(reconnected && std::string_view(reconnected.text().get()) == "true");
  // The root node points into m_document, so all reading is done before the reset.
  m_document->reset();
  return result;
}

// Both flags are always written, whether true or false.
std::string TXmlConverter::DisconnectQosToXml(const IDisconnectQos& qos) {
  pugi::xml_node root = Begin("qos");
  AddBoolElement(root, "deleteSubjectQueue", qos.GetDeleteSubjectQueue());
  AddBoolElement(root, "clearSessions", qos.GetClearSessions());
  return Finish();
}

std::string TXmlConverter::PublishKeyToXml(const IPublishKey& key) {
  pugi::xml_node root = Begin("key");
  // Oid and content type are always written, even when empty; the extended type is written only
  // when non-empty.
  root.append_attribute("oid").set_value(key.GetOid().c_str());
  root.append_attribute("contentMime").set_value(key.GetContentMime().c_str());
  if (!key.GetContentMimeExtended().empty()) {
    root.append_attribute("contentMimeExtended").set_value(key.GetContentMimeExtended().c_str());
  }
  const std::string tags = key.GetClientTags();
  // No client tags, or only blanks, gives a key with no child.
  if (!HasNonBlank(tags)) return Finish();

  // The tags are caller-supplied raw XML by design; they replace an empty placeholder that
  // is written in the long form for exactly this purpose. Attribute values are escaped, so
  // the placeholder's first occurrence is the element itself.
  root.append_child("clienttags");
  // The long form makes pugixml write <clienttags></clienttags> instead of a self-closing tag, so
  // the exact placeholder text can be found.
  std::string xml = Finish(pugi::format_no_empty_element_tags);
  constexpr std::string_view kPlaceholder = "<clienttags></clienttags>";
  const std::size_t at = xml.find(kPlaceholder);
  // The raw tags take the whole placeholder's place, e.g. tags <a>1</a> give <key oid='x'
  // contentMime='text/plain'><a>1</a></key>.
  if (at != std::string::npos) xml.replace(at, kPlaceholder.size(), tags);
  return xml;
}

// Writes only what departs from fixed values: priority when it is not 5, expiration when the
// lifetime is not -1 (with forceDestroy), persistent when set, and forceUpdate and subscribable
// when off; then every client property and destination.
std::string TXmlConverter::PublishQosToXml(const IPublishQos& qos) {
  pugi::xml_node root = Begin("qos");
  if (qos.GetPriority() != 5) root.append_child("priority").text().set(qos.GetPriority());
  if (qos.GetLifeTime() != -1) {
    pugi::xml_node expiration = root.append_child("expiration");
    expiration.append_attribute("lifeTime").set_value(qos.GetLifeTime());
    expiration.append_attribute("forceDestroy").set_value(BoolText(qos.GetForceDestroy()));
  }
  if (qos.GetPersistent()) root.append_child("persistent");
  if (!qos.GetForceUpdate()) AddBoolElement(root, "forceUpdate", false);
  if (!qos.GetSubscribable()) AddBoolElement(root, "subscribable", false);
  for (const auto& [name, value] : qos.GetClientProperties()) {
    pugi::xml_node property = root.append_child("clientProperty");
    property.append_attribute("name").set_value(name.c_str());
    property.text().set(value.c_str());
  }
  // Each destination is sent as an exact oid; forceQueuing appears only when true.
  for (const std::shared_ptr<IP2PDestination>& destination : qos.GetDestinations()) {
    pugi::xml_node node = root.append_child("destination");
    node.append_attribute("queryType").set_value("EXACT");
    if (destination->GetForceQueuing()) node.append_attribute("forceQueuing").set_value("true");
    node.text().set(destination->GetOid().c_str());
  }
  return Finish();
}

std::shared_ptr<IPublishReturnQos> TXmlConverter::ParsePublishReturnQos(const std::string& xml) {
  const pugi::xml_node root = Load(xml);
  auto result = std::make_shared<TPublishReturnQos>();
  const pugi::xml_node timestamp = root.child("rcvTimestamp");
  // Without rcvTimestamp the result keeps its default timestamp.
  if (timestamp) result->SetRcvTimestamp(NanosToDateTime(timestamp.attribute("nanos").value()));
  m_document->reset();
  return result;
}

std::string TXmlConverter::SubscribeKeyToXml(const ISubscribeKey& key) {
  // An XPath key keeps an empty oid attribute beside the query type; otherwise only the escaped
  // oid is written.
  if (key.GetIsXPath()) return XPathKey("<key oid='' queryType='XPATH'>", key.GetXPathQuery());
  return OidKey(key.GetOid(), " />");
}

// An id, when set, is written twice: as the subscribe element's attribute and as an id element.
// Persistent is written only when on, the other flags only when off, then the history unless it is
// one entry, newest first.
std::string TXmlConverter::SubscribeQosToXml(const ISubscribeQos& qos) {
  pugi::xml_node root = Begin("qos");
  const std::string id = qos.GetSubscriptionId();
  if (!id.empty()) {
    root.append_child("subscribe").append_attribute("id").set_value(id.c_str());
    root.append_child("id").text().set(id.c_str());
  }
  if (qos.GetPersistent()) AddBoolElement(root, "persistent", true);
  if (!qos.GetMeta()) AddBoolElement(root, "meta", false);
  if (!qos.GetContent()) AddBoolElement(root, "content", false);
  if (!qos.GetMultiSubscribe()) AddBoolElement(root, "multiSubscribe", false);
  if (!qos.GetLocal()) AddBoolElement(root, "local", false);
  if (!qos.GetInitialUpdate()) AddBoolElement(root, "initialUpdate", false);
  if (!qos.GetNotify()) AddBoolElement(root, "notify", false);
  AddHistory(root, qos);
  return Finish();
}

std::shared_ptr<ISubscribeReturnQos> TXmlConverter::ParseSubscribeReturnQos(
    const std::string& xml) {
  const pugi::xml_node root = Load(xml);
  auto result = std::make_shared<TSubscribeReturnQos>();
  // A missing subscribe element or id attribute gives an empty subscription id.
  result->SetSubscriptionId(root.child("subscribe").attribute("id").value());
  m_document->reset();
  return result;
}

std::string TXmlConverter::UnSubscribeKeyToXml(const IGetKey& key) {
  // Unlike the subscribe and get keys, the XPath form here carries no oid attribute.
  if (key.GetIsXPath()) return XPathKey("<key queryType='XPATH'>", key.GetXPathQuery());
  return OidKey(key.GetOid(), " />");
}

std::shared_ptr<IUnSubscribeReturnQos> TXmlConverter::ParseUnSubscribeReturnQos(
    const std::string& xml) {
  const pugi::xml_node root = Load(xml);
  auto result = std::make_shared<TUnSubscribeReturnQos>();
  // Read from the same place as the subscribe answer; a missing one gives an empty id.
  result->SetSubscriptionId(root.child("subscribe").attribute("id").value());
  m_document->reset();
  return result;
}

std::string TXmlConverter::GetKeyToXml(const IGetKey& key) {
  if (key.GetIsXPath()) return XPathKey("<key oid='' queryType='XPATH'>", key.GetXPathQuery());
  return OidKey(key.GetOid(), " />");
}

std::string TXmlConverter::GetQosToXml(const IGetQos& qos) {
  pugi::xml_node root = Begin("qos");
  // Content is sent only when off; history follows AddHistory's rule.
  if (!qos.GetContent()) AddBoolElement(root, "content", false);
  AddHistory(root, qos);
  return Finish();
}

// Absent elements leave the result's defaults; elements that are present but unreadable fall back
// to fixed values.
std::shared_ptr<IUpdateQos> TXmlConverter::ParseUpdateQos(const std::string& xml) {
  const pugi::xml_node root = Load(xml);
  auto result = std::make_shared<TUpdateQos>();
  result->SetSender(root.child("sender").text().get());

  if (const pugi::xml_node priority = root.child("priority")) {
    std::int64_t value = 0;
    // Out of the byte's range is as wrong as not a number.
    if (!TryStrToInt64(priority.text().get(), value) || value < 0 || value > 255) value = 5;
    result->SetPriority(static_cast<std::uint8_t>(value));
  }
  if (const pugi::xml_node expiration = root.child("expiration")) {
    // A lifetime that is not an integer or does not fit an int becomes 0, e.g. 3000000000 gives 0;
    // forceDestroy is true only for the exact text "true".
    std::int64_t lifeTime = 0;
    if (!TryStrToInt64(expiration.attribute("lifeTime").value(), lifeTime) ||
        lifeTime < INT32_MIN || lifeTime > INT32_MAX) {
      lifeTime = 0;
    }
    result->SetLifeTime(static_cast<int>(lifeTime));
    result->SetForceDestroy(std::string_view(expiration.attribute("forceDestroy").value()) ==
                            "true");
  }
  if (const pugi::xml_node timestamp = root.child("rcvTimestamp")) {
    result->SetRcvTimestamp(NanosToDateTime(timestamp.attribute("nanos").value()));
  }
  m_document->reset();
  return result;
}

std::string TXmlConverter::EraseKeyToXml(const IEraseKey& key) {
  // XPath erase keys carry no oid attribute; the oid form closes with "/>" without the space the
  // other keys use.
  if (key.GetIsXPath()) return XPathKey("<key queryType='XPATH'>", key.GetXPathQuery());
  return OidKey(key.GetOid(), "/>");
}

std::string TXmlConverter::EraseQosToXml(const IEraseQos& qos) {
  pugi::xml_node root = Begin("qos");
  pugi::xml_node erase = root.append_child("erase");
  erase.append_attribute("forceDestroy").set_value(BoolText(qos.GetForceDestroy()));
  // History is nested inside the erase element and written only when the count is not 1, with no
  // newestFirst attribute.
  if (qos.GetHistoryEntries() != 1) {
    erase.append_child("history").append_attribute("numEntries").set_value(qos.GetHistoryEntries());
  }
  return Finish();
}

}  // namespace velquon::xb
