/*
 * Acts as an SQS endpoint that speaks the JSON 1.0 protocol over HTTPS, for client tests. Start
 * gives Handle to an HttpsTestServer. Handle logs each request, then answers it from queued canned
 * replies if there are any. Otherwise it checks a Signature Version 4 signature, the protocol
 * headers and any pending throttle count, and passes the request to Dispatch, which acts on
 * in-memory queues. One mutex guards the queues, the log, the canned replies, the throttle count
 * and the clock offset, so tests can set up or inspect state while requests arrive. Endpoint and
 * QueueUrl need Start first.
 */
#include "fakes/sqs/FakeSqsJsonServer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

namespace velquon::test {

namespace {

using nlohmann::json;

// Largest allowed gap between the signed time and the server clock, which SetClockOffset can
// shift.
constexpr auto kMaxSkew = std::chrono::minutes(5);
// Largest message body accepted, in bytes.
constexpr size_t kMaxMessageBytes = 1024 * 1024;

// The signing helpers are written again on purpose: a fake that borrowed the client's signer
// would share its mistakes and could not catch them.
std::string ToHex(const unsigned char* data, size_t size) {
  // Lower-case hex, two digits per byte with the high nibble first, so byte 0x3F becomes "3f".
  // Signatures and hashes are compared in this form.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Used with SHA-256 for signing and with MD5 for the message checksums returned to clients.
std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return ToHex(out, size);
}

// Returns raw HMAC-SHA256 bytes, not hex, so each result can key the next step of the signing-key
// chain.
std::string Mac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  return std::string(reinterpret_cast<char*>(out), size);
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Drops leading and trailing spaces and tabs and turns each inner run into one space. For example,
// " a\t b " becomes "a b": the tab and space before b only set the flag, and the trailing space is
// never written.
std::string Squeezed(const std::string& value) {
  std::string out;
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Keeps empty pieces, so "a,,b" gives three parts and an empty text gives one empty part. Callers
// depend on exact counts, such as the five credential fields.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// JSON-protocol error: the type goes in __type, the text in message, and a query-protocol code in
// x-amzn-query-error, which falls back to code when no queryCode is given.
HttpReply Error(const std::string& code, const std::string& message,
                const std::string& queryCode = {}, int status = 400) {
  HttpReply reply;
  reply.Status = status;
  reply.Headers = {{"Content-Type", "application/x-amz-json-1.0"},
                   {"x-amzn-query-error", (queryCode.empty() ? code : queryCode) + ";Sender"}};
  reply.Body = json{{"__type", "com.amazonaws.sqs#" + code}, {"message", message}}.dump();
  return reply;
}

// The status is left at HttpReply's default.
HttpReply Ok(const json& body) {
  HttpReply reply;
  reply.Headers = {{"Content-Type", "application/x-amz-json-1.0"}};
  reply.Body = body.dump();
  return reply;
}

// Accepts only the sixteen-character form YYYYMMDDTHHMMSSZ and reads it as UTC through timegm; any
// other text gives nullopt.
std::optional<std::chrono::system_clock::time_point> ParseAmzDate(const std::string& text) {
  std::tm tm{};
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z' ||
      std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return std::nullopt;
  }
  // struct tm counts years from 1900 and months from zero.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Milliseconds since the epoch as decimal text, the form used for SentTimestamp.
std::string Millis(std::chrono::system_clock::time_point t) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

FakeSqsJsonServer::FakeSqsJsonServer(Options options) : m_options(std::move(options)) {}

// Stops the server before the members it uses go away, since its handler captures this.
FakeSqsJsonServer::~FakeSqsJsonServer() {
  Stop();
}

// The handler captures this, so this object must outlive the server. m_certs supplies the
// certificate and key files.
void FakeSqsJsonServer::Start() {
  m_server = std::make_unique<HttpsTestServer>(
      m_certs.CertFile(), m_certs.KeyFile(),
      [this](const HttpRequest& request) { return Handle(request); });
  m_server->Start();
}

void FakeSqsJsonServer::Stop() {
  // Does nothing before Start, so the destructor can call it unconditionally.
  if (m_server) m_server->Stop();
}

// m_server is null until Start, so this and QueueUrl need a started server.
std::string FakeSqsJsonServer::Endpoint() const {
  return m_server->BaseUrl() + "/";
}

// Base URL, account and name. FindByUrl compares against this same form, so the two must stay in
// step.
std::string FakeSqsJsonServer::QueueUrl(const std::string& name) const {
  return m_server->BaseUrl() + "/" + m_options.Account + "/" + name;
}

// Shifts the server's idea of now for the skew check, so a test can act out a client whose clock
// is off.
void FakeSqsJsonServer::SetClockOffset(std::chrono::seconds offset) {
  std::lock_guard lock(m_mutex);
  m_clockOffset = offset;
}

// The next count requests that pass the signature and protocol checks are refused as throttled.
// Canned replies and rejected requests do not use up the count.
void FakeSqsJsonServer::ThrottleNext(int count) {
  std::lock_guard lock(m_mutex);
  m_throttle = count;
}

// Canned replies go out first-in first-out, before any signature check.
void FakeSqsJsonServer::ReplyNext(HttpReply reply) {
  std::lock_guard lock(m_mutex);
  m_replies.push_back(std::move(reply));
}

// Adds the queue directly, skipping CreateQueue's name and FIFO checks.
void FakeSqsJsonServer::AddQueue(const std::string& name,
                                 std::map<std::string, std::string> attributes) {
  std::lock_guard lock(m_mutex);
  m_queues.push_back(
      {name, std::move(attributes), {}, std::chrono::system_clock::now(), std::nullopt, {}});
}

std::vector<std::string> FakeSqsJsonServer::QueueNames() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> names;
  for (const Queue& q : m_queues) names.push_back(q.Name);
  return names;
}

// Returns a copy, so callers get a snapshot; an unknown name gives an empty list.
std::vector<FakeSqsJsonServer::Message> FakeSqsJsonServer::Messages(
    const std::string& queue) const {
  std::lock_guard lock(m_mutex);
  for (const Queue& q : m_queues) {
    if (q.Name == queue) return q.Messages;
  }
  return {};
}

std::vector<FakeSqsJsonServer::Request> FakeSqsJsonServer::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// The caller must already hold m_mutex. This is a linear search over full queue URLs.
FakeSqsJsonServer::Queue* FakeSqsJsonServer::FindByUrl(const std::string& url) {
  for (Queue& q : m_queues) {
    if (QueueUrl(q.Name) == url) return &q;
  }
  return nullptr;
}

HttpReply FakeSqsJsonServer::Handle(const HttpRequest& request) {
  std::lock_guard lock(m_mutex);
  // Every request is logged before any check, including ones answered by canned replies or
  // rejected.
  m_requests.push_back({request.Header("X-Amz-Target"), request.Body, request.Headers});
  if (!m_replies.empty()) {
    HttpReply reply = std::move(m_replies.front());
    m_replies.erase(m_replies.begin());
    return reply;
  }

  // --- Signature Version 4, recomputed from the request as it arrived.
  const std::string authorization = request.Header("Authorization");
  const std::string prefix = "AWS4-HMAC-SHA256 ";
  if (!authorization.starts_with(prefix)) {
    return Error("MissingAuthenticationToken", "Request is missing Authentication Token");
  }
  std::map<std::string, std::string> parts;
  // After the algorithm name, the header is a comma-separated list of key=value pairs; Squeezed
  // trims the spaces around each.
  for (const std::string& item : Split(authorization.substr(prefix.size()), ',')) {
    const std::string part = Squeezed(item);
    const size_t eq = part.find('=');
    if (eq != std::string::npos) parts[part.substr(0, eq)] = part.substr(eq + 1);
  }
  // Credential is key, date, region, service and terminator, separated by slashes, so exactly five
  // parts.
  const std::vector<std::string> credential = Split(parts["Credential"], '/');
  if (credential.size() != 5 || credential[4] != "aws4_request") {
    return Error("IncompleteSignature", "Authorization header requires a valid Credential.");
  }
  if (credential[0] != m_options.AccessKeyId) {
    return Error("InvalidClientTokenId", "The security token included in the request is invalid.");
  }
  const std::string amzDate = request.Header("X-Amz-Date");
  const auto signedAt = ParseAmzDate(amzDate);
  // The date in the scope must equal the first eight characters of X-Amz-Date.
  if (!signedAt || credential[1] != amzDate.substr(0, 8)) {
    return Error("IncompleteSignature", "X-Amz-Date is missing or does not match the scope.");
  }
  if (credential[2] != m_options.Region || credential[3] != "sqs") {
    return Error("SignatureDoesNotMatch",
                 "Credential should be scoped to a valid region and "
                 "service 'sqs'.");
  }
  // For example, with an offset of +10 minutes, a request signed at the real current time is five
  // minutes outside the window and is refused.
  const auto now = std::chrono::system_clock::now() + m_clockOffset;
  if (*signedAt < now - kMaxSkew || *signedAt > now + kMaxSkew) {
    // The service answers a skewed clock like this, naming both times.
    return Error("SignatureDoesNotMatch", "Signature expired: " + amzDate +
                                              " is now earlier or later than the allowed 5 "
                                              "minutes of the server time.");
  }
  // A security token is required only when the fake was configured with one.
  if (!m_options.SessionToken.empty() &&
      request.Header("X-Amz-Security-Token") != m_options.SessionToken) {
    return Error("InvalidClientTokenId", "The security token included in the request is invalid.");
  }
  const std::vector<std::string> signedHeaders = Split(parts["SignedHeaders"], ';');
  // host must be among the signed headers, and the list must be sorted; byte order matches because
  // the names are lower case.
  if (std::find(signedHeaders.begin(), signedHeaders.end(), "host") == signedHeaders.end() ||
      !std::is_sorted(signedHeaders.begin(), signedHeaders.end())) {
    return Error("SignatureDoesNotMatch", "SignedHeaders must hold host and be sorted.");
  }
  std::string canonicalHeaders;
  for (const std::string& name : signedHeaders) {
    std::string values;
    bool found = false;
    // Header names match case-insensitively, and repeated headers are joined with commas in
    // arrival order.
    for (const auto& [key, value] : request.Headers) {
      if (LowerCase(key) != name) continue;
      values += (found ? "," : "") + Squeezed(value);
      found = true;
    }
    if (!found) return Error("SignatureDoesNotMatch", "Signed header " + name + " is missing.");
    canonicalHeaders += name + ":" + values + "\n";
  }
  // Query pairs are sorted as raw text and joined again with '&'. With no '?', substr(0, npos)
  // below keeps the whole path.
  const size_t question = request.Path.find('?');
  std::vector<std::string> query;
  if (question != std::string::npos) query = Split(request.Path.substr(question + 1), '&');
  std::sort(query.begin(), query.end());
  std::string canonicalQuery;
  for (const std::string& q : query) canonicalQuery += (canonicalQuery.empty() ? "" : "&") + q;
  // Canonical request: method, path, query, header lines, a blank line from the last header's
  // newline, the signed-header list, and the body's SHA-256.
  const std::string canonical = request.Method + "\n" + request.Path.substr(0, question) + "\n" +
                                canonicalQuery + "\n" + canonicalHeaders + "\n" +
                                parts["SignedHeaders"] + "\n" + Digest(EVP_sha256(), request.Body);
  const std::string scope = amzDate.substr(0, 8) + "/" + m_options.Region + "/sqs/aws4_request";
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Digest(EVP_sha256(), canonical);
  // The date is signed with "AWS4" plus the secret, then region, service and terminator in turn,
  // each keyed by the previous result.
  const std::string key = Mac(
      Mac(Mac(Mac("AWS4" + m_options.SecretKey, amzDate.substr(0, 8)), m_options.Region), "sqs"),
      "aws4_request");
  const std::string mac = Mac(key, toSign);
  if (ToHex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size()) != parts["Signature"]) {
    return Error("SignatureDoesNotMatch",
                 "The request signature we calculated does not match the signature you "
                 "provided. Check your AWS Secret Access Key and signing method.");
  }

