#pragma once
// The page's requests to the sign-in service, taken out of the web view and carried out by the
// native proxy (NativeAuthProxy.h). Only requests of the host's own page qualify: https, port
// 443, the environment's frontend host, the query parameter "_is_native=1" and "Origin: null".
// Everything else is left to the web view untouched.
//
// A qualifying CORS preflight is answered at once (204, no traffic). Every other qualifying
// request is deferred, copied (body at most 4 MiB), sent by the proxy on a thread of its own and
// answered back on the UI thread with the reason phrase "Native API"; any failure on the way
// (oversized or short body, a refusal, the network, a stop of the host) answers 503 with the
// "native_transport_unavailable" body, so the page never waits forever. Only a request that no
// answer can be set for (no web environment to make one) stays deferred: released without an
// answer, the web view would send it to the network past the proxy.
//
// The thread a request is sent on is detached. It shares ownership of all it touches (the hooks,
// the copied request, the event's arguments and deferral, the answer) and ends when the proxy's
// exchange ends, which the host's stop token cuts short; its answer goes through the UI queue,
// which drops it once that no longer runs.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/webview/WebView.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

struct AuthInterceptionHooks {
  std::string environment;  // "test" or "production"
  std::u16string frontendHost;
  platform::winui::DispatcherQueue uiQueue;
  std::shared_ptr<platform::webview::CoreWebView2Environment> webEnvironment;
  // The host's page address; a request counts only while the web view shows exactly it.
  std::function<std::u16string()> pageUrl;
  // False once the host's revision is stale or it was shut down: nothing is intercepted then.
  std::function<bool()> current;
  // The host's stop token of the moment (replaced at every recovery).
  std::function<std::stop_token()> stopToken;
};

// "https://" + frontend host + "/*".
std::u16string authWebResourceFilter(std::u16string_view frontendHost);

// Adds the frontend host's filter to `core` and handles its requests (UI thread).
void installAuthInterception(const std::shared_ptr<platform::webview::CoreWebView2>& core, AuthInterceptionHooks hooks);

// One request: answers a preflight, forwards the others, leaves the rest alone (UI thread).
void handleWebResourceRequested(const std::shared_ptr<platform::webview::CoreWebView2>& core,
                                const std::shared_ptr<platform::webview::WebResourceRequestedEventArgs>& args,
                                const std::shared_ptr<const AuthInterceptionHooks>& hooks);

}  // namespace murmurquill
