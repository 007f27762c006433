/*
 * Talks to Amazon SQS through its JSON protocol. Each public method builds a JSON request,
 * serialises it with Dump, sends it through Call and reads the answer with Parse and Str. Call
 * signs every attempt with SignV4 and posts through either the injected transport or the owned
 * HTTP client. It retries throttled answers with growing delays. Sends are checked locally before
 * anything leaves, and returned body checksums are compared with what was sent. The constructor
 * resolves the endpoint once into the Host header and path that every call reuses.
 */
#include "sqs/QXSqsJsonClient.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/MainThread.h"
#include "sqs/QXSqsBody.h"

namespace velquon::sqs {

namespace {

// The back-off before a retry: on the window's main thread in slices that keep it painting
// (EWaitCancelled when the user gives up), elsewhere one sleep.
void WaitServingMainThread(std::chrono::milliseconds delay) {
  // Slicing applies only on the main thread and only with a positive slice; any other thread
  // sleeps for the whole delay at once.
  const int slice = platform::IsMainThread() ? platform::MainThreadWaitSlice() : 0;
  if (slice <= 0) {
    std::this_thread::sleep_for(delay);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + delay;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    // Each sleep is the smaller of the time left and one slice. With a 50 ms slice and a 120 ms
    // delay the sleeps are 50, 50, then roughly 20 ms.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(slice)));
    platform::ServeMainThreadDuringWait();
  }
}

using nlohmann::json;

constexpr char kContentType[] = "application/x-amz-json-1.0";
constexpr char kTargetPrefix[] = "AmazonSQS.";
constexpr int kMaxListPages = 10000;  // a service that never stops paging is not followed forever

std::string Lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Accepts 1 to 32 characters of a–z, 0–9 and '-', starting with a letter: "eu-west-1" passes,
// while "EU-West-1" and "1east" fail. The region goes into the default host name and the signature
// scope.
bool ValidRegion(const std::string& region) {
  if (region.empty() || region.size() > 32 || !std::islower(static_cast<unsigned char>(region[0])))
    return false;
  return std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Names compare case-insensitively and the first match wins; an absent header gives an empty
// string, which callers read as "not given".
std::string Header(const platform::HttpResponse& response, const std::string& name) {
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : response.Headers) {
    if (Lower(key) == wanted) return value;
  }
  return {};
}

// Missing keys, non-string values and non-object inputs all give an empty string, so callers test
// emptiness instead of catching json type errors.
std::string Str(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters per started group of three bytes: 5 bytes give 8 characters, the last being
  // '='.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64Decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) {
    throw ESqsJsonError("The service's answer holds a binary attribute that is not Base64.");
  }
  // EVP_DecodeBlock counts padding as decoded zero bytes, so the trailing '=' signs are subtracted
  // afterwards: "QUI=" decodes to 3 bytes, trimmed to 2.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0)
    throw ESqsJsonError("The service's answer holds a binary attribute that is not Base64.");
  size_t size = static_cast<size_t>(n);
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with('=')) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  // Lower-case hex, matching CheckMd5, which lower-cases the service's value before comparing.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string Dump(const json& value) {
  try {
    // nlohmann's dump throws on a string that is not valid UTF-8; that turns into ESqsJsonError
    // before anything is signed or sent.
    return value.dump();
  } catch (const json::exception&) {
    throw ESqsJsonError("A request field is not valid UTF-8; nothing was sent.");
  }
}

json Parse(const std::string& text) {
  // Parsing without exceptions marks bad text as discarded, so malformed text and valid JSON that
  // is not an object, such as an array, fail alike.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw ESqsJsonError("The service's answer is not a JSON object.");
  }
  return parsed;
}

bool IsBinary(const std::string& dataType) {
  // Matches "Binary" and subtypes such as "Binary.png"; those attributes carry BinaryValue, all
  // others StringValue.
  return dataType.starts_with("Binary");
}

// Binary values count at their raw size, before Base64: a 3-byte value adds 3, not 4.
size_t MessageBytes(const TSqsSendRequest& request) {
  size_t total = request.Body.size();
  for (const TSqsMessageAttribute& a : request.Attributes) {
    total += a.Name.size() + a.DataType.size() + a.StringValue.size() + a.BinaryValue.size();
  }
  return total;
}