  // --- The protocol.
  if (request.Method != "POST" || request.Header("Content-Type") != "application/x-amz-json-1.0") {
    // Reached only after the signature passes, so a badly signed request gets a signature error
    // even when its method or content type is also wrong.
    return Error("InvalidAction", "Expected a JSON 1.0 POST.");
  }
  const std::string target = request.Header("X-Amz-Target");
  if (!target.starts_with("AmazonSQS.")) return Error("InvalidAction", "Unknown target " + target);
  if (m_throttle > 0) {
    --m_throttle;
    return Error("ThrottlingException", "Rate exceeded", "AWS.SimpleQueueService.RequestThrottled");
  }
  // substr(10) removes the ten characters of "AmazonSQS.", leaving the bare action name.
  return Dispatch(target.substr(10), request.Body);
}

HttpReply FakeSqsJsonServer::Dispatch(const std::string& action, const std::string& text) {
  // Parses without throwing; is_discarded marks a parse failure.
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return Error("SerializationException", "Start of structure or map found where not expected.");
  }
  // A missing or non-string field reads as empty, so a request without QueueUrl falls through to
  // QueueDoesNotExist.
  const auto str = [&body](const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto noQueue = [] {
    return Error("QueueDoesNotExist", "The specified queue does not exist.",
                 "AWS.SimpleQueueService.NonExistentQueue");
  };
  // A single steady-clock reading per request drives visibility and purge timing; system_clock is
  // used only for timestamps shown to clients.
  const auto nowSteady = std::chrono::steady_clock::now();

  if (action == "ListQueues") {
    const std::string prefixText = str("QueueNamePrefix");
    // MaxResults is capped at the configured page size. NextToken is the index to resume scanning
    // from: with a page size of 2 and three matching queues, the first call returns two URLs and
    // token "2".
    const int max = std::min(body.value("MaxResults", m_options.PageSize), m_options.PageSize);
    const std::string token = str("NextToken");
    size_t start = token.empty() ? 0 : std::stoul(token);
    json urls = json::array();
    size_t i = start;
    for (; i < m_queues.size() && static_cast<int>(urls.size()) < max; ++i) {
      if (m_queues[i].Name.starts_with(prefixText)) urls.push_back(QueueUrl(m_queues[i].Name));
    }
    json answer = {{"QueueUrls", urls}};
    // A token is returned whenever the scan stopped before the end, even if none of the remaining
    // queues match the prefix.
    if (i < m_queues.size()) answer["NextToken"] = std::to_string(i);
    return Ok(answer);
  }
  // When the name is known, both actions return its URL; the attributes sent with a repeated
  // CreateQueue are ignored.
  if (action == "CreateQueue" || action == "GetQueueUrl") {
    const std::string name = str("QueueName");
    for (const Queue& q : m_queues) {
      if (q.Name == name) return Ok({{"QueueUrl", QueueUrl(name)}});
    }
    if (action == "GetQueueUrl") return noQueue();
    if (name.empty() || name.size() > 80) {
      return Error("InvalidParameterValue", "Queue name must be 1 to 80 characters.");
    }
    std::map<std::string, std::string> attributes;
    if (const auto it = body.find("Attributes"); it != body.end() && it->is_object()) {
      for (const auto& [k, v] : it->items()) {
        if (v.is_string()) attributes[k] = v.get<std::string>();
      }
    }
    // A .fifo name and FifoQueue=true must come together; either one alone is refused.
    if (name.ends_with(".fifo") != (attributes["FifoQueue"] == "true")) {
      return Error("InvalidParameterValue",
                   "The name of a FIFO queue can only include alphanumeric characters, hyphens, "
                   "or underscores, must end with .fifo suffix.");
    }
    m_queues.push_back({name, attributes, {}, std::chrono::system_clock::now(), std::nullopt, {}});
    return Ok({{"QueueUrl", QueueUrl(name)}});
  }

  Queue* queue = FindByUrl(str("QueueUrl"));
  if (!queue) return noQueue();
  const bool fifo = queue->Attributes["FifoQueue"] == "true";

  if (action == "GetQueueAttributes") {
    int visible = 0;
    int invisible = 0;
    // A message counts as visible once VisibleFrom has passed. Received messages stay in the list
    // with VisibleFrom moved ahead.
    for (const Message& m : queue->Messages) (m.VisibleFrom <= nowSteady ? visible : invisible)++;
    json attributes = {
        {"ApproximateNumberOfMessages", std::to_string(visible)},
        {"ApproximateNumberOfMessagesNotVisible", std::to_string(invisible)},
        {"ApproximateNumberOfMessagesDelayed", "0"},
        {"CreatedTimestamp", std::to_string(std::chrono::system_clock::to_time_t(queue->Created))},
        {"LastModifiedTimestamp",
         std::to_string(std::chrono::system_clock::to_time_t(queue->Created))},
        {"VisibilityTimeout", "30"},
        {"MessageRetentionPeriod", "345600"},
        {"DelaySeconds", "0"},
        {"MaximumMessageSize", "1048576"},
        {"QueueArn",
         "arn:aws:sqs:" + m_options.Region + ":" + m_options.Account + ":" + queue->Name}};
    // Stored attributes override the fixed defaults above.
    for (const auto& [k, v] : queue->Attributes) attributes[k] = v;
    return Ok({{"Attributes", attributes}});
  }

  // One message from a send entry, or an error reply.
  const auto makeMessage = [&](const json& entry, Message& out) -> std::optional<HttpReply> {
    const auto it = entry.find("MessageBody");
    if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) {
      return Error("MissingParameter", "The request must contain the parameter MessageBody.");
    }
    out.Body = it->get<std::string>();
    if (out.Body.size() > kMaxMessageBytes) {
      return Error("InvalidParameterValue",
                   "One or more parameters are invalid. Reason: Message "
                   "must be shorter than 1048576 bytes.");
    }
    // Both ids default to empty; they are checked only for FIFO queues.
    out.GroupId = entry.value("MessageGroupId", "");
    out.DeduplicationId = entry.value("MessageDeduplicationId", "");
    if (fifo && out.GroupId.empty()) {
      return Error("MissingParameter", "The request must contain the parameter MessageGroupId.");
    }
    // With content-based deduplication a FIFO send may omit the id; such messages skip the
    // Deduplicated map in accept.
    if (fifo && out.DeduplicationId.empty() &&
        queue->Attributes["ContentBasedDeduplication"] != "true") {
      return Error("InvalidParameterValue",
                   "The queue should either have ContentBasedDeduplication enabled or "
                   "MessageDeduplicationId provided explicitly");
    }
    // Message attributes are kept as raw JSON text and returned unchanged on receive.
    if (const auto a = entry.find("MessageAttributes"); a != entry.end())
      out.AttributesJson = a->dump();
    // Offsetting the counter keeps the suffix at twelve digits while ids stay unique for this
    // server.
    out.MessageId = "00000000-0000-4000-8000-" + std::to_string(100000000000 + m_nextId++);
    out.VisibleFrom = nowSteady;
    return std::nullopt;
  };

