/*
 * Sends one batch body through the platform HTTP layer by opening a session, a connection and a
 * request in turn. Each step needs the handle of the one before, so the first failure ends the
 * send as a retry. Once a status has been read, classifyBatchStatus decides, and it is the one
 * source of accepted and rejected.
 */
#include "Services/Analytics/Client/AnalyticsTransport.h"

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill {
namespace {

namespace http = platform::http;

using HandleGuard = http::ScopedHttpHandle;

}  // namespace

BatchSendResult postBatch(const AnalyticsEndpoint& endpoint, std::string body) {
  try {
    if (!endpoint.valid) return BatchSendResult::retry;
    // The guards are locals, destroyed in reverse order: request, connection, then session.
    HandleGuard session(http::openSession(httpUserAgent() + u" Metrics", http::accessType::automaticProxy));
    if (session.get() == nullptr) return BatchSendResult::retry;
    http::setTimeouts(session.get(), 2000, 2000, 5000, 5000);
    HandleGuard connection(http::connect(session.get(), endpoint.host, endpoint.port));
    if (connection.get() == nullptr) return BatchSendResult::retry;
    HandleGuard request(http::openRequest(connection.get(), u"POST", endpoint.path, http::flag::secure));
    if (request.get() == nullptr) return BatchSendResult::retry;
    const auto length = static_cast<std::uint32_t>(body.size());
    // Both lengths are the full body size, so the whole body goes out with this call.
    if (!http::sendRequest(request.get(), u"Content-Type: application/json\r\n", body.data(), length, length, 0)) {
      return BatchSendResult::retry;
    }
    if (!http::receiveResponse(request.get())) return BatchSendResult::retry;
    std::uint32_t status = 0;
    std::uint32_t size = sizeof status;
    if (!http::queryHeaders(request.get(), http::query::statusCode | http::query::flagNumber, {}, &status, &size)) {
      return BatchSendResult::retry;
    }
    return classifyBatchStatus(static_cast<long>(status));
  } catch (...) {
    // Whatever stopped the send, the batch stays queued and is sent again.
    return BatchSendResult::retry;
  }
}

}  // namespace murmurquill