json SendEntry(const TSqsSendRequest& request) {
  json entry = {{"MessageBody", request.Body}};
  // Unset or empty optional fields are left out of the entry entirely.
  if (request.DelaySeconds) entry["DelaySeconds"] = *request.DelaySeconds;
  if (!request.MessageGroupId.empty()) entry["MessageGroupId"] = request.MessageGroupId;
  if (!request.MessageDeduplicationId.empty()) {
    entry["MessageDeduplicationId"] = request.MessageDeduplicationId;
  }
  if (!request.Attributes.empty()) {
    json attributes = json::object();
    for (const TSqsMessageAttribute& a : request.Attributes) {
      json value = {{"DataType", a.DataType}};
      if (IsBinary(a.DataType)) {
        value["BinaryValue"] = Base64Encode(a.BinaryValue);
      } else {
        value["StringValue"] = a.StringValue;
      }
      // Keyed by name in a JSON object, so of two attributes with the same name only the later one
      // is sent.
      attributes[a.Name] = value;
    }
    entry["MessageAttributes"] = attributes;
  }
  return entry;
}

// The checksum the service computed must be that of what we sent.
void CheckMd5(const std::string& body, const std::string& md5) {
  // An answer without a checksum passes, and the service's hex may be in either case. This runs
  // after the message was accepted.
  if (!md5.empty() && Lower(md5) != Md5Hex(body)) {
    throw ESqsJsonError(
        "The service's checksum of the message body does not match what was sent; the message "
        "may have been altered on the way.");
  }
}

bool IsThrottling(long status, const std::string& type, const std::string& queryError) {
  // HTTP 503 counts as throttling whatever the body says; other statuses count only when the error
  // type or the query error names throttling.
  return status == 503 || type == "ThrottlingException" || type == "RequestThrottled" ||
         type == "Throttling" || queryError.find("RequestThrottled") != std::string::npos ||
         queryError.find("Throttling") != std::string::npos;
}

struct TServiceError {
  std::string Text;
  std::string Type;
  std::string QueryError;
};

// With __type "com.amazonaws.sqs#QueueDoesNotExist", message "The queue does not exist" and query
// header "AWS.SimpleQueueService.NonExistentQueue;Sender", Text becomes "The queue does not exist.
// (QueueDoesNotExist, AWS.SimpleQueueService.NonExistentQueue)".
TServiceError ReadError(const platform::HttpResponse& response) {
  TServiceError error;
  std::string message;
  const json parsed = json::parse(response.Body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    error.Type = Str(parsed, "__type");
    message = Str(parsed, "message");
    if (message.empty()) message = Str(parsed, "Message");
  }
  if (error.Type.empty()) error.Type = Header(response, "x-amzn-ErrorType");
  // "com.amazonaws.sqs#QueueDoesNotExist", "QueueDoesNotExist:http://…": the short name.
  if (const auto hash = error.Type.rfind('#'); hash != std::string::npos) {
    error.Type.erase(0, hash + 1);
  }
  if (const auto colon = error.Type.find(':'); colon != std::string::npos) {
    error.Type.erase(colon);
  }
  // "AWS.SimpleQueueService.NonExistentQueue;Sender": the code before the fault side.
  error.QueryError = Header(response, "x-amzn-query-error");
  if (const auto semi = error.QueryError.find(';'); semi != std::string::npos) {
    error.QueryError.erase(semi);
  }

  std::string codes = error.Type;
  // The query code is added only when it differs from the type, so one code is not printed twice.
  if (!error.QueryError.empty() && error.QueryError != error.Type) {
    codes += (codes.empty() ? "" : ", ") + error.QueryError;
  }
  if (message.empty()) {
    message = "The service answered with HTTP status " + std::to_string(response.Status);
    // A body that is not JSON is quoted, at most 200 bytes, with control characters turned into
    // spaces to keep the text on one line.
    if (parsed.is_discarded() && !response.Body.empty()) {
      std::string excerpt = response.Body.substr(0, 200);
      for (char& c : excerpt) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      }
      message += " and no readable error: " + excerpt;
    }
    message += ".";
  } else if (!message.ends_with('.')) {
    message += ".";
  }
  error.Text = codes.empty() ? message : message + " (" + codes + ")";

  // At most one hint is appended, chosen by the short type or by "expired" anywhere in the
  // message.
  const std::string lowerMessage = Lower(message);
  if (error.Type == "SignatureDoesNotMatch" || error.Type == "IncompleteSignature") {
    error.Text +=
        " Check the secret access key, and that this computer's clock is right (signatures hold "
        "the time).";
  } else if (error.Type == "RequestExpired" || error.Type == "InvalidSignatureException" ||
             lowerMessage.find("expired") != std::string::npos) {
    error.Text += " Check that this computer's clock is right.";
  } else if (error.Type == "InvalidClientTokenId" || error.Type == "UnrecognizedClientException") {
    error.Text += " Check the access key id.";
  }
  return error;
}

}  // namespace

