#pragma once

// HttpsPost, THttpClient, HttpsOptions, HttpResponse, EHttpError: the HTTPS client (and
// loopback-only HTTP for local emulators).

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace velquon::platform {

// Transport-level failure of an HTTPS request (TLS, certificate, connect, time-out);
// the message is libcurl's text.
class EHttpError : public Exception {
 public:
  using Exception::Exception;
};

struct HttpsOptions {
  std::string CaFile;            // extra trusted CA bundle (PEM); empty: system store only
  int ConnectTimeoutMs = 15000;  // connect phase
  int TotalTimeoutMs = 60000;    // whole request
  // Allows http: URLs whose host is this computer's loopback (127.0.0.0/8, ::1, localhost),
  // for local emulators; every other http: URL is still refused.
  bool AllowLoopbackHttp = false;
};

struct HttpResponse {
  long Status = 0;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// True for "localhost", any 127.x.x.x literal and "::1" (bracketed or not).
bool IsLoopbackHost(const std::string& host);
// The host part of an http(s) URL (brackets of an IPv6 literal removed); empty if none.
std::string UrlHost(const std::string& url);

// One keep-alive connection: a single libcurl handle reused for every request, so consecutive
// requests to the same host share one TCP/TLS connection. Same rules as HttpsPost. Not
// thread-safe and thread-confined: the thread of its first request is the only one that may use
// it afterwards (another raises EHttpError). No callbacks.
// On the main thread with a wait slice set (the window), Post waits in slices and runs queued
// main-thread work between them (re-entrant; EWaitCancelled when the user gives up, which
// aborts the request); a request made again from that work raises EHttpError (busy).
class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  HttpResponse Post(const std::string& url,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, const HttpsOptions& options = {});
  // Connections opened so far (1 while keep-alive holds).
  long ConnectionsOpened() const { return m_connectionsOpened; }

 private:
  struct Handle;
  std::unique_ptr<Handle> m_handle;
  std::thread::id m_owner;
  long m_connectionsOpened = 0;
  bool m_busy = false;  // a request is under way (a nested one is refused)
};

// POSTs body to an https: URL with the certificate verified; any other scheme is refused
// with EHttpError before anything is sent. Any HTTP status returns
// normally (SOAP faults come with 500); transport failures raise EHttpError.
// Thread-safe: each call uses a connection of its own.
HttpResponse HttpsPost(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body, const HttpsOptions& options = {});

}  // namespace velquon::platform
