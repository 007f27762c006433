// libFuzzer target: the xmlBlaster key and QoS XML. Every reader of the server's QoS answers
// takes arbitrary text and refuses it only with EXmlParseError; and a key written for any oid
// or XPath query reads back, through an XML parser, as exactly that oid or query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pugixml.hpp>

#include "xmlblaster/QXXmlConverter.h"
#include "xmlblaster/xbQosTypes.h"

using namespace velquon::xb;

namespace {

template <typename Parse>
void ParseOrRefuse(const Parse& parse) {
  try {
    parse();
  } catch (const EXmlParseError&) {
    // not well-formed: refused with the parser's message
  }
}

// The key's root element as a parser that keeps every character of the text sees it.
pugi::xml_node LoadKey(pugi::xml_document& document, const std::string& xml) {
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                            pugi::encoding_utf8))
    std::abort();  // a key we write must be well-formed whatever it names
  const pugi::xml_node root = document.document_element();
  if (std::string(root.name()) != "key") std::abort();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // One converter for the whole run, as a session keeps one: a refused text must leave it
  // usable for the next.
  static TXmlConverter converter;
  ParseOrRefuse([&] { converter.ParseConnectReturnQos(text); });
  ParseOrRefuse([&] { converter.ParsePublishReturnQos(text); });
  ParseOrRefuse([&] { converter.ParseSubscribeReturnQos(text); });
  ParseOrRefuse([&] { converter.ParseUnSubscribeReturnQos(text); });
  ParseOrRefuse([&] { converter.ParseUpdateQos(text); });
  IsXmlDocument(text);

  // A NUL ends a field of the socket protocol; it never reaches a key.
  if (text.find('\0') != std::string::npos) return 0;
  pugi::xml_document document;
  const std::string oidKey = converter.GetKeyToXml(TGetKey(text, false));
  if (LoadKey(document, oidKey).attribute("oid").value() != text) std::abort();
  const std::string eraseKey = converter.EraseKeyToXml(TEraseKey(text, false));
  if (LoadKey(document, eraseKey).attribute("oid").value() != text) std::abort();
  const std::string queryKey = converter.GetKeyToXml(TGetKey(text, true));
  if (LoadKey(document, queryKey).text().get() != text) std::abort();
  return 0;
}
