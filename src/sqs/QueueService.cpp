/*
 * The SQS SOAP 1.1 client: builds request envelopes with pugixml, posts them through the HTTPS
 * client or a replaced transport, and reads the typed results back. Invoke is the single path
 * every port method takes. It takes the queued out headers, builds the envelope, sends it, parses
 * the answer, then checks the envelope, a fault, the HTTP status and the response element, in that
 * order. Port methods add request children through a callback and read results with Required and
 * ReadList, which raise ESoapError when an element is missing. Because pugixml does not resolve
 * namespaces, elements are matched by looking up the xmlns declarations of their ancestors.
 */
#include "sqs/QueueService.h"

#include "platform/SystemInfo.h"
#include "sqs/QXSqsBody.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <string_view>

namespace velquon::sqs {

namespace {

// These prefixes are used only when writing; reading matches elements by namespace URI, so an
// answer may use any prefixes.
constexpr std::string_view kEnvPrefix = "soapenv";
constexpr std::string_view kServicePrefix = "sqs";
constexpr std::string_view kSecurityPrefix = "aws";

// --- Writing

struct StringWriter : pugi::xml_writer {
  // pugixml may call write many times with pieces of the output, so each piece is appended.
  std::string Text;
  void write(const void* data, size_t size) override {
    Text.append(static_cast<const char*>(data), size);
  }
};

// For example, ("sqs", "QueueUrl") gives "sqs:QueueUrl".
std::string Qualified(std::string_view prefix, std::string_view local) {
  return std::string(prefix) + ":" + std::string(local);
}

// Appends a child in the service namespace whose text is value, e.g.
// <sqs:QueueName>q1</sqs:QueueName>.
void AddText(pugi::xml_node& parent, std::string_view name, const std::string& value) {
  parent.append_child(Qualified(kServicePrefix, name).c_str()).text().set(value.c_str());
}

// An empty string leaves the element out of the request.
void AddOptional(pugi::xml_node& parent, std::string_view name, const std::string& value) {
  if (!value.empty()) AddText(parent, name, value);
}

// An unset value leaves the element out; a set one is written in decimal, so 30 becomes "30".
void AddOptional(pugi::xml_node& parent, std::string_view name, std::optional<int> value) {
  if (value) AddText(parent, name, std::to_string(*value));
}

// Known namespaces get their fixed prefix; any other is numbered by first appearance and reuses
// its number when it appears again. For example, namespaces A, B, A give h1, h2, h1 and leave
// extra as [A, B].
std::string PrefixFor(const std::string& ns, std::vector<std::string>& extra) {
  if (ns == kSecurityNamespace) return std::string(kSecurityPrefix);
  if (ns == kServiceNamespace) return std::string(kServicePrefix);
  for (size_t i = 0; i < extra.size(); ++i) {
    if (extra[i] == ns) return "h" + std::to_string(i + 1);
  }
  extra.push_back(ns);
  return "h" + std::to_string(extra.size());
}

// The Header element is written only when there are headers. Its namespace declarations go on the
// Envelope after the loop, because the prefixes are known only once every header is mapped. The
// aws prefix is declared only if some header used it.
std::string BuildEnvelope(const std::string& operation, const std::vector<TSoapHeader>& headers,
                          const std::function<void(pugi::xml_node&)>& fillRequest) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node envelope = doc.append_child(Qualified(kEnvPrefix, "Envelope").c_str());
  envelope.append_attribute(Qualified("xmlns", kEnvPrefix).c_str()) = kSoapEnvelopeNamespace;
  envelope.append_attribute(Qualified("xmlns", kServicePrefix).c_str()) = kServiceNamespace;
  if (!headers.empty()) {
    pugi::xml_node header = envelope.append_child(Qualified(kEnvPrefix, "Header").c_str());
    std::vector<std::string> extra;
    bool security = false;
    for (const TSoapHeader& h : headers) {
      const std::string prefix = PrefixFor(h.Namespace, extra);
      security = security || prefix == kSecurityPrefix;
      header.append_child(Qualified(prefix, h.Name).c_str()).text().set(h.Value.c_str());
    }
    if (security) {
      envelope.append_attribute(Qualified("xmlns", kSecurityPrefix).c_str()) = kSecurityNamespace;
    }
    for (size_t i = 0; i < extra.size(); ++i) {
      envelope.append_attribute(("xmlns:h" + std::to_string(i + 1)).c_str()) = extra[i].c_str();
    }
  }
  pugi::xml_node body = envelope.append_child(Qualified(kEnvPrefix, "Body").c_str());
  pugi::xml_node request = body.append_child(Qualified(kServicePrefix, operation).c_str());
  if (fillRequest) fillRequest(request);

