/*
 * Implements a fake of the SOAP flavour of SQS that tests run over HTTPS. Handle takes each
 * request under m_mutex, records it, and checks a pending injected fault, the XML envelope, the
 * SOAPAction, the key id, the timestamp and the signature, in that order. It then either runs the
 * two endpoint-level operations on "/" or finds the queue named by the path and runs a queue
 * operation on it. Every refusal is thrown as a Fault and turned into a SOAP fault reply with
 * status 500. m_nextId is shared by request ids, message ids and receipt handles, so each of them
 * is unique within one server.
 */
#include "fakes/sqs/FakeSqsServer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

namespace velquon::test {

namespace {

constexpr char kSoapNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSqsNs[] = "http://queue.amazonaws.com/doc/2008-01-01/";
constexpr char kSecurityNs[] = "http://security.amazonaws.com/doc/2007-01-01/";
// Applied in both directions around the fake's clock, which SetClockOffset can shift to make fresh
// requests look expired.
constexpr auto kMaxSkew = std::chrono::minutes(15);
constexpr size_t kMaxBodyBytes = 8192;

// A refusal, answered as a SOAP fault.
struct Fault {
  // FaultReply adds the prefix when it writes the faultcode.
  std::string Code;  // without the "aws:" prefix
  std::string Text;
};

// Thrown both when the path lacks the "/<account>/" prefix and when no queue has the name that
// follows it.
const Fault kNoQueue{"Client.AWS.SimpleQueueService.NonExistentQueue",
                     "The specified queue does not exist for this wsdl version."};

// The XML helpers are written again on purpose: a fake that borrowed the client's reading code
// would share its mistakes and could not catch them.
std::string_view LocalName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Resolves the prefix (or the default namespace when there is none) by walking up the element
// ancestors to the nearest matching xmlns declaration, stopping at the document node; an
// undeclared prefix yields an empty view.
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

// Matches on local name plus resolved namespace, so <s:Body> with xmlns:s bound to the SOAP
// namespace and <Body> under a default SOAP namespace both match; only the first match is
// returned.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view ns, std::string_view local) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local && NamespaceOf(c) == ns) return c;
  }
  return {};
}

// Joins the text and CDATA children and ignores nested elements; a present but empty element
// yields "", while an absent one yields nullopt so callers can tell the two apart.
std::optional<std::string> Field(const pugi::xml_node& request, std::string_view name) {
  const pugi::xml_node c = Child(request, kSqsNs, name);
  if (!c) return std::nullopt;
  std::string text;
  for (pugi::xml_node t : c.children()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
  }
  return text;
}

// Absent fields give nullopt so the caller picks its default; text that is not entirely a decimal
// int within [low, high] throws InvalidParameterValue, e.g. "12x" fails on the end check and "11"
// fails for the range 1 to 10.
std::optional<int> IntField(const pugi::xml_node& request, std::string_view name, int low,
                            int high) {
  const std::optional<std::string> text = Field(request, name);
  if (!text) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value < low || value > high) {
    throw Fault{"Client.InvalidParameterValue",
                "Value (" + *text + ") for parameter " + std::string(name) + " is invalid."};
  }
  return value;
}

// Lowercase, high nibble first: the byte 0x3f becomes "3f".
std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// An MD5 digest is 16 bytes, so the result is 32 hex characters.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  return Hex(digest, size);
}

// HMAC-SHA1 over the given text keyed by the secret, Base64 encoded; the buffer holds 4 *
// ceil(size / 3) characters, which is 28 for the 20-byte SHA-1 digest, and EVP_EncodeBlock fills
// it with padding included.
std::string ExpectedSignature(const std::string& text, const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
  std::string out(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(size));
  return out;
}

// Accepts exactly "YYYY-MM-DDThh:mm:ssZ": the length must be 20, sscanf must fill 7 fields (%n is
// not counted) and %n must show that all 20 characters were consumed, so trailing text or a non-Z
// zone is refused.
std::optional<std::chrono::system_clock::time_point> ParseTimestamp(const std::string& text) {
  std::tm tm{};
  char z = 0;
  int consumed = 0;
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &z, &consumed) != 7 ||
      z != 'Z' || consumed != 20) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0; timegm then reads the fields as UTC.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

struct StringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override {
    Text.append(static_cast<const char*>(data), size);
  }
};