// The size check covers body and attributes together through MessageBytes. String attribute values
// get the same character check as the body, with the attribute name prefixed to the refusal.
// Binary values are not checked.
void CheckSendRequest(const TSqsSendRequest& request) {
  CheckMessageBody(request.Body, MessageBytes(request));
  for (const TSqsMessageAttribute& a : request.Attributes) {
    if (a.Name.empty() || a.DataType.empty()) {
      throw EMessageBodyRefused(
          "A message attribute needs a name and a data type; nothing was sent.");
    }
    if (!IsBinary(a.DataType)) {
      try {
        CheckMessageCharacters(a.StringValue);
      } catch (const EMessageBodyRefused& e) {
        throw EMessageBodyRefused("Message attribute \"" + a.Name + "\": " + e.Message());
      }
    }
  }
}

std::string ResolveEndpoint(const TSqsJsonSettings& settings) {
  if (!ValidRegion(settings.Region)) {
    throw ESqsJsonError("The region \"" + settings.Region +
                        "\" is not a valid AWS region name (for example eu-west-1).");
  }
  std::string endpoint = Trimmed(settings.Endpoint);
  if (endpoint.empty()) return "https://sqs." + settings.Region + ".amazonaws.com/";
  const std::string lower = Lower(endpoint);
  if (lower.starts_with("https://")) {
    // verified like every https connection
  } else if (lower.starts_with("http://")) {
    // Plain http is admitted only for a loopback host; any other http endpoint is refused before a
    // connection is made.
    if (!platform::IsLoopbackHost(platform::UrlHost(endpoint))) {
      throw ESqsJsonError("The endpoint " + endpoint +
                          " uses http:, which is allowed only for this computer (127.0.0.1, ::1, "
                          "localhost); use https:.");
    }
  } else {
    throw ESqsJsonError("The endpoint " + endpoint + " is not an http(s) URL.");
  }
  if (platform::UrlHost(endpoint).empty()) {
    throw ESqsJsonError("The endpoint " + endpoint + " names no host.");
  }
  // Blanks at the ends were trimmed above, so only blanks inside the URL reach this.
  if (endpoint.find_first_of(" \t\r\n") != std::string::npos) {
    throw ESqsJsonError("The endpoint " + endpoint + " holds blanks.");
  }
  return endpoint;
}

TSqsJsonClient::TSqsJsonClient(TSqsJsonSettings settings)
    : m_settings(std::move(settings)), m_clock([] { return std::chrono::system_clock::now(); }) {
  m_endpoint = ResolveEndpoint(m_settings);
  const size_t authority = m_endpoint.find("://") + 3;
  const size_t pathStart = m_endpoint.find_first_of("/?#", authority);
  m_hostHeader = m_endpoint.substr(
      authority, pathStart == std::string::npos ? std::string::npos : pathStart - authority);
  if (const auto at = m_hostHeader.rfind('@'); at != std::string::npos)
    m_hostHeader.erase(0, at + 1);
  m_path = "/";
  if (pathStart != std::string::npos && m_endpoint[pathStart] == '/') {
    m_path = m_endpoint.substr(pathStart, m_endpoint.find_first_of("?#", pathStart) - pathStart);
  }
  m_settings.Http.AllowLoopbackHttp = true;  // ResolveEndpoint admitted http: for loopback only
}