  // Stores the message unless a FIFO queue has seen its deduplication id: then, as the service
  // (and the emulator) do, it is dropped and reported sent under the first message's id.
  const auto accept = [&](Message& message) {
    if (fifo && !message.DeduplicationId.empty()) {
      // emplace leaves the map unchanged for a known id and returns the id of the first message
      // sent with it.
      const auto [it, fresh] =
          queue->Deduplicated.emplace(message.DeduplicationId, message.MessageId);
      if (!fresh) {
        message.MessageId = it->second;
        return;
      }
    }
    queue->Messages.push_back(message);
  };

  if (action == "SendMessage") {
    Message message;
    if (auto error = makeMessage(body, message)) return *error;
    json answer = {{"MessageId", message.MessageId},
                   {"MD5OfMessageBody", Digest(EVP_md5(), message.Body)}};
    // Read after makeMessage has advanced m_nextId: a message built with counter 5 reports
    // sequence number "6".
    if (fifo) answer["SequenceNumber"] = std::to_string(m_nextId);
    accept(message);
    // Set again after accept, which may have replaced the id with the first duplicate's.
    answer["MessageId"] = message.MessageId;
    return Ok(answer);
  }
  if (action == "SendMessageBatch") {
    const auto entries = body.find("Entries");
    if (entries == body.end() || !entries->is_array() || entries->empty()) {
      return Error("EmptyBatchRequest",
                   "There should be at least one SendMessageBatchRequestEntry "
                   "in the request.",
                   "AWS.SimpleQueueService.EmptyBatchRequest");
    }
    if (entries->size() > 10) {
      return Error("TooManyEntriesInBatchRequest", "Maximum number of entries per request are 10.",
                   "AWS.SimpleQueueService.TooManyEntriesInBatchRequest");
    }
    json ok = json::array();
    json failed = json::array();
    for (const json& entry : *entries) {
      Message message;
      const std::string id = entry.value("Id", "");
      if (auto error = makeMessage(entry, message)) {
        // A bad entry goes to Failed with the text taken from its error body, and the remaining
        // entries are still processed.
        failed.push_back({{"Id", id},
                          {"SenderFault", true},
                          {"Code", "InvalidParameterValue"},
                          {"Message", json::parse(error->Body)["message"]}});
        continue;
      }
      accept(message);
      ok.push_back({{"Id", id},
                    {"MessageId", message.MessageId},
                    {"MD5OfMessageBody", Digest(EVP_md5(), message.Body)}});
    }
    return Ok({{"Successful", ok}, {"Failed", failed}});
  }
  if (action == "ReceiveMessage") {
    // MaxNumberOfMessages defaults to 1 and VisibilityTimeout to 30 seconds; the call returns at
    // once without waiting.
    const int max = body.value("MaxNumberOfMessages", 1);
    if (max < 1 || max > 10) {
      return Error("InvalidParameterValue", "Value " + std::to_string(max) +
                                                " for parameter MaxNumberOfMessages is invalid.");
    }
    const int visibility = body.value("VisibilityTimeout", 30);
    json messages = json::array();
    for (Message& m : queue->Messages) {
      if (static_cast<int>(messages.size()) >= max) break;
      if (m.VisibleFrom > nowSteady) continue;
      // Receiving raises the count and hides the message for the visibility timeout. The list
      // keeps send order, so the oldest visible messages come first.
      ++m.ReceiveCount;
      m.VisibleFrom = nowSteady + std::chrono::seconds(visibility);
      json attributes = {{"SentTimestamp", Millis(std::chrono::system_clock::now())},
                         {"ApproximateReceiveCount", std::to_string(m.ReceiveCount)},
                         {"SenderId", m_options.AccessKeyId}};
      if (fifo) attributes["MessageGroupId"] = m.GroupId;
      // The receipt handle includes the receive count, so a handle from an earlier receive stops
      // matching once the message is received again.
      json item = {
          {"MessageId", m.MessageId},
          {"ReceiptHandle", "handle-" + m.MessageId + "-" + std::to_string(m.ReceiveCount)},
          {"MD5OfBody", Digest(EVP_md5(), m.Body)},
          {"Body", m.Body},
          {"Attributes", attributes}};
      if (!m.AttributesJson.empty()) item["MessageAttributes"] = json::parse(m.AttributesJson);
      messages.push_back(item);
    }
    // With no messages the reply is an empty object rather than an empty Messages array.
    return Ok(messages.empty() ? json::object() : json{{"Messages", messages}});
  }
  if (action == "DeleteMessage") {
    const std::string handle = str("ReceiptHandle");
    const auto before = queue->Messages.size();
    // An unknown or stale handle removes nothing, and the check below then reports it invalid.
    std::erase_if(queue->Messages, [&handle](const Message& m) {
      return handle == "handle-" + m.MessageId + "-" + std::to_string(m.ReceiveCount);
    });
    if (before == queue->Messages.size()) {
      return Error("ReceiptHandleIsInvalid", "The input receipt handle is invalid.");
    }
    return Ok(json::object());
  }
  if (action == "PurgeQueue") {
    // The service (and the emulator) refuse a second purge within 60 s of the first.
    if (queue->PurgedAt && nowSteady - *queue->PurgedAt < std::chrono::seconds(60)) {
      return Error(
          "PurgeQueueInProgress",
          "Only one PurgeQueue operation on " + queue->Name + " is allowed every 60 seconds.",
          "AWS.SimpleQueueService.PurgeQueueInProgress", 403);
    }
    // The purge time is recorded only on success, so a refused purge does not extend the 60-second
    // window.
    queue->PurgedAt = nowSteady;
    queue->Messages.clear();
    return Ok(json::object());
  }
  if (action == "DeleteQueue") {
    const std::string name = queue->Name;
    // queue points into m_queues, so the name is copied before the erase; queue must not be used
    // afterwards.
    std::erase_if(m_queues, [&name](const Queue& q) { return q.Name == name; });
    return Ok(json::object());
  }
  // Reached only once QueueUrl has resolved, so an unknown action on a missing queue reports
  // QueueDoesNotExist instead.
  return Error("InvalidAction", "The action " + action + " is not valid for this endpoint.");
}

}  // namespace velquon::test
