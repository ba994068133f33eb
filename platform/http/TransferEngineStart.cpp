#include "platform/http/TransferEngineImpl.h"

#include <cstring>
#include <utility>

#include "platform/core/AsciiCase.h"
#include "platform/http/ProxyChoice.h"
#include "platform/http/ResponseHead.h"

namespace murmurquill::platform::http {

void TransferEngine::Impl::fail(Transfer& t, win32Error error) {
  {
    std::lock_guard lock(t.request->mutex);
    if (t.request->error == 0) t.request->error = error;
    t.request->transferFinished = true;
  }
  detach(t);
}

void TransferEngine::Impl::detach(Transfer& t) {
  if (t.easy) {
    if (t.onMulti) curl_multi_remove_handle(multi, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    t.onMulti = false;
  }
  curl_slist_free_all(t.headerList);
  t.headerList = nullptr;
  curl_slist_free_all(t.connectTo);
  t.connectTo = nullptr;
}

void TransferEngine::Impl::start(std::shared_ptr<RequestObject> request) {
  {
    // sendRequest posts the start after it let go of the request, so a close from another
    // thread may have come first: its command already ran and found nothing to end.
    std::lock_guard lock(request->mutex);
    if (request->closed) return;
  }
  auto owned = std::make_unique<Transfer>();
  Transfer& t = *owned;
  t.request = std::move(request);
  transfers.push_back(std::move(owned));
  RequestObject& r = *t.request;
  const SessionObject& session = *r.session;
  const ConnectionObject& connection = *r.connection;

  t.easy = curl_easy_init();
  if (!t.easy) return fail(t, win32::notEnoughMemory);
  CURL* e = t.easy;

  std::string host = connection.host;
  const bool ipv6Literal = host.find(':') != std::string::npos;
  const std::uint16_t port = connection.port != 0 ? connection.port : (r.secure ? defaultHttpsPort : defaultHttpPort);
  std::string url = std::string(r.secure ? "https://" : "http://") + (ipv6Literal ? "[" + host + "]" : host) + ":" +
                    std::to_string(port) + (r.path.empty() || r.path[0] != '/' ? "/" : "") + r.path;

  std::lock_guard lock(r.mutex);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::prerequest);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::debug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!session.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, session.userAgent.c_str());
  // The connection's time-out is the engine's (checkTimeouts), on the platform clock; libcurl's
  // own limit stays its default.

  // Method and body.
  const bool hasBody = r.totalLength > 0 || r.verb == "POST" || r.verb == "PUT" || r.verb == "PATCH";
  if (r.verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::readBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Impl::seekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.totalLength));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  // libcurl sends a request again on a new connection when a kept one closes without an answer.
  // Only a request that may be sent twice goes on a kept connection: a POST or PATCH the server
  // already acted on must not be repeated, and a streamed body is gone once sent.
  static constexpr std::string_view repeatable[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
  const bool mayRepeat = std::find(std::begin(repeatable), std::end(repeatable), r.verb) != std::end(repeatable);
  if (!mayRepeat || r.totalLength > r.optionalLength) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  // With a body the transfer is a POST unless named otherwise: a GET that carries one stays a GET.
  if ((r.verb != "GET" || hasBody) && r.verb != "POST" && r.verb != "HEAD")
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
  if (r.verb == "POST" && hasBody) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);

  // Headers: only what the caller names, plus what HTTP/1.1 itself needs.
  bool hasContentType = false;
  bool hasAccept = false;
  for (const auto& [name, value] : r.requestHeaders) {
    hasContentType = hasContentType || equalsIgnoringAsciiCase(name, "content-type");
    hasAccept = hasAccept || equalsIgnoringAsciiCase(name, "accept");
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  if (!hasContentType) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
  if (!hasAccept) t.headerList = curl_slist_append(t.headerList, "Accept:");
  t.headerList = curl_slist_append(t.headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

  // Redirects and cookies.
  const bool followRedirects =
      r.redirectPolicy != redirectPolicy::never && (r.disabledFeatures & disableFeatureFlag::redirects) == 0;
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                   r.secure && r.redirectPolicy == redirectPolicy::disallowHttpsToHttp ? "https" : "http,https");
  if ((r.disabledFeatures & disableFeatureFlag::cookies) == 0) {
    if (!r.session->cookies) r.session->cookies = TransferEngine::newCookieJar();
    if (!r.session->cookies) {
      r.error = win32::notEnoughMemory;
      r.transferFinished = true;
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
      return;
    }
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(session.cookies.get()));
  } else if (tlsSessions) {
    curl_easy_setopt(e, CURLOPT_SHARE, tlsSessions);
  }

  // Where the connection goes: loopback remaps, proxy choice, extra trust. libcurl reuses a kept
  // connection only for the same host, port, connect-to target, proxy and TLS options; the
  // extra trust is the engine's own (see TransferEngine.h).
  const ProxyDecision route = chooseRoute(session, host, port, r.secure);
  for (const auto& entry : route.connectTo) t.connectTo = curl_slist_append(t.connectTo, entry.c_str());
  if (t.connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connectTo);
  curl_easy_setopt(e, CURLOPT_PROXY, route.proxy.c_str());
  if (!route.noProxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, route.noProxy.c_str());
  t.extraCaPem = session.overrides.extraTrustedCaPem;
  // The context callback installs the shared store with the system's certificates and the extra
  // ones, if any: libcurl reads no bundle of its own.
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
  t.lastActivity = activityNow();
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    r.error = win32::winhttpInternalError;
    r.transferFinished = true;
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    return;
  }
  t.onMulti = true;
}

}  // namespace murmurquill::platform::http