std::string TSqsJsonClient::Call(const std::string& action, const std::string& requestJson) {
  TSigV4Request request;
  request.Method = "POST";
  // Method, path and the three fixed headers are built once; only the signature headers differ
  // between attempts.
  request.Path = m_path;
  request.Headers = {{"Host", m_hostHeader},
                     {"Content-Type", kContentType},
                     {"X-Amz-Target", kTargetPrefix + action}};
  request.Body = requestJson;

  for (int attempt = 0;; ++attempt) {
    // Signed anew for every try: the time is part of the signature.
    const TSigV4Result signature =
        SignV4(request, m_settings.Credentials, m_settings.Region, "sqs", m_clock());
    std::vector<std::pair<std::string, std::string>> headers = request.Headers;
    headers.insert(headers.end(), signature.AddedHeaders.begin(), signature.AddedHeaders.end());

    platform::HttpResponse response;
    try {
      // An injected transport, when set, replaces the owned HTTP client and receives the same
      // endpoint, headers, body and settings.
      response = m_transport ? m_transport(m_endpoint, headers, request.Body, m_settings.Http)
                             : m_http.Post(m_endpoint, headers, request.Body, m_settings.Http);
    } catch (const platform::EHttpError& e) {
      // The rethrown error names the action and endpoint. When the message mentions resolving a
      // name, it adds a hint about region and endpoint.
      std::string text = "The request " + action + " to " + m_endpoint + " failed: " + e.Message();
      if (Lower(e.Message()).find("resolve") != std::string::npos) {
        text += " Check the region and the endpoint URL.";
      }
      throw platform::EHttpError(text);
    }
    if (response.Status >= 200 && response.Status < 300) {
      // A 2xx answer holding only whitespace becomes "{}", so callers that parse it get an empty
      // object.
      if (Trimmed(response.Body).empty()) return "{}";
      Parse(response.Body);  // refuse a non-JSON answer here, once for every action
      return std::move(response.Body);
    }
    TServiceError error = ReadError(response);
    // Only throttling is retried; any other error throws at once, carrying the short type, query
    // error and HTTP status.
    if (!IsThrottling(response.Status, error.Type, error.QueryError)) {
      throw ESqsJsonError(error.Text, error.Type, error.QueryError, response.Status);
    }
    // MaxRetries counts retries, so MaxRetries 3 allows up to 4 tries before this throws.
    if (attempt >= m_settings.MaxRetries) {
      throw ESqsJsonError(error.Text + " The service kept throttling the request; it was tried " +
                              std::to_string(attempt + 1) + " times.",
                          error.Type, error.QueryError, response.Status);
    }
    // A 200 ms base gives 200, 400 and 800 ms for attempts 0, 1 and 2, capped at RetryMaxDelay.
    // The shift stops at 16, so the multiplier stays within int.
    auto delay = m_settings.RetryBaseDelay * (1 << std::min(attempt, 16));
    delay = std::min<std::chrono::milliseconds>(delay, m_settings.RetryMaxDelay);
    // The observer gets the 1-based retry number, the delay about to be waited and the error text,
    // before the wait starts.
    if (m_retryObserver) m_retryObserver(attempt + 1, delay, error.Text);
    WaitServingMainThread(delay);
  }
}

std::vector<std::string> TSqsJsonClient::ListQueues(const std::string& prefix) {
  std::vector<std::string> urls;
  std::string token;
  // Pages of up to 1000 URLs are requested until NextToken is missing or repeats the previous one,
  // or kMaxListPages is reached.
  for (int page = 0; page < kMaxListPages; ++page) {
    json request = {{"MaxResults", 1000}};
    if (!prefix.empty()) request["QueueNamePrefix"] = prefix;
    if (!token.empty()) request["NextToken"] = token;
    const json answer = Parse(Call("ListQueues", Dump(request)));
    if (const auto it = answer.find("QueueUrls"); it != answer.end() && it->is_array()) {
      for (const json& url : *it) {
        // Non-string entries in QueueUrls are skipped rather than refused.
        if (url.is_string()) urls.push_back(url.get<std::string>());
      }
    }
    const std::string next = Str(answer, "NextToken");
    if (next.empty() || next == token) break;
    token = next;
  }
  return urls;
}