// Serialises with CR kept as a character reference so that bodies keep their MD5.
std::string Save(const pugi::xml_document& doc) {
  StringWriter writer;
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  std::string out;
  for (char c : writer.Text) {
    if (c == '\r') {
      out += "&#13;";
    } else {
      out += c;
    }
  }
  return out;
}

// The caller's document gets the XML declaration and a soapenv Envelope; the returned Body is
// where the operation or fault element goes.
pugi::xml_node NewEnvelopeBody(pugi::xml_document& doc) {
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  pugi::xml_node envelope = doc.append_child("soapenv:Envelope");
  envelope.append_attribute("xmlns:soapenv") = kSoapNs;
  return envelope.append_child("soapenv:Body");
}

HttpReply XmlReply(int status, const pugi::xml_document& doc) {
  return {status, {{"Content-Type", "text/xml;charset=UTF-8"}}, Save(doc)};
}

// Every fault is sent with HTTP 500, with the request id under detail so tests can match it to a
// recorded request.
HttpReply FaultReply(const Fault& fault, const std::string& requestId) {
  pugi::xml_document doc;
  pugi::xml_node f = NewEnvelopeBody(doc).append_child("soapenv:Fault");
  f.append_attribute("xmlns:aws") = kSecurityNs;
  f.append_child("faultcode").text().set(("aws:" + fault.Code).c_str());
  f.append_child("faultstring").text().set(fault.Text.c_str());
  pugi::xml_node id = f.append_child("detail").append_child("aws:RequestId");
  id.text().set(requestId.c_str());
  return XmlReply(500, doc);
}

void Add(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text().set(value.c_str());
}

}  // namespace

// One request being answered: its parsed envelope and the response being built.
class FakeSqsServer::Call {
 public:
  // Parsed from the request body; Operation points into it, so the document must outlive every use
  // of Operation.
  pugi::xml_document Request;
  pugi::xml_node Operation;
  std::string Name;  // the operation
  std::string RequestId;
  pugi::xml_document Answer;

  // <Name>Response in the service namespace (as the default namespace).
  pugi::xml_node Response() {
    if (!m_response) {
      m_response = NewEnvelopeBody(Answer).append_child((Name + "Response").c_str());
      m_response.append_attribute("xmlns") = kSqsNs;
    }
    return m_response;
  }
  // Appends ResponseMetadata/RequestId and answers 200; operations with no result, such as
  // DeleteMessage, still get an empty <Name>Response.
  HttpReply Finish() {
    Add(Response().append_child("ResponseMetadata"), "RequestId", RequestId);
    return XmlReply(200, Answer);
  }

 private:
  pugi::xml_node m_response;
};

FakeSqsServer::FakeSqsServer(Options options) : m_options(std::move(options)) {}

// Stopping here makes the server's connection threads stop calling Handle before the members it
// uses are destroyed.
FakeSqsServer::~FakeSqsServer() {
  Stop();
}

// The handler captures this, so Handle runs on the server's threads until Stop.
void FakeSqsServer::Start() {
  m_server = std::make_unique<HttpsTestServer>(
      m_certs.CertFile(), m_certs.KeyFile(),
      [this](const HttpRequest& request) { return Handle(request); });
  m_server->Start();
}

void FakeSqsServer::Stop() {
  if (m_server) m_server->Stop();
}

// Dereferences m_server, so Start must have been called first; QueueUrl has the same requirement.
std::string FakeSqsServer::Endpoint() const {
  return m_server->BaseUrl() + "/";
}

std::string FakeSqsServer::QueueUrl(const std::string& name) const {
  std::string url = m_server->BaseUrl() + "/" + m_options.Account + "/" + name;
  // Replaces the six characters "https:" with "http:", so only the scheme changes.
  if (m_options.HttpQueueUrls) url.replace(0, 6, "http:");
  return url;
}

// One-shot: Handle answers the next request with this fault and then clears it; an empty code
// means no fault is pending.
void FakeSqsServer::FaultNext(std::string code, std::string text) {
  std::lock_guard lock(m_mutex);
  m_nextFaultCode = std::move(code);
  m_nextFaultText = std::move(text);
}

void FakeSqsServer::SetClockOffset(std::chrono::seconds offset) {
  std::lock_guard lock(m_mutex);
  m_clockOffset = offset;
}

