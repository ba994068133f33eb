#include "Services/Backend/BackendExchange.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Http/HttpRequestContext.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill {
namespace http = platform::http;
namespace {

// The innermost live override's function, or null: the one thing an exchange reads of it when
// none lives.
std::atomic<const ScopedBackendExchangeOverride::Answer*> exchangeOverride{nullptr};

// A UTF-16 text that held a token: zeroed before its memory goes.
class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { platform::crypto::secureZero(text.data(), text.size() * sizeof(char16_t)); }
  std::u16string text;
};

// Headers with the token: built straight into a reserved buffer so no reallocation leaves a
// copy of the token behind.
void buildHeaders(WipedText& out, std::u16string_view first, const SensitiveString& token,
                  std::u16string_view trailing) {
  WipedText wide;
  wide.text = platform::utf8ToUtf16OrThrow(token.view());  // moved in: no other copy exists
  out.text.reserve(first.size() + trailing.size() + wide.text.size() + 32);
  out.text.append(first);
  out.text.append(u"Authorization: Bearer ");
  out.text.append(wide.text);
  out.text.append(u"\r\n");
  out.text.append(trailing);
}

std::u16string contentTypeLine(const BackendRequest& request) {
  if (!request.body) return {};
  return u"Content-Type: " + request.contentType + u"\r\n";
}

std::optional<std::u16string> queryText(http::Handle request, std::uint32_t level) {
  std::uint32_t size = 0;
  if (http::queryHeaders(request, level, {}, nullptr, &size) || size == 0) return std::nullopt;
  std::u16string value(size / sizeof(char16_t), u'\0');
  if (!http::queryHeaders(request, level, {}, value.data(), &size)) return std::nullopt;
  value.resize(size / sizeof(char16_t));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return value;
}

bool readStatus(http::Handle request, HttpResponse& response) {
  std::uint32_t status = 0;
  std::uint32_t size = sizeof status;
  if (!http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &status, &size)) return false;
  response.status = status;
  if (status == 429) {
    if (auto value = queryText(request, http::query::retryAfter)) {
      std::string narrow;
      for (char16_t c : *value) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      response.retryAfterSeconds = parseRetryAfter(narrow);
    }
  }
  return true;
}

RequestOutcome networkFailure(platform::win32Error error) {
  RequestOutcome outcome;
  outcome.systemError = error;
  outcome.networkFailure = true;
  return outcome;
}

// A body past the caller's limit: no step failed, so the thread's last error says nothing (it is
// often 0, which would read as success); the outcome names the limit instead.
RequestOutcome oversizedBody() { return networkFailure(platform::win32::insufficientBuffer); }

RequestOutcome missingToken() {
  RequestOutcome outcome;
  outcome.missingToken = true;
  return outcome;
}

RequestOutcome received(HttpResponse response) {
  RequestOutcome outcome;
  outcome.response = std::move(response);
  return outcome;
}

// A token must never follow a redirect to another host, nor meet a stored cookie or an
// authentication scheme the HTTP layer would answer by itself.
bool disableUnsafeFeatures(http::Handle request) {
  const std::uint32_t disabled = http::disableFeatureFlag::cookies | http::disableFeatureFlag::redirects |
                                 http::disableFeatureFlag::authentication;
  return http::setOption(request, http::option::disableFeature, &disabled, sizeof disabled);
}

// Declared in opening order, so the request closes first and the session last.
struct HandleSet {
  http::ScopedHttpHandle session;
  http::ScopedHttpHandle connection;
  http::ScopedHttpHandle request;
};

// Opens session, connection and request in synchronous mode; false with the thread's last error.
bool openSynchronous(HandleSet& handles, const HistoryEndpoint& endpoint, const std::u16string& method,
                     const std::u16string& userAgent, int stepLimitMs) {
  handles.session.reset(http::openSession(userAgent, http::accessType::automaticProxy));
  if (!handles.session) return false;
  if (!http::setTimeouts(handles.session.get(), stepLimitMs, stepLimitMs, stepLimitMs, stepLimitMs)) return false;
  handles.connection.reset(http::connect(handles.session.get(), endpoint.host, endpoint.port));
  if (!handles.connection) return false;
  handles.request.reset(
      http::openRequest(handles.connection.get(), method, endpoint.path, endpoint.secure ? http::flag::secure : 0u));
  return handles.request && disableUnsafeFeatures(handles.request.get());
}

RequestOutcome synchronousExchange(const BackendRequest& request, const HistoryEndpoint& endpoint,
                                   const WipedText& headers, const BackendExchangeSettings& settings) {
  HandleSet handles;
  if (!openSynchronous(handles, endpoint, request.method, settings.userAgent, settings.synchronousStepLimitMs)) {
    return networkFailure(http::lastError());
  }
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return networkFailure(platform::win32::invalidParameter);
  const auto length = static_cast<std::uint32_t>(body.size());
  if (!http::sendRequest(handles.request.get(), headers.text, body.data(), length, length, 0) ||
      !http::receiveResponse(handles.request.get())) {
    return networkFailure(http::lastError());
  }
  HttpResponse response;
  if (!readStatus(handles.request.get(), response)) return networkFailure(http::lastError());
  std::vector<char> chunk(HttpRequestContext::bufferSize);
  for (;;) {
    std::uint32_t read = 0;
    if (!http::readData(handles.request.get(), chunk.data(), static_cast<std::uint32_t>(chunk.size()), &read)) {
      return networkFailure(http::lastError());
    }
    if (read == 0) break;
    if (response.body.size() + read > request.responseLimit) return oversizedBody();
    response.body.append(chunk.data(), read);
  }
  return received(std::move(response));
}