  StringWriter writer;
  // With format_raw there is no indentation or line break, so output whitespace occurs only inside
  // text values.
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  // The receiver's parser would turn a raw CR into LF and change the text (and its MD5);
  // the writer leaves CR raw, and the raw output holds CR nowhere but in text.
  std::string escaped;
  escaped.reserve(writer.Text.size());
  // For example, the text "a\r\nb" is written as "a&#13;\nb".
  for (char c : writer.Text) {
    if (c == '\r') {
      escaped += "&#13;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// --- Reading: pugixml does not resolve namespaces, so prefixes are looked up here.

std::string_view LocalName(const pugi::xml_node& node) {
  // Returns the part after the first colon: "sqs:Body" gives "Body", and an unprefixed name is
  // returned whole.
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Builds the name of the declaring attribute ("xmlns" for no prefix, "xmlns:p" otherwise) and
// searches from the node up through its element ancestors, so the nearest declaration wins. It
// returns empty when none is found. The result points into the parsed document and is valid only
// while that document lives.
std::string_view NamespaceOf(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node n = node; n.type() == pugi::node_element; n = n.parent()) {
    if (const pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  }
  return {};
}

// Nodes that are not elements never match.
bool Is(const pugi::xml_node& node, std::string_view ns, std::string_view local) {
  return node.type() == pugi::node_element && LocalName(node) == local && NamespaceOf(node) == ns;
}

// Returns the first match or a null node. A null node has no children, so chained lookups and
// TextOf on it give empty results instead of failing.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view ns, std::string_view local) {
  for (pugi::xml_node c : parent.children()) {
    if (Is(c, ns, local)) return c;
  }
  return {};
}

// Fault children are unqualified by the SOAP 1.1 rules, but some services qualify them.
pugi::xml_node AnyChild(const pugi::xml_node& parent, std::string_view local) {
  // Matches by local name alone and ignores the namespace.
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  }
  return {};
}

// All character data of an element, CDATA sections included.
std::string TextOf(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node c : node.children()) {
    // Comments and processing instructions are skipped, so text split by them is joined.
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

// Every structural problem in an answer raises ESoapError with this prefix, never ESoapFault.
[[noreturn]] void Malformed(std::string_view what) {
  throw ESoapError("The service's answer is not a valid SOAP response: " + std::string(what));
}

// Only children in the service namespace count.
pugi::xml_node Required(const pugi::xml_node& parent, std::string_view local) {
  pugi::xml_node c = Child(parent, kServiceNamespace, local);
  if (!c) Malformed("element " + std::string(local) + " is missing.");
  return c;
}

std::string RequiredText(const pugi::xml_node& parent, std::string_view local) {
  return TextOf(Required(parent, local));
}

// The `item` children of the required list element `list`, each read by `read`.
template <typename Read>
auto ReadList(const pugi::xml_node& response, std::string_view list, std::string_view item,
              Read read) {
  // The element type is whatever read returns. Children of other names or namespaces are skipped.
  // The list element itself must exist, and an empty list gives an empty vector.
  std::vector<decltype(read(response))> items;
  for (pugi::xml_node c : Required(response, list).children()) {
    if (Is(c, kServiceNamespace, item)) items.push_back(read(c));
  }
  return items;
}

// A missing ResponseMetadata or RequestId gives an empty RequestId rather than an error.
ResponseMetadata ReadMetadata(const pugi::xml_node& response) {
  return {TextOf(Child(Child(response, kServiceNamespace, "ResponseMetadata"), kServiceNamespace,
                       "RequestId"))};
}

// The message falls back from faultstring to faultcode to a fixed text. A fault with only the code
// "aws:Client.X" therefore carries "aws:Client.X" as both its message and its FaultString.
[[noreturn]] void ThrowFault(const pugi::xml_node& fault) {
  std::string code = TextOf(AnyChild(fault, "faultcode"));
  std::string text = TextOf(AnyChild(fault, "faultstring"));
  const std::string requestId = TextOf(AnyChild(AnyChild(fault, "detail"), "RequestId"));
  if (text.empty()) text = code.empty() ? "The service answered with a SOAP fault." : code;
  throw ESoapFault(std::move(code), std::move(text), requestId);
}

}  // namespace

std::string QueueServiceEndpoint() {
  // An empty variable counts as unset.
  const std::string endpoint = platform::EnvironmentVariable("VELQUON_SQS_ENDPOINT");
  return endpoint.empty() ? kDefaultQueueServiceEndpoint : endpoint;
}

platform::HttpsOptions SqsHttpsOptions() {
  platform::HttpsOptions options;
  // CaFile stays empty when the variable is unset.
  options.CaFile = platform::EnvironmentVariable("VELQUON_SQS_CA_FILE");
  options.ConnectTimeoutMs = 15000;
  options.TotalTimeoutMs = 60000;
  return options;
}

// The exception message is the fault string itself.
ESoapFault::ESoapFault(std::string faultCode, std::string faultString, std::string requestId)
    : ESoapError(faultString),
      m_faultCode(std::move(faultCode)),
      m_faultString(std::move(faultString)),
      m_requestId(std::move(requestId)) {}

TSoapClient::TSoapClient(std::string endpoint, platform::HttpsOptions options)
    : m_endpoint(std::move(endpoint)), m_options(std::move(options)) {}

pugi::xml_node TSoapClient::Invoke(const std::string& operation,
                                   const std::function<void(pugi::xml_node&)>& fillRequest,
                                   pugi::xml_document& answer) {
  // The headers are taken before anything can throw, so they go with this call only, even if it
  // fails. clear() leaves the moved-from vector certainly empty.
  const std::vector<TSoapHeader> headers = std::move(m_outHeaders);
  m_outHeaders.clear();
  const std::string envelope = BuildEnvelope(operation, headers, fillRequest);
  const std::vector<std::pair<std::string, std::string>> httpHeaders = {
      {"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"" + operation + "\""}};
  // A set transport replaces m_http entirely for this request.
  const platform::HttpResponse response =
      m_transport ? m_transport(m_endpoint, httpHeaders, envelope, m_options)
                  : m_http.Post(m_endpoint, httpHeaders, envelope, m_options);

  const bool httpOk = response.Status >= 200 && response.Status < 300;
  const auto httpError = [&response] {
    return ESoapError("The service answered with HTTP status " + std::to_string(response.Status) +
                      ".");
  };
  // The answer is parsed into the caller's document, so the returned node stays valid as long as
  // that document does. parse_ws_pcdata keeps whitespace-only text, so a body of spaces reads back
  // unchanged.
  const pugi::xml_parse_result parsed =
      answer.load_buffer(response.Body.data(), response.Body.size(),
                         pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  // With an error status, an unparsable body reports the status; with 2xx, it reports the parser's
  // description.
  if (!parsed) {
    if (!httpOk) throw httpError();
    Malformed(parsed.description());
  }
  const pugi::xml_node envelopeNode = answer.document_element();
  // A document with no root element gives a null node here, which reaches the "no SOAP envelope"
  // branch.
  const pugi::xml_node body = Child(envelopeNode, kSoapEnvelopeNamespace, "Body");
  if (!Is(envelopeNode, kSoapEnvelopeNamespace, "Envelope") || !body) {
    if (!httpOk) throw httpError();
    Malformed("no SOAP envelope.");
  }
  // The fault is checked before the status, so an HTTP 500 carrying a fault raises ESoapFault with
  // the service's text.
  if (const pugi::xml_node fault = Child(body, kSoapEnvelopeNamespace, "Fault")) ThrowFault(fault);
  if (!httpOk) throw httpError();
  // For example, the operation "ListQueues" expects a ListQueuesResponse element.
  const pugi::xml_node result = Child(body, kServiceNamespace, operation + "Response");
  if (!result) Malformed("element " + operation + "Response is missing.");
  return result;
}

QueueServicePortType::QueueServicePortType(std::string endpoint, platform::HttpsOptions options)
    : TSoapClient(std::move(endpoint), std::move(options)) {}

CreateQueueResponse QueueServicePortType::CreateQueue(const std::string& QueueName,
                                                      std::optional<int> DefaultVisibilityTimeout) {
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "CreateQueue",
      [&](pugi::xml_node& request) {
        AddText(request, "QueueName", QueueName);
        AddOptional(request, "DefaultVisibilityTimeout", DefaultVisibilityTimeout);
      },
      answer);
  // CreateQueueResult and its QueueUrl are both required; a missing one raises ESoapError.
  return {{RequiredText(Required(r, "CreateQueueResult"), "QueueUrl")}, ReadMetadata(r)};
}

ListQueuesResponse QueueServicePortType::ListQueues(const std::string& QueueNamePrefix) {
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "ListQueues",
      [&](pugi::xml_node& request) { AddOptional(request, "QueueNamePrefix", QueueNamePrefix); },
      answer);
  // ListQueuesResult must be present even when there are no queues.
  return {ReadList(r, "ListQueuesResult", "QueueUrl", TextOf), ReadMetadata(r)};
}

MessageQueuePortType::MessageQueuePortType(std::string endpoint, platform::HttpsOptions options)
    : TSoapClient(std::move(endpoint), std::move(options)) {}

// The endpoint is the queue's URL, so the request names only the receipt handle.
DeleteMessageResponse MessageQueuePortType::DeleteMessage(const sqs::DeleteMessage& request) {
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "DeleteMessage",
      [&](pugi::xml_node& node) { AddText(node, "ReceiptHandle", request.ReceiptHandle); }, answer);
  return {ReadMetadata(r)};
}

DeleteQueueResponse MessageQueuePortType::DeleteQueue(const sqs::DeleteQueue&) {
  pugi::xml_document answer;
  // A null fillRequest leaves the request element empty.
  return {ReadMetadata(Invoke("DeleteQueue", nullptr, answer))};
}

GetQueueAttributesResponse MessageQueuePortType::GetQueueAttributes(
    const sqs::GetQueueAttributes& request) {
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "GetQueueAttributes",
      [&](pugi::xml_node& node) {
        AddOptional(node, "AttributeName", request.AttributeName);
        AddOptional(node, "Unused", request.Unused);
      },
      answer);
  return {ReadList(r, "GetQueueAttributesResult", "Attribute",
                   [](const pugi::xml_node& a) {
                     // Each Attribute must carry both Name and Value.
                     return Attribute{RequiredText(a, "Name"), RequiredText(a, "Value")};
                   }),
          ReadMetadata(r)};
}

