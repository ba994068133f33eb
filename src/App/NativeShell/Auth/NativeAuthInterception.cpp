#include "App/NativeShell/Auth/NativeAuthInterception.h"

#include <stdexcept>
#include <thread>

#include "App/NativeShell/Auth/NativeAuthProxy.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {
namespace webview = platform::webview;

namespace {

constexpr char16_t transportUnavailableHeaders[] =
    u"Content-Type: application/json\r\nAccess-Control-Allow-Origin: null\r\n";
constexpr char transportUnavailableBody[] =
    "{\"errors\":[{\"code\":\"native_transport_unavailable\",\"message\":\"Native authentication transport "
    "unavailable\"}]}";

// Step 2 of forwarding: the request as the proxy takes it. Throws for a body over 4 MiB or one
// whose read comes up short.
NativeAuthHttpRequest copyRequest(const webview::CoreWebView2WebResourceRequest& source) {
  NativeAuthHttpRequest copy;
  copy.method = source.method;
  copy.url = source.uri;
  for (const auto& header : source.headers) {
    std::u16string value = header.value;
    copy.headers.emplace_back(header.name, platform::utf16ToUtf8(value).value_or(std::string()));
    wipeSecret(value);
  }
  if (source.content) {
    const std::uint64_t size = source.content->size();
    if (size > maxProxyBodyBytes) throw std::length_error("request body too large");
    copy.body.resize(static_cast<std::size_t>(size));
    std::size_t read = 0;
    while (read < copy.body.size()) {
      const std::size_t n = source.content->read(copy.body.data() + read, copy.body.size() - read);
      if (n == 0) break;
      read += n;
    }
    if (read != copy.body.size()) throw std::runtime_error("request body read short");
  }
  return copy;
}

NativeAuthHttpResponse transportUnavailable() {
  NativeAuthHttpResponse response;
  response.status = 503;
  response.headers = platform::utf16ToUtf8(transportUnavailableHeaders).value_or(std::string());
  response.body = transportUnavailableBody;
  return response;
}

// Step 4: the answer handed to the page; every failure here is swallowed. A request whose answer
// could not be set is left pending rather than released, since a released request without a
// response goes to the network past the proxy.
void deliver(const std::shared_ptr<const AuthInterceptionHooks>& hooks,
             const std::shared_ptr<webview::WebResourceRequestedEventArgs>& args,
             const std::shared_ptr<webview::CoreWebView2Deferral>& deferral, NativeAuthHttpResponse& answer) {
  bool answered = false;
  try {
    auto stream = std::make_shared<webview::WebResourceStream>();
    stream->write(answer.body);
    stream->seek(0);
    std::u16string headers = platform::utf8ToUtf16(answer.headers).value_or(std::u16string());
    wipeSecret(answer.headers);
    wipeSecret(answer.body);
    if (!hooks->webEnvironment) throw std::runtime_error("no web environment");
    args->setResponse(hooks->webEnvironment->createWebResourceResponse(
        std::move(stream), static_cast<std::int32_t>(answer.status), u"Native API", headers));
    wipeSecret(headers);
    answered = true;
  } catch (...) {
    wipeSecret(answer.headers);
    wipeSecret(answer.body);
    writeRecordingDiagnostic("stage=auth_interception_answer_failed kept=pending reason=",
                             platform::currentExceptionKind());
  }
  if (!answered) return;
  try {
    if (deferral) deferral->complete();
  } catch (...) {
    // The request ends with the web view that asked it; nothing is left to tell.
  }
}

void forwardNativeApiRequest(const std::shared_ptr<const AuthInterceptionHooks>& hooks,
                             const std::shared_ptr<webview::WebResourceRequestedEventArgs>& args) {
  std::shared_ptr<webview::CoreWebView2Deferral> deferral;
  try {
    deferral = args->getDeferral();
  } catch (...) {
    // Without a deferral the answer is set now: a request left unanswered would go to the
    // network past the proxy and its checks.
    writeRecordingDiagnostic("stage=auth_interception_deferral_failed answer=503 reason=",
                             platform::currentExceptionKind());
    NativeAuthHttpResponse refused = transportUnavailable();
    deliver(hooks, args, nullptr, refused);
    return;
  }
  auto answer = std::make_shared<NativeAuthHttpResponse>();
  std::optional<NativeAuthHttpRequest> copy;
  try {
    copy.emplace(copyRequest(*args->request()));
  } catch (...) {
    writeRecordingDiagnostic("stage=auth_request_copy_failed answer=503 reason=", platform::currentExceptionKind());
    *answer = transportUnavailable();
    deliver(hooks, args, deferral, *answer);
    return;
  }
  const std::stop_token stopToken = hooks->stopToken ? hooks->stopToken() : std::stop_token();
  auto request = std::make_shared<NativeAuthHttpRequest>(std::move(*copy));
  // A thread of its own per request: the proxy blocks until its exchange is over. Detached: it
  // holds only the shared hooks and its own request, ends with the exchange (which the stop token
  // cuts short), and hands its answer to the UI thread through the queue, or wipes it.
  platform::startThread(platform::ThreadRole::worker, [hooks, args, deferral, request, answer, stopToken] {
    try {
      *answer = proxyAuthServiceRequest(std::move(*request), hooks->environment, stopToken);
    } catch (...) {
      writeRecordingDiagnostic("stage=auth_proxy_failed answer=503 reason=", platform::currentExceptionKind());
      *answer = transportUnavailable();
    }
    const bool queued =
        hooks->uiQueue.tryEnqueue([hooks, args, deferral, answer] { deliver(hooks, args, deferral, *answer); });
    if (!queued) {
      wipeSecret(answer->headers);
      wipeSecret(answer->body);
    }
  }).detach();
}

}  // namespace

