#pragma once
// The send step of the crash-report client: one envelope to the service's envelope endpoint.

#include <memory>
#include <string>

namespace murmurquill::platform::crash {

struct EnvelopeRequest {
  std::string url;         // the DSN's envelope endpoint
  std::string authHeader;  // value of the X-Sentry-Auth header
  std::string body;        // the envelope
};

class ICrashTransport {
 public:
  virtual ~ICrashTransport() = default;
  // The HTTP status of the answer, or 0 when no answer came (network failure, time-out).
  // Called on the client's transport thread only.
  virtual int send(const EnvelopeRequest& request) = 0;
};

// POSTs over the platform's HTTP layer (proxies by scheme, 8 s phase time-outs, no cookies,
// redirects or automatic authentication).
std::shared_ptr<ICrashTransport> makeHttpCrashTransport();

}  // namespace murmurquill::platform::crash
