#pragma once

// TXmlConverter, EXmlParseError: the key and QoS XML writer and reader.

#include <memory>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "xmlblaster/xbQosInterfaces.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace velquon::xb {

// A QoS text from the server is not well-formed XML; the message is the parser's.
class EXmlParseError : public platform::Exception {
 public:
  using Exception::Exception;
};

// Escapes text for an attribute value in either quote style: & < ' ", and tab, LF and CR as
// character references (a parser would read them as spaces).
std::string EscapeXmlAttribute(std::string_view text);
// Escapes text for element content: & <, the > that would close "]]>", and CR as a character
// reference (a parser would read it as a line feed).
std::string EscapeXmlText(std::string_view text);
// True when the text is a well-formed XML document with a root element.
bool IsXmlDocument(std::string_view text);

// nanos since 1970-01-01 UTC -> whole seconds of Unix time as a date-time, no time-zone
// shift; a text that is not an integer counts as 0.
TDateTime NanosToDateTime(std::string_view nanos);

// Writes keys and QoS as XML and parses the server's QoS answers through one reusable
// document. Not thread-safe: one converter serves one thread.
class TXmlConverter : public IXmlConverter {
 public:
  TXmlConverter();
  ~TXmlConverter() override;
  TXmlConverter(const TXmlConverter&) = delete;
  TXmlConverter& operator=(const TXmlConverter&) = delete;

  std::string ConnectQosToXml(const IConnectQos& qos) override;
  std::shared_ptr<IConnectReturnQos> ParseConnectReturnQos(const std::string& xml) override;
  std::string DisconnectQosToXml(const IDisconnectQos& qos) override;
  std::string PublishKeyToXml(const IPublishKey& key) override;
  std::string PublishQosToXml(const IPublishQos& qos) override;
  std::shared_ptr<IPublishReturnQos> ParsePublishReturnQos(const std::string& xml) override;
  std::string SubscribeKeyToXml(const ISubscribeKey& key) override;
  std::string SubscribeQosToXml(const ISubscribeQos& qos) override;
  std::shared_ptr<ISubscribeReturnQos> ParseSubscribeReturnQos(const std::string& xml) override;
  std::string UnSubscribeKeyToXml(const IGetKey& key) override;
  std::shared_ptr<IUnSubscribeReturnQos> ParseUnSubscribeReturnQos(const std::string& xml) override;
  std::string GetKeyToXml(const IGetKey& key) override;
  std::string GetQosToXml(const IGetQos& qos) override;
  std::shared_ptr<IUpdateQos> ParseUpdateQos(const std::string& xml) override;
  std::string EraseKeyToXml(const IEraseKey& key) override;
  std::string EraseQosToXml(const IEraseQos& qos) override;

 private:
  // Empties the document and adds the root element.
  pugi::xml_node Begin(const char* rootName);
  // Serialises the document, then empties it.
  std::string Finish(unsigned int extraFlags = 0);
  // Loads `xml` and returns its root element; EXmlParseError when it is not well-formed.
  pugi::xml_node Load(const std::string& xml);

  std::unique_ptr<pugi::xml_document> m_document;
};

}  // namespace velquon::xb
