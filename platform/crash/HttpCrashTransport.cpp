/*
 * Posts one envelope to the server and returns the HTTP status, or 0 when something failed before
 * a status was read. Session, connection and request are opened in that order, each from the one
 * before, and their guards go out of scope in reverse on whichever return is taken. Nothing is
 * kept from one `send` to the next: the class has no fields.
 */
#include <string>

#include "platform/core/Utf.h"
#include "platform/crash/CrashTransport.h"
#include "platform/crash/Dsn.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill::platform::crash {
namespace {

namespace http = platform::http;

using HandleGuard = http::ScopedHttpHandle;

class HttpCrashTransport final : public ICrashTransport {
 public:
  int send(const EnvelopeRequest& request) override {
    const auto url = utf8ToUtf16(request.url);
    if (!url) return 0;
    http::UrlComponents parts;
    if (!http::crackUrl(*url, parts)) return 0;
    // Only https uses the automatic proxy setting; plain http is sent without a proxy.
    const std::uint32_t access = parts.secure ? http::accessType::automaticProxy : http::accessType::noProxy;
    HandleGuard session(http::openSession(u"MurmurQuill crash reporter", access));
    if (session.get() == nullptr) return 0;
    http::setTimeouts(session.get(), 8000, 8000, 8000, 8000);
    HandleGuard connection(http::connect(session.get(), parts.host, parts.port));
    if (connection.get() == nullptr) return 0;
    HandleGuard req(http::openRequest(connection.get(), u"POST", parts.path + parts.extraInfo,
                                      parts.secure ? http::flag::secure : 0));
    if (req.get() == nullptr) return 0;
    // With redirects off, a 3xx answer comes back as the status, and the envelope and its auth
    // header are not sent on to another address.
    const std::uint32_t disabled = http::disableFeatureFlag::cookies | http::disableFeatureFlag::redirects |
                                   http::disableFeatureFlag::authentication;
    http::setOption(req.get(), http::option::disableFeature, &disabled, sizeof disabled);
    const auto auth = utf8ToUtf16(request.authHeader);
    if (!auth) return 0;
    std::u16string headers = u"Content-Type: application/x-sentry-envelope\r\n";
    headers += u"X-Sentry-Auth: " + *auth;
    const auto length = static_cast<std::uint32_t>(request.body.size());
    if (!http::sendRequest(req.get(), headers, request.body.data(), length, length, 0)) return 0;
    if (!http::receiveResponse(req.get())) return 0;
    std::uint32_t status = 0;
    std::uint32_t size = sizeof status;
    if (!http::queryHeaders(req.get(), http::query::statusCode | http::query::flagNumber, {}, &status, &size)) {
      return 0;
    }
    // Drain the body so the connection ends cleanly; its content is not needed.
    char buffer[1024];
    // Reads at most 64 × 1024 = 65,536 bytes, so a long answer is cut off. The status is already
    // known, and a failed read just ends the loop.
    for (int i = 0; i < 64; ++i) {
      std::uint32_t read = 0;
      if (!http::readData(req.get(), buffer, sizeof buffer, &read) || read == 0) break;
    }
    return static_cast<int>(status);
  }
};

}  // namespace

std::shared_ptr<ICrashTransport> makeHttpCrashTransport() { return std::make_shared<HttpCrashTransport>(); }

}  // namespace murmurquill::platform::crash