RequestOutcome asynchronousExchange(const BackendRequest& request, const HistoryEndpoint& endpoint,
                                    const WipedText& headers, std::stop_token stop,
                                    const BackendExchangeSettings& settings) {
  // Only the exchange's own steps end as a network failure: the request context throws for a
  // failed step, a stop and the deadline.
  try {
    HttpRequestContext context(settings.userAgent, endpoint.host, endpoint.port, request.method.c_str(), endpoint.path,
                               endpoint.secure, std::move(stop), settings.overallLimitMs,
                               HttpRequestContext::defaultCloseConfirmationLimit, settings.asynchronousStepLimitMs);
    if (!disableUnsafeFeatures(context.request())) return networkFailure(http::lastError());
    if (request.body) context.body() = *request.body;
    if (context.body().size() > std::numeric_limits<std::uint32_t>::max()) {
      return networkFailure(platform::win32::invalidParameter);
    }
    const auto length = static_cast<std::uint32_t>(context.body().size());
    context.beginStep();
    context.awaitCallback(http::sendRequest(context.request(), headers.text, context.body().data(), length, length,
                                            context.contextValue()),
                          http::callbackStatus::sendRequestComplete);
    context.beginStep();
    context.awaitCallback(http::receiveResponse(context.request()), http::callbackStatus::headersAvailable);
    HttpResponse response;
    if (!readStatus(context.request(), response)) return networkFailure(http::lastError());
    for (;;) {
      context.beginStep();
      auto buffer = context.buffer();
      context.awaitCallback(
          http::readData(context.request(), buffer.data(), static_cast<std::uint32_t>(buffer.size()), nullptr),
          http::callbackStatus::readComplete);
      const std::uint32_t read = context.bytesRead();
      if (read == 0) break;
      if (response.body.size() + read > request.responseLimit) return oversizedBody();
      response.body.append(buffer.data(), read);
    }
    return received(std::move(response));
  } catch (...) {
    writeRecordingDiagnostic("stage=backend_exchange_failed reason=", platform::currentExceptionKind());
    return networkFailure(http::lastError());
  }
}

}  // namespace

bool tokenHasControlCharacter(std::string_view token) noexcept {
  return std::any_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

RequestOutcome execute(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                       const BackendExchangeSettings& settings) {
  if (tokenHasControlCharacter(token.view())) return missingToken();
  // On both paths an unusable URL or text is the caller's failure, not the network's: it throws.
  const HistoryEndpoint endpoint = parseHistoryEndpoint(request.url);
  WipedText headers;
  buildHeaders(headers, u"Accept: application/json\r\n", token, contentTypeLine(request));
  if (const auto* answer = exchangeOverride.load(std::memory_order_acquire)) {
    RequestOutcome outcome = (*answer)(request);
    if (outcome.response && outcome.response->body.size() > request.responseLimit) return oversizedBody();
    return outcome;
  }
  if (stop.stop_possible()) return asynchronousExchange(request, endpoint, headers, std::move(stop), settings);
  return synchronousExchange(request, endpoint, headers, settings);
}

RequestOutcome fetchPublic(const std::string& url, std::u16string_view accept, std::size_t responseLimit,
                           std::stop_token stop, const BackendExchangeSettings& settings) {
  const auto wide = platform::utf8ToUtf16(url);
  platform::http::UrlComponents parts;
  if (!wide || !platform::http::crackUrl(*wide, parts) || parts.host.empty() || !parts.secure) {
    return networkFailure(platform::win32::invalidParameter);
  }
  HistoryEndpoint endpoint;
  endpoint.host = parts.host;
  endpoint.path = parts.path + parts.extraInfo.substr(0, parts.extraInfo.find(u'#'));
  if (endpoint.path.empty()) endpoint.path = u"/";
  endpoint.port = parts.port;
  endpoint.secure = true;
  WipedText headers;
  headers.text = u"Accept: ";
  headers.text.append(accept);
  headers.text.append(u"\r\n");
  BackendRequest request;
  request.url = url;
  request.method = u"GET";
  request.responseLimit = responseLimit;
  return asynchronousExchange(request, endpoint, headers, std::move(stop), settings);
}

std::optional<std::int32_t> sendSynchronousPatch(const std::string& url, const std::string& body, SensitiveString token,
                                                 const std::u16string& userAgent, int stepLimitMs) {
  if (tokenHasControlCharacter(token.view())) return std::nullopt;
  const HistoryEndpoint endpoint = parseHistoryEndpoint(url);
  WipedText headers;
  buildHeaders(headers, u"Accept: application/json\r\nContent-Type: application/json\r\n", token, {});
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  HandleSet handles;
  if (!openSynchronous(handles, endpoint, u"PATCH", userAgent, stepLimitMs)) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(body.size());
  if (!http::sendRequest(handles.request.get(), headers.text, body.data(), length, length, 0) ||
      !http::receiveResponse(handles.request.get())) {
    return std::nullopt;
  }
  HttpResponse response;
  if (!readStatus(handles.request.get(), response)) return std::nullopt;
  return static_cast<std::int32_t>(response.status);
}

ScopedBackendExchangeOverride::ScopedBackendExchangeOverride(Answer answer)
    : answer_(std::move(answer)), previous_(exchangeOverride.exchange(&answer_, std::memory_order_acq_rel)) {}

ScopedBackendExchangeOverride::~ScopedBackendExchangeOverride() {
  exchangeOverride.store(previous_, std::memory_order_release);
}

}  // namespace murmurquill
