#include "platform/HttpsClient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/MainThread.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

namespace velquon::platform {

namespace {

// A larger answer is refused rather than buffered without limit; SOAP answers are far smaller.
constexpr size_t kMaxResponseBytes = 64u * 1024 * 1024;

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw EHttpError("The HTTPS library could not be initialised.");
    }
  });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

struct Transfer {
  HttpResponse Response;
  bool TooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->Response.Body.size() + bytes > kMaxResponseBytes) {
    transfer->TooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  transfer->Response.Body.append(data, bytes);
  return bytes;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // An interim answer (100 Continue) has its own status line; only the final one's headers count.
  if (line.starts_with("HTTP/")) {
    transfer->Response.Headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->Response.Headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                            std::string(Trim(line.substr(colon + 1))));
  }
  return bytes;
}

// Adds the extra CA to the certificates libcurl has already loaded, so the system store stays
// trusted too (CURLOPT_CAINFO would replace the system bundle).
CURLcode AddExtraCa(CURL*, void* sslCtx, void* user) {
  const auto* caFile = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (X509_STORE_load_locations(store, caFile->c_str(), nullptr) != 1) {
    ERR_clear_error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

template <typename T>
void SetOpt(CURL* curl, CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) {
    throw EHttpError(curl_easy_strerror(rc));
  }
}

// Host part of "scheme://[user@]host[:port]/…".
std::string HostOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

void CheckMulti(CURLMcode rc) {
  if (rc != CURLM_OK) throw EHttpError(curl_multi_strerror(rc));
}

// One transfer through the multi interface, waiting at most `sliceMs` at a time and serving
// queued main-thread work between the slices (painting, hand-overs in the window). A cancel
// of the wait raises EWaitCancelled; leaving detaches the transfer, which aborts it.
CURLcode PerformServingMainThread(CURLM* multi, CURL* easy, int sliceMs) {
  CheckMulti(curl_multi_add_handle(multi, easy));
  struct Detach {
    CURLM* Multi;
    CURL* Easy;
    ~Detach() { curl_multi_remove_handle(Multi, Easy); }
  } detach{multi, easy};
  using Clock = std::chrono::steady_clock;
  const auto slice = std::chrono::milliseconds(sliceMs);
  auto lastServed = Clock::now();
  for (;;) {
    int running = 0;
    CheckMulti(curl_multi_perform(multi, &running));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    }
    if (running == 0) return CURLE_RECV_ERROR;  // ended without a result: never expected
    CheckMulti(curl_multi_poll(multi, nullptr, 0, sliceMs, nullptr));
    // While bytes flow the poll returns early; serve the main thread once per slice.
    if (Clock::now() - lastServed >= slice) {
      ServeMainThreadDuringWait();
      lastServed = Clock::now();
    }
  }
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  std::string lower;
  for (char c : host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost" || lower == "::1" || lower == "[::1]") return true;
  // A dotted IPv4 literal in 127.0.0.0/8; names that merely begin with "127." are not loopback.
  if (!lower.starts_with("127.")) return false;
  int dots = 0;
  for (char c : lower) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

std::string UrlHost(const std::string& url) {
  return HostOf(url);
}

struct THttpClient::Handle {
  std::unique_ptr<CURL, CurlDeleter> Curl;
  // Made for the first request the main thread sends in slices; its connection cache then
  // holds the kept-alive connection. Destroyed before Curl, with no transfer attached.
  std::unique_ptr<CURLM, MultiDeleter> Multi;
};

THttpClient::THttpClient() = default;
THttpClient::~THttpClient() = default;

HttpResponse THttpClient::Post(const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body, const HttpsOptions& options) {
  const bool https = StartsWithNoCase(url, "https://");
  const bool loopbackHttp =
      options.AllowLoopbackHttp && StartsWithNoCase(url, "http://") && IsLoopbackHost(HostOf(url));
  if (!https && !loopbackHttp) {
    throw EHttpError(options.AllowLoopbackHttp
                         ? "Only https: URLs, or http: URLs of this computer (127.0.0.1, ::1, "
                           "localhost), are allowed: " +
                               url
                         : "Only https: URLs are allowed: " + url);
  }
  if (!options.CaFile.empty() && !std::ifstream(options.CaFile).good()) {
    throw EHttpError("The trusted CA file cannot be read: " + options.CaFile);
  }
  GlobalInitOnce();
  if (m_owner == std::thread::id()) {
    m_owner = std::this_thread::get_id();
  } else if (m_owner != std::this_thread::get_id()) {
    throw EHttpError("An HTTP connection was used from a thread other than its own.");
  }
  // Main-thread work served during a wait may reach this client again: one request at a time.
  if (m_busy) throw EHttpError("The HTTP connection is busy with another request.");
  m_busy = true;
  struct Idle {
    bool& Busy;
    ~Idle() { Busy = false; }
  } idle{m_busy};

  if (!m_handle) {
    auto handle = std::make_unique<Handle>();
    handle->Curl.reset(curl_easy_init());
    if (!handle->Curl) throw EHttpError("The HTTPS request could not be created.");
    m_handle = std::move(handle);
  } else {
    // Clears the options of the last request; the open connection stays in the handle's cache.
    curl_easy_reset(m_handle->Curl.get());
  }
  CURL* c = m_handle->Curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  auto addHeader = [&headerList](const std::string& line) {
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown) throw EHttpError("Out of memory building the HTTPS request.");
    headerList.release();
    headerList.reset(grown);
  };
  for (const auto& [name, value] : headers) {
    // A line break would let a value inject headers or a second request.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
        name.find(':') != std::string::npos) {
      throw EHttpError("Invalid HTTP header: " + name);
    }
    addHeader(name + ": " + value);
  }
  // Without this, libcurl waits for "100 Continue" before sending larger bodies.
  addHeader("Expect:");

  char errorText[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  SetOpt(c, CURLOPT_ERRORBUFFER, errorText);
  SetOpt(c, CURLOPT_URL, url.c_str());
  SetOpt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  SetOpt(c, CURLOPT_FOLLOWLOCATION, 0L);
  SetOpt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: safe with threads
  SetOpt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOpt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  SetOpt(c, CURLOPT_TCP_NODELAY, 1L);
  // The system store as a hashed folder is looked up lazily; its single-file twin would be
  // parsed whole (~150 certificates, ~20 ms) on every request.
  if (curl_version_info(CURLVERSION_NOW)->capath != nullptr) {
    SetOpt(c, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  }
  if (!options.CaFile.empty()) {
    SetOpt(c, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
    SetOpt(c, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&options.CaFile));
  }
  // libcurl reads 0 as "no limit" (total) or 300 s (connect): a request is always bounded here.
  const HttpsOptions defaults;
  const long connectMs =
      options.ConnectTimeoutMs > 0 ? options.ConnectTimeoutMs : defaults.ConnectTimeoutMs;
  const long totalMs =
      options.TotalTimeoutMs > 0 ? options.TotalTimeoutMs : defaults.TotalTimeoutMs;
  SetOpt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  SetOpt(c, CURLOPT_TIMEOUT_MS, totalMs);
  SetOpt(c, CURLOPT_POST, 1L);
  SetOpt(c, CURLOPT_POSTFIELDS, body.data());
  SetOpt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  SetOpt(c, CURLOPT_HTTPHEADER, headerList.get());
  SetOpt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOpt(c, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  SetOpt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOpt(c, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));

  // The header list, the error buffer and the transfer die with this call: the handle must not
  // keep them, also when a cancelled wait leaves early.
  struct Forget {
    CURL* Curl;
    ~Forget() {
      curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      curl_easy_setopt(Curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
      curl_easy_setopt(Curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
      curl_easy_setopt(Curl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    }
  } forget{c};

  // The window's main thread waits in slices and keeps painting; elsewhere one blocking call.
  const int slice = IsMainThread() ? MainThreadWaitSlice() : 0;
  CURLcode rc = CURLE_OK;
  if (slice > 0) {
    if (!m_handle->Multi) {
      m_handle->Multi.reset(curl_multi_init());
      if (!m_handle->Multi) throw EHttpError("The HTTPS request could not be created.");
    }
    rc = PerformServingMainThread(m_handle->Multi.get(), c, slice);
  } else {
    rc = curl_easy_perform(c);
  }
  long opened = 0;
  if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
    m_connectionsOpened += opened;
  }
  if (rc != CURLE_OK) {
    if (transfer.TooLarge) throw EHttpError("The HTTPS response is too large.");
    throw EHttpError(errorText[0] != '\0' ? std::string(errorText)
                                          : std::string(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.Response.Status);
  return std::move(transfer.Response);
}

HttpResponse HttpsPost(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body, const HttpsOptions& options) {
  THttpClient client;
  return client.Post(url, headers, body, options);
}

}  // namespace velquon::platform