// Reads m_clockOffset without locking; Handle calls it while holding m_mutex.
std::chrono::system_clock::time_point FakeSqsServer::Now() const {
  return std::chrono::system_clock::now() + m_clockOffset;
}

void FakeSqsServer::AddQueue(const std::string& name) {
  std::lock_guard lock(m_mutex);
  // Adding a name that exists already leaves that queue as it is; new queues get 30, the same
  // default CreateQueue uses.
  if (!FindQueue(name)) m_queues.push_back({name, 30, {}});
}

std::vector<std::string> FakeSqsServer::QueueNames() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> names;
  for (const Queue& q : m_queues) names.push_back(q.Name);
  return names;
}

// Returns a copy; an unknown queue name gives an empty list.
std::vector<FakeSqsServer::Message> FakeSqsServer::Messages(const std::string& queue) const {
  std::lock_guard lock(m_mutex);
  for (const Queue& q : m_queues) {
    if (q.Name == queue) return q.Messages;
  }
  return {};
}

std::vector<FakeSqsServer::Request> FakeSqsServer::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// The returned pointer points into m_queues and is invalidated by anything that adds or erases
// queues; callers hold m_mutex.
FakeSqsServer::Queue* FakeSqsServer::FindQueue(const std::string& name) {
  for (Queue& q : m_queues) {
    if (q.Name == name) return &q;
  }
  return nullptr;
}