ReceiveMessageResponse MessageQueuePortType::ReceiveMessage(const sqs::ReceiveMessage& request) {
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "ReceiveMessage",
      [&](pugi::xml_node& node) {
        AddOptional(node, "MaxNumberOfMessages", request.MaxNumberOfMessages);
        AddOptional(node, "VisibilityTimeout", request.VisibilityTimeout);
      },
      answer);
  // An answer with no messages still needs ReceiveMessageResult and gives an empty vector.
  return {ReadList(r, "ReceiveMessageResult", "Message",
                   [](const pugi::xml_node& m) {
                     return Message_{RequiredText(m, "MessageId"), RequiredText(m, "ReceiptHandle"),
                                     RequiredText(m, "MD5OfBody"), RequiredText(m, "Body")};
                   }),
          ReadMetadata(r)};
}

SendMessageResponse MessageQueuePortType::SendMessage(const sqs::SendMessage& request) {
  // A NUL would cut the text and other forbidden characters make the XML malformed.
  CheckMessageCharacters(request.MessageBody);
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "SendMessage",
      [&](pugi::xml_node& node) { AddText(node, "MessageBody", request.MessageBody); }, answer);
  const pugi::xml_node result = Required(r, "SendMessageResult");
  return {{RequiredText(result, "MessageId"), RequiredText(result, "MD5OfMessageBody")},
          ReadMetadata(r)};
}

SetQueueAttributesResponse MessageQueuePortType::SetQueueAttributes(
    const sqs::SetQueueAttributes& request) {
  pugi::xml_document answer;
  const pugi::xml_node r = Invoke(
      "SetQueueAttributes",
      [&](pugi::xml_node& node) {
        // Each attribute becomes its own Attribute element with Name and Value children, in the
        // given order; an empty vector sends an empty request element.
        for (const sqs::Attribute& a : request.Attribute) {
          pugi::xml_node attribute =
              node.append_child(Qualified(kServicePrefix, "Attribute").c_str());
          AddText(attribute, "Name", a.Name_);
          AddText(attribute, "Value", a.Value);
        }
      },
      answer);
  return {ReadMetadata(r)};
}

}  // namespace velquon::sqs