std::string TSqsJsonClient::CreateQueue(const std::string& name,
                                        const std::map<std::string, std::string>& attributes) {
  json request = {{"QueueName", name}};
  // The map becomes a JSON object of strings; an empty map leaves Attributes out of the request.
  if (!attributes.empty()) request["Attributes"] = attributes;
  const std::string url = Str(Parse(Call("CreateQueue", Dump(request))), "QueueUrl");
  if (url.empty()) throw ESqsJsonError("The service's answer to CreateQueue holds no QueueUrl.");
  return url;
}

std::string TSqsJsonClient::GetQueueUrl(const std::string& name) {
  const std::string url = Str(Parse(Call("GetQueueUrl", Dump({{"QueueName", name}}))), "QueueUrl");
  if (url.empty()) throw ESqsJsonError("The service's answer to GetQueueUrl holds no QueueUrl.");
  return url;
}

std::map<std::string, std::string> TSqsJsonClient::GetQueueAttributes(const std::string& queueUrl) {
  const json answer = Parse(
      Call("GetQueueAttributes", Dump({{"QueueUrl", queueUrl}, {"AttributeNames", {"All"}}})));
  std::map<std::string, std::string> attributes;
  if (const auto it = answer.find("Attributes"); it != answer.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      // Non-string values are kept as their JSON text, so a number 30 becomes "30" and every value
      // fits the string map.
      attributes[name] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  return attributes;
}

TSqsSendResult TSqsJsonClient::SendMessage(const std::string& queueUrl,
                                           const TSqsSendRequest& request) {
  // Refusals happen before anything is signed or sent.
  CheckSendRequest(request);
  json body = SendEntry(request);
  body["QueueUrl"] = queueUrl;
  const json answer = Parse(Call("SendMessage", Dump(body)));
  TSqsSendResult result{Str(answer, "MessageId"), Str(answer, "MD5OfMessageBody"),
                        Str(answer, "SequenceNumber")};
  // A missing MessageId is an error; the checksum is compared only after that.
  if (result.MessageId.empty()) {
    throw ESqsJsonError("The service's answer to SendMessage holds no MessageId.");
  }
  CheckMd5(request.Body, result.MD5OfMessageBody);
  return result;
}

std::vector<TSqsBatchResult> TSqsJsonClient::SendMessageBatch(
    const std::string& queueUrl, const std::vector<TSqsSendRequest>& requests) {
  // Every entry is checked before the first batch goes out.
  for (const TSqsSendRequest& request : requests) CheckSendRequest(request);
  // Each slot matches the request at the same index across all batches.
  std::vector<TSqsBatchResult> results(requests.size());
  size_t first = 0;
  while (first < requests.size()) {
    // Up to 10 entries, and no more bytes than one message may have.
    size_t last = first;
    size_t bytes = 0;
    // Entries are taken while the batch has fewer than 10 and the summed MessageBytes stays within
    // kMaxMessageBytes, and the first is always taken. Twelve small messages make batches 0–9 and
    // 10–11; three 400 KiB messages make 0–1 and 2.
    while (last < requests.size() && last - first < 10 &&
           (last == first || bytes + MessageBytes(requests[last]) <= kMaxMessageBytes)) {
      bytes += MessageBytes(requests[last]);
      ++last;
    }
    json entries = json::array();
    for (size_t i = first; i < last; ++i) {
      json entry = SendEntry(requests[i]);
      // Ids restart at "0" in every batch as the entry's offset within it; indexOf maps an answer
      // back to slot first + offset.
      entry["Id"] = std::to_string(i - first);
      entries.push_back(entry);
    }
    const json answer =
        Parse(Call("SendMessageBatch", Dump({{"QueueUrl", queueUrl}, {"Entries", entries}})));
    std::vector<bool> seen(last - first, false);
    // Only one- or two-digit ids inside the current batch are accepted, so an answer entry cannot
    // address a slot outside this batch; others are ignored.
    const auto indexOf = [&](const json& entry) -> std::optional<size_t> {
      const std::string id = Str(entry, "Id");
      if (id.empty() || id.size() > 2 || !std::all_of(id.begin(), id.end(), ::isdigit))
        return std::nullopt;
      const size_t index = std::stoul(id);
      if (index >= last - first) return std::nullopt;
      return index;
    };
    if (const auto it = answer.find("Successful"); it != answer.end() && it->is_array()) {
      for (const json& entry : *it) {
        const auto index = indexOf(entry);
        if (!index) continue;
        TSqsBatchResult& r = results[first + *index];
        r.Ok = true;
        r.Result = {Str(entry, "MessageId"), Str(entry, "MD5OfMessageBody"),
                    Str(entry, "SequenceNumber")};
        // A checksum mismatch throws out of the whole call, so later batches are not sent and no
        // results are returned.
        CheckMd5(requests[first + *index].Body, r.Result.MD5OfMessageBody);
        seen[*index] = true;
      }
    }
    // Failed is read after Successful, so an id listed in both ends up failed.
    if (const auto it = answer.find("Failed"); it != answer.end() && it->is_array()) {
      for (const json& entry : *it) {
        const auto index = indexOf(entry);
        if (!index) continue;
        TSqsBatchResult& r = results[first + *index];
        r.Ok = false;
        r.Code = Str(entry, "Code");
        r.Message = Str(entry, "Message");
        seen[*index] = true;
      }
    }
    // Entries named in neither list get the MissingResult code.
    for (size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) {
        results[first + i].Code = "MissingResult";
        results[first + i].Message = "The service did not report on this message.";
      }
    }
    first = last;
  }
  return results;
}