std::u16string authWebResourceFilter(std::u16string_view frontendHost) {
  return u"https://" + std::u16string(frontendHost) + u"/*";
}

void installAuthInterception(const std::shared_ptr<webview::CoreWebView2>& core, AuthInterceptionHooks hooks) {
  auto shared = std::make_shared<const AuthInterceptionHooks>(std::move(hooks));
  core->addWebResourceRequestedFilter(authWebResourceFilter(shared->frontendHost), webview::WebResourceContext::all);
  core->webResourceRequested.add([shared](const std::shared_ptr<webview::CoreWebView2>& sender,
                                          const std::shared_ptr<webview::WebResourceRequestedEventArgs>& args) {
    try {
      handleWebResourceRequested(sender, args, shared);
    } catch (...) {
      writeRecordingDiagnostic("stage=auth_interception_failed reason=", platform::currentExceptionKind());
    }
  });
}

void handleWebResourceRequested(const std::shared_ptr<webview::CoreWebView2>& core,
                                const std::shared_ptr<webview::WebResourceRequestedEventArgs>& args,
                                const std::shared_ptr<const AuthInterceptionHooks>& hooks) {
  if (!core || !args || !hooks->current || !hooks->current()) return;
  const auto& request = args->request();
  if (!hooks->pageUrl || core->source() != hooks->pageUrl()) return;
  const auto uri = platform::parseUri(request->uri);
  if (!uri || uri->scheme != u"https" || uri->port != 443 || uri->host != hooks->frontendHost ||
      uri->queryParameter(u"_is_native") != u"1") {
    return;
  }
  if (request->header(u"Origin") != u"null") return;

  if (request->method == u"OPTIONS") {
    if (const auto requestedMethod = request->header(u"Access-Control-Request-Method")) {
      const auto allowed =
          corsPreflightHeaders(*requestedMethod, request->header(u"Access-Control-Request-Headers").value_or(u""));
      if (!allowed || !hooks->webEnvironment) return;
      args->setResponse(hooks->webEnvironment->createWebResourceResponse(nullptr, 204, u"No Content", *allowed));
      return;
    }
  }
  forwardNativeApiRequest(hooks, args);
}

}  // namespace murmurquill