HttpReply FakeSqsServer::Handle(const HttpRequest& http) {
  std::lock_guard lock(m_mutex);
  // Recorded before any check, so refused requests, including non-POST ones, also appear in
  // Requests().
  m_requests.push_back(
      {http.Path, http.Header("SOAPAction"), http.Header("Content-Type"), http.Body});
  if (http.Method != "POST") return {405, {{"Allow", "POST"}}, "POST only"};

  Call call;
  // Assigned before anything can throw, so a fault reply carries an id too.
  call.RequestId = "req-" + std::to_string(m_nextId++);
  try {
    // Checked before parsing, so an injected fault answers any POST, even a malformed one.
    if (!m_nextFaultCode.empty()) {
      Fault fault{std::move(m_nextFaultCode), std::move(m_nextFaultText)};
      m_nextFaultCode.clear();
      throw fault;
    }
    // parse_ws_pcdata keeps whitespace-only text nodes, so a message body made only of spaces or
    // newlines survives parsing.
    if (!call.Request.load_buffer(http.Body.data(), http.Body.size(),
                                  pugi::parse_default | pugi::parse_ws_pcdata,
                                  pugi::encoding_utf8)) {
      throw Fault{"Client.InvalidRequest", "The request is not well-formed XML."};
    }
    const pugi::xml_node envelope = call.Request.document_element();
    const pugi::xml_node body = Child(envelope, kSoapNs, "Body");
    if (LocalName(envelope) != "Envelope" || NamespaceOf(envelope) != kSoapNs || !body) {
      throw Fault{"Client.InvalidRequest", "The request is not a SOAP 1.1 envelope."};
    }
    call.Operation = body.first_child();
    // Skips comments and whitespace text that may come before the operation element.
    while (call.Operation && call.Operation.type() != pugi::node_element) {
      call.Operation = call.Operation.next_sibling();
    }
    if (!call.Operation || NamespaceOf(call.Operation) != kSqsNs) {
      throw Fault{"Client.InvalidAction", "The request names no operation of this service."};
    }
    call.Name = std::string(LocalName(call.Operation));
    std::string action = http.Header("SOAPAction");
    // A quoted header such as "\"SendMessage\"" has its quotes stripped before the comparison.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') {
      action = action.substr(1, action.size() - 2);
    }
    if (action != call.Name) {
      throw Fault{"Client.InvalidAction", "SOAPAction does not match the operation " + call.Name};
    }

    // Authentication: key id, then timestamp, then signature over operation + timestamp.
    const pugi::xml_node header = Child(envelope, kSoapNs, "Header");
    const auto security = [&header](const char* name) -> std::optional<std::string> {
      const pugi::xml_node h = Child(header, kSecurityNs, name);
      if (!h) return std::nullopt;
      return std::string(h.text().get());
    };
    const auto keyId = security("AWSAccessKeyId");
    const auto timestamp = security("Timestamp");
    const auto signature = security("Signature");
    if (!keyId) {
      throw Fault{"Client.MissingClientTokenId",
                  "Request must contain AWSAccessKeyId or X.509 certificate."};
    }
    if (*keyId != m_options.AccessKeyId) {
      throw Fault{"Client.InvalidClientTokenId",
                  "The AWS Access Key Id you provided does not exist in our records."};
    }
    if (!timestamp || !signature) {
      throw Fault{"Client.MissingParameter", "Request must contain Timestamp and Signature."};
    }
    const auto when = ParseTimestamp(*timestamp);
    if (!when) {
      throw Fault{"Client.InvalidParameterValue", "Invalid Timestamp " + *timestamp + "."};
    }
    // The timestamp must lie within 15 minutes of Now() on either side; e.g. with a clock offset
    // of 16 minutes, a request signed just now is refused as expired.
    if (Now() > *when + kMaxSkew) {
      throw Fault{"Client.RequestExpired", "Request has expired. Timestamp date is " + *timestamp};
    }
    if (*when > Now() + kMaxSkew) {
      throw Fault{"Client.RequestExpired",
                  "Request timestamp is too far in the future: " + *timestamp};
    }
    // The signature covers only the operation name followed by the timestamp string as sent, not
    // the body or the queue path.
    if (*signature != ExpectedSignature(call.Name + *timestamp, m_options.SecretKey)) {
      throw Fault{"Client.SignatureDoesNotMatch",
                  "The request signature we calculated does not match the signature you "
                  "provided. Check your AWS Secret Access Key and signing method."};
    }

    if (http.Path == "/") {
      if (call.Name == "CreateQueue") {
        const std::string name = Field(call.Operation, "QueueName").value_or("");
        // Queue names must be 1 to 80 characters drawn from letters, digits, '-' and '_'.
        const bool valid = !name.empty() && name.size() <= 80 &&
                           std::all_of(name.begin(), name.end(), [](unsigned char c) {
                             return std::isalnum(c) || c == '-' || c == '_';
                           });
        if (!valid) {
          throw Fault{"Client.InvalidParameterValue",
                      "Value (" + name + ") for parameter QueueName is invalid."};
        }
        const auto timeout = IntField(call.Operation, "DefaultVisibilityTimeout", 0, 7200);
        // Creating an existing queue succeeds and returns its URL, but keeps its current
        // visibility timeout.
        if (!FindQueue(name)) m_queues.push_back({name, timeout.value_or(30), {}});
        Add(call.Response().append_child("CreateQueueResult"), "QueueUrl", QueueUrl(name));
        return call.Finish();
      }
      if (call.Name == "ListQueues") {
        const std::string prefix = Field(call.Operation, "QueueNamePrefix").value_or("");
        pugi::xml_node result = call.Response().append_child("ListQueuesResult");
        for (const Queue& q : m_queues) {
          // An empty prefix matches every queue; URLs come back in creation order.
          if (q.Name.starts_with(prefix)) Add(result, "QueueUrl", QueueUrl(q.Name));
        }
        return call.Finish();
      }
      throw Fault{"Client.InvalidAction",
                  "The action " + call.Name + " is not valid for this endpoint."};
    }

    const std::string accountPrefix = "/" + m_options.Account + "/";
    if (!http.Path.starts_with(accountPrefix)) throw kNoQueue;
    // Everything after "/<account>/" is the name, so a path with further segments simply finds no
    // queue.
    Queue* queue = FindQueue(http.Path.substr(accountPrefix.size()));
    if (!queue) throw kNoQueue;
    // One time value for the whole call, so every message in a ReceiveMessage batch gets the same
    // new visibility deadline.
    const auto now = Now();

    if (call.Name == "SendMessage") {
      const auto text = Field(call.Operation, "MessageBody");
      if (!text || text->empty()) {
        throw Fault{"Client.MissingParameter",
                    "The request must contain the parameter MessageBody."};
      }
      // A body of exactly 8192 bytes is still accepted; only larger bodies are refused.
      if (text->size() > kMaxBodyBytes) {
        throw Fault{"Client.InvalidParameterValue",
                    "Value for parameter MessageBody is invalid. Reason: Message body must be "
                    "shorter than 8192 bytes."};
      }
      char id[64];
      // The id is m_nextId printed twice in a GUID-like layout, e.g. 5 gives
      // "00000005-0000-4000-8000-000000000005".
      std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx",
                    static_cast<unsigned long long>(m_nextId),
                    static_cast<unsigned long long>(m_nextId));
      ++m_nextId;
      Message message{id, *text, Md5Hex(*text), "", now};
      queue->Messages.push_back(message);
      pugi::xml_node result = call.Response().append_child("SendMessageResult");
      Add(result, "MessageId", message.MessageId);
      Add(result, "MD5OfMessageBody", message.Md5);
      return call.Finish();
    }
    if (call.Name == "ReceiveMessage") {
      const int max = IntField(call.Operation, "MaxNumberOfMessages", 1, 10).value_or(1);
      const int timeout = IntField(call.Operation, "VisibilityTimeout", 0, 86400)
                              .value_or(queue->VisibilityTimeout);
      pugi::xml_node result = call.Response().append_child("ReceiveMessageResult");
      int count = 0;
      // Scans in send order, skipping messages that are still invisible, and stops once max
      // messages have been taken; max defaults to 1.
      for (Message& m : queue->Messages) {
        if (count == max) break;
        if (m.VisibleFrom > now) continue;
        ++count;
        // Each receive issues a fresh handle, so DeleteMessage only accepts the handle from the
        // latest receive of that message.
        m.ReceiptHandle = "rh-" + m.MessageId + "-" + std::to_string(m_nextId++);
        m.VisibleFrom = now + std::chrono::seconds(timeout);
        pugi::xml_node node = result.append_child("Message");
        Add(node, "MessageId", m.MessageId);
        Add(node, "ReceiptHandle", m.ReceiptHandle);
        Add(node, "MD5OfBody", m.Md5);
        Add(node, "Body", m.Body);
      }
      return call.Finish();
    }
    if (call.Name == "DeleteMessage") {
      const std::string handle = Field(call.Operation, "ReceiptHandle").value_or("");
      const auto found = std::find_if(queue->Messages.begin(), queue->Messages.end(),
                                      [&](const Message& m) { return m.ReceiptHandle == handle; });
      // Both an empty handle and a handle that was reissued by a later receive count as invalid.
      if (handle.empty() || found == queue->Messages.end()) {
        throw Fault{"Client.ReceiptHandleIsInvalid", "The receipt handle is not valid."};
      }
      queue->Messages.erase(found);
      call.Response();
      return call.Finish();
    }
    if (call.Name == "DeleteQueue") {
      // Erases by address; queue is not used after this, since it dangles once the element is
      // gone.
      std::erase_if(m_queues, [queue](const Queue& q) { return &q == queue; });
      call.Response();
      return call.Finish();
    }
    if (call.Name == "GetQueueAttributes") {
      pugi::xml_node result = call.Response().append_child("GetQueueAttributesResult");
      // Only the first AttributeName element is read; any other value than "All" or one of the two
      // names below gives an empty result.
      const std::string wanted = Field(call.Operation, "AttributeName").value_or("All");
      const auto attribute = [&](const char* name, const std::string& value) {
        if (wanted != "All" && wanted != name) return;
        pugi::xml_node a = result.append_child("Attribute");
        Add(a, "Name", name);
        Add(a, "Value", value);
      };
      attribute("ApproximateNumberOfMessages", std::to_string(queue->Messages.size()));
      attribute("VisibilityTimeout", std::to_string(queue->VisibilityTimeout));
      return call.Finish();
    }
    if (call.Name == "SetQueueAttributes") {
      // Attributes are applied one by one, so if a later Value is invalid and throws, earlier ones
      // in the same request remain applied; an Attribute without a Value sets 30.
      for (pugi::xml_node a : call.Operation.children()) {
        if (LocalName(a) != "Attribute") continue;
        if (Field(a, "Name") == "VisibilityTimeout") {
          queue->VisibilityTimeout = IntField(a, "Value", 0, 7200).value_or(30);
        }
      }
      call.Response();
      return call.Finish();
    }
    throw Fault{"Client.InvalidAction",
                "The action " + call.Name + " is not valid for this endpoint."};
  } catch (const Fault& fault) {
    return FaultReply(fault, call.RequestId);
  }
}

}  // namespace velquon::test