std::vector<TSqsMessage> TSqsJsonClient::ReceiveMessage(const std::string& queueUrl,
                                                        int maxMessages,
                                                        std::optional<int> visibilityTimeout,
                                                        int waitTimeSeconds) {
  // Counts are clamped to the service's ranges before sending: maxMessages 25 becomes 10 and 0
  // becomes 1, and waitTimeSeconds 30 becomes 20.
  json request = {{"QueueUrl", queueUrl},
                  {"MaxNumberOfMessages", std::clamp(maxMessages, 1, 10)},
                  {"WaitTimeSeconds", std::clamp(waitTimeSeconds, 0, 20)},
                  {"AttributeNames", {"All"}},
                  {"MessageSystemAttributeNames", {"All"}},
                  {"MessageAttributeNames", {"All"}}};
  if (visibilityTimeout) request["VisibilityTimeout"] = *visibilityTimeout;
  const json answer = Parse(Call("ReceiveMessage", Dump(request)));
  std::vector<TSqsMessage> messages;
  const auto list = answer.find("Messages");
  // An answer without a Messages array yields an empty list.
  if (list == answer.end() || !list->is_array()) return messages;
  for (const json& m : *list) {
    TSqsMessage message{
        Str(m, "MessageId"), Str(m, "ReceiptHandle"), Str(m, "MD5OfBody"), Str(m, "Body"), {}, {}};
    if (const auto it = m.find("Attributes"); it != m.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        // As in GetQueueAttributes, non-string values are kept as JSON text.
        message.Attributes[name] = value.is_string() ? value.get<std::string>() : value.dump();
      }
    }
    if (const auto it = m.find("MessageAttributes"); it != m.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        TSqsMessageAttribute attribute{name, Str(value, "DataType"), Str(value, "StringValue"), {}};
        const std::string binary = Str(value, "BinaryValue");
        // Only non-empty BinaryValue text is decoded, since Base64Decode refuses empty input;
        // malformed Base64 throws for the whole receive.
        if (!binary.empty()) attribute.BinaryValue = Base64Decode(binary);
        message.MessageAttributes.push_back(std::move(attribute));
      }
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

void TSqsJsonClient::DeleteMessage(const std::string& queueUrl, const std::string& receiptHandle) {
  // The answer is discarded; Call has already refused a 2xx answer that is not JSON.
  Call("DeleteMessage", Dump({{"QueueUrl", queueUrl}, {"ReceiptHandle", receiptHandle}}));
}

void TSqsJsonClient::PurgeQueue(const std::string& queueUrl) {
  Call("PurgeQueue", Dump({{"QueueUrl", queueUrl}}));
}

void TSqsJsonClient::DeleteQueue(const std::string& queueUrl) {
  Call("DeleteQueue", Dump({{"QueueUrl", queueUrl}}));
}

}  // namespace velquon::sqs
