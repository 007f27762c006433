#pragma once

// HttpsPost, HttpsOptions, HttpResponse, EHttpError: the HTTPS client.

#include <string>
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
};

struct HttpResponse {
  long Status = 0;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// POSTs body to an https: URL with the certificate verified; any other scheme is refused
// with EHttpError before anything is sent. Any HTTP status returns
// normally (SOAP faults come with 500); transport failures raise EHttpError.
// Thread-safe.
HttpResponse HttpsPost(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body, const HttpsOptions& options = {});

}  // namespace velquon::platform
