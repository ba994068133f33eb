#include "platform/http/TransferEngine.h"

#include "platform/http/HttpClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/core/AsciiCase.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/http/HttpSessionCount.h"
#include "platform/http/ProxyChoice.h"
#include "platform/http/ResponseHead.h"

namespace murmurquill::platform::http {
namespace {

// The machine's steady clock, for the engine's own scheduling (delayed notifications).
using Clock = std::chrono::steady_clock;
// A transfer's time-outs count on the platform clock: on a test's manual clock nothing times out
// until the test moves it, however slowly a loaded machine runs the transfer. In the product the
// two clocks are one.
std::chrono::steady_clock::time_point activityNow() { return platform::steadyNow(); }

// Body bytes buffered ahead of the caller before the transfer is paused.
constexpr std::size_t receiveHighWater = 256 * 1024;
constexpr std::size_t receiveLowWater = 64 * 1024;
constexpr int maxPollMs = 1000;
constexpr long idlePollMs = 86'400'000;

std::once_flag curlInitOnce;

void initCurl() {
  std::call_once(curlInitOnce, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("HTTP library unavailable");
  });
}

win32Error errorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return win32::success;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return win32::winhttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return win32::winhttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return win32::winhttpTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return win32::winhttpSecureFailure;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return win32::winhttpRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return win32::winhttpInvalidServerResponse;
    case CURLE_URL_MALFORMAT:
      return win32::winhttpInvalidUrl;
    case CURLE_ABORTED_BY_CALLBACK:
      return win32::winhttpOperationCancelled;
    case CURLE_OUT_OF_MEMORY:
      return win32::notEnoughMemory;
    default:
      return win32::winhttpConnectionError;
  }
}

struct Notification {
  std::shared_ptr<HandleObject> handle;
  std::uint32_t status = 0;
  Completion completion;
  char* buffer = nullptr;
  Clock::time_point due{};
};

// One started request on the multi handle. Engine thread only (except where it locks the request).
struct Transfer {
  std::shared_ptr<RequestObject> request;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectTo = nullptr;
  bool prerequestSeen = false;
  bool onMulti = false;
  std::chrono::steady_clock::time_point lastActivity = activityNow();
  std::vector<std::string> extraCaPem;
  char errorText[CURL_ERROR_SIZE] = {};
};

}  // namespace

// The trust of a run with extra certificates (tests, local runs against the stand-ins): the
// system's certificates and the extra ones in one store, read once per list of extra certificates
// and shared by every handshake. Read again for each, as libcurl does when its own store cache is
// off, the system's bundle took most of a loopback request's time. The stores live as long as
// the process; a list that changes gets a store of its own, so trust given to one run's
// certificates never leaks into another's.
X509_STORE* trustWithExtraCertificates(const std::vector<std::string>& extraPem) {
  struct Defaults {
    std::string bundle;
    std::string folder;
  };
  static const Defaults defaults = [] {
    Defaults d;
    if (CURL* probe = curl_easy_init()) {
      char* text = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) d.bundle = text;
      text = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) d.folder = text;
      curl_easy_cleanup(probe);
    }
    return d;
  }();
  struct Kept {
    std::vector<std::string> pem;
    X509_STORE* store;
  };
  static std::mutex mutex;
  static auto& kept = *new std::vector<Kept>;  // never destroyed: handshakes may run during exit
  std::lock_guard lock(mutex);
  for (const auto& k : kept) {
    if (k.pem == extraPem) return k.store;
  }
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  bool loaded = true;
  if (!defaults.bundle.empty()) loaded = X509_STORE_load_file(store, defaults.bundle.c_str()) == 1;
  if (!defaults.folder.empty()) X509_STORE_load_path(store, defaults.folder.c_str());
  for (const auto& pem : extraPem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) {
      loaded = false;
      break;
    }
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
  }
  // The end of the PEM text leaves an error on the thread's queue; the TLS handshake that
  // follows must not mistake it for its own.
  ERR_clear_error();
  if (!loaded) {
    X509_STORE_free(store);
    return nullptr;
  }
  kept.push_back({extraPem, store});
  return store;
}

struct TransferEngine::Impl {
  CURLM* multi = nullptr;
  // The TLS sessions of the engine's transfers that keep no cookies (those share their session's
  // cookie store, which keeps TLS sessions of its own; a transfer has room for one share). A new
  // connection to a host resumes the session of an earlier one instead of a full handshake, as the
  // system's own HTTP stack does; libcurl offers a session only to a connection to the same host
  // name, port and connect-to target with the same TLS options, and every engine has its own list
  // of trusted authorities, so what was verified for one host never stands in for another.
  // Engine thread only: no lock callbacks.
  CURLSH* tlsSessions = nullptr;

  std::mutex mutex;  // guards commands and stopRequested
  std::vector<std::function<void()>> commands;
  bool stopRequested = false;
  std::atomic<std::thread::id> thread{};  // set by the engine thread as it starts
  // Sessions whose object went on this thread during the current turn (engine thread only). They
  // leave the count once the turn has let go of everything it held, not while their requests'
  // records are still being freed: a waiter woken in between went on with memory of the session
  // still held, and a check that nothing was left found it.
  std::size_t sessionsGoneThisTurn = 0;

  // Engine thread only.
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::deque<Notification> delayed;
  // The loop's own lists, kept across turns, so that no turn frees their storage after its sessions
  // were counted out. They live here rather than in the loop's frame, which never returns and
  // under the sanitizers sits on their use-after-return stack: the leak check a fuzz target runs
  // after an input, while this thread lives, reported what only that frame held as leaked.
  std::vector<Notification> turnOutbox;
  std::vector<std::function<void()>> turnWork;
  std::vector<std::shared_ptr<RequestObject>> turnActive;

  // Closes the connections kept open.
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (tlsSessions) curl_share_cleanup(tlsSessions);
  }

  void post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }

  // A transfer still on the wire (finished ones wait only for their handle's close).
  bool inFlight() const {
    return std::any_of(transfers.begin(), transfers.end(), [](const auto& t) { return t->easy != nullptr; });
  }

  Transfer* find(const RequestObject* request) {
    for (auto& t : transfers)
      if (t->request.get() == request) return t.get();
    return nullptr;
  }

  // --- libcurl callbacks (engine thread, inside curl_multi_perform) -----------------------------

  static int prerequest(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->prerequestSeen = true;
    t->lastActivity = activityNow();
    return CURL_PREREQFUNC_OK;
  }

  static int debug(CURL*, curl_infotype type, char*, size_t, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Header lines of a proxy tunnel come before the prerequest call; only the request's own
    // header block counts as sent.
    if (type == CURLINFO_HEADER_OUT && t->prerequestSeen) {
      std::lock_guard lock(t->request->mutex);
      t->request->headersSent = true;
      t->lastActivity = activityNow();
      if (t->request->uploaded >= t->request->optionalLength) t->request->sendComplete = true;
    }
    return 0;
  }

  static size_t readBody(char* out, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto& r = *t->request;
    std::lock_guard lock(r.mutex);
    if (r.closed) return CURL_READFUNC_ABORT;
    const std::size_t room = size * count;
    std::size_t given = 0;
    if (r.uploaded < r.optionalLength) {
      given = std::min<std::size_t>(room, r.optionalLength - r.uploaded);
      std::memcpy(out, r.optional + r.uploaded, given);
    } else if (r.writeChunk != nullptr && r.writeChunkOffset < r.writeChunkLength) {
      given = std::min<std::size_t>(room, r.writeChunkLength - r.writeChunkOffset);
      std::memcpy(out, r.writeChunk + r.writeChunkOffset, given);
      r.writeChunkOffset += static_cast<std::uint32_t>(given);
    } else if (r.uploaded < r.totalLength) {
      r.sendPaused = true;
      return CURL_READFUNC_PAUSE;
    } else {
      return 0;
    }
    r.uploaded += given;
    t->lastActivity = activityNow();
    if (r.headersSent && r.uploaded >= r.optionalLength) r.sendComplete = true;
    return given;
  }

  // A kept connection that died before the answer is retried on a new one, which sends the body
  // again from its start (also a redirect that keeps the method). A body the caller streams is
  // gone by then; those transfers never go on a kept connection (see `start`).
  static int seekBody(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    auto& r = *t->request;
    std::lock_guard lock(r.mutex);
    if (r.closed || origin != SEEK_SET || offset != 0 || r.uploaded > r.optionalLength) return CURL_SEEKFUNC_CANTSEEK;
    r.uploaded = 0;
    // The new connection may begin with a proxy tunnel, whose header lines come first again.
    t->prerequestSeen = false;
    return CURL_SEEKFUNC_OK;
  }

  static size_t header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto& r = *t->request;
    const std::string_view line(data, size * count);
    std::lock_guard lock(r.mutex);
    t->lastActivity = activityNow();
    if (r.headersComplete) return line.size();  // trailers
    const bool followsRedirects =
        r.redirectPolicy != redirectPolicy::never && (r.disabledFeatures & disableFeatureFlag::redirects) == 0;
    auto head = takeResponseHeadLine(r.parsingHead, line, followsRedirects);
    if (!head) return line.size();
    r.statusCode = head->statusCode;
    r.version = std::move(head->version);
    r.statusText = std::move(head->statusText);
    r.responseHeaders = std::move(head->headers);
    r.rawHeaders = std::move(head->rawHeaders);
    r.headersComplete = true;
    // A response can only come after the request went out.
    r.sendComplete = r.sendComplete || r.uploaded >= r.optionalLength;
    return line.size();
  }

  static size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto& r = *t->request;
    std::lock_guard lock(r.mutex);
    t->lastActivity = activityNow();
    if (r.closed) return size * count;
    if (r.buffered() >= receiveHighWater) {
      r.receivePaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (r.bodyOffset > receiveLowWater && r.bodyOffset * 2 > r.body.size()) {
      r.body.erase(0, r.bodyOffset);
      r.bodyOffset = 0;
    }
    r.body.append(data, size * count);
    return size * count;
  }

  static CURLcode sslContext(CURL*, void* sslCtx, void* user) {
    auto* t = static_cast<Transfer*>(user);
    X509_STORE* store = trustWithExtraCertificates(t->extraCaPem);
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    // The context takes a reference of its own; its previous, empty store goes.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
    return CURLE_OK;
  }

  // --- transfers ----------------------------------------------------------------------------------

  void fail(Transfer& t, win32Error error) {
    {
      std::lock_guard lock(t.request->mutex);
      if (t.request->error == 0) t.request->error = error;
      t.request->transferFinished = true;
    }
    detach(t);
  }

  void detach(Transfer& t) {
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

  void start(std::shared_ptr<RequestObject> request) {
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
    if (!t.extraCaPem.empty()) {
      // The context callback installs the shared store with the system's certificates and the
      // extra ones: libcurl reads no bundle of its own for these transfers.
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslContext);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
    }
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

  // The pending operation's completion if the request state now allows it.
  static bool complete(RequestObject& r, Notification& out) {
    Completion c;
    switch (r.pending) {
      case Operation::none:
        return false;
      case Operation::send:
        if (r.sendComplete) {
          c.status = callbackStatus::sendRequestComplete;
        } else if (r.error != 0) {
          c.status = callbackStatus::requestError;
          c.error = {asyncApi::sendRequest, r.error};
        } else if (r.transferFinished) {
          c.status = callbackStatus::requestError;
          c.error = {asyncApi::sendRequest, win32::winhttpConnectionError};
        }
        break;
      case Operation::receive:
        if (r.headersComplete) {
          c.status = callbackStatus::headersAvailable;
        } else if (r.error != 0 || r.transferFinished) {
          c.status = callbackStatus::requestError;
          c.error = {asyncApi::receiveResponse, r.error != 0 ? r.error : win32::winhttpInvalidServerResponse};
        }
        break;
      case Operation::queryAvailable:
        if (r.buffered() > 0) {
          c.status = callbackStatus::dataAvailable;
          c.count = static_cast<std::uint32_t>(
              std::min<std::size_t>(r.buffered(), std::numeric_limits<std::uint32_t>::max()));
        } else if (r.error != 0) {
          c.status = callbackStatus::requestError;
          c.error = {asyncApi::queryDataAvailable, r.error};
        } else if (r.transferFinished) {
          c.status = callbackStatus::dataAvailable;
        }
        break;
      case Operation::read:
        if (r.buffered() > 0) {
          std::size_t n = std::min<std::size_t>(r.readLength, r.buffered());
          std::memcpy(r.readBuffer, r.body.data() + r.bodyOffset, n);
          r.bodyOffset += n;
          if (r.bodyOffset == r.body.size()) {
            r.body.clear();
            r.bodyOffset = 0;
          }
          c.status = callbackStatus::readComplete;
          c.count = static_cast<std::uint32_t>(n);
        } else if (r.error != 0) {
          c.status = callbackStatus::requestError;
          c.error = {asyncApi::readData, r.error};
        } else if (r.transferFinished) {
          c.status = callbackStatus::readComplete;
        }
        break;
      case Operation::write:
        if (r.writeChunk != nullptr && r.writeChunkOffset == r.writeChunkLength) {
          c.status = callbackStatus::writeComplete;
          c.count = r.writeChunkLength;
          r.writeChunk = nullptr;
        } else if (r.error != 0 || r.transferFinished) {
          c.status = callbackStatus::requestError;
          c.error = {asyncApi::writeData, r.error != 0 ? r.error : win32::winhttpConnectionError};
          r.writeChunk = nullptr;
        }
        break;
    }
    if (c.status == 0) return false;
    c.ready = true;
    out.status = c.status;
    out.completion = c;
    out.buffer = r.readBuffer;
    r.pending = Operation::none;
    r.readBuffer = nullptr;
    if (!r.session->async) {
      r.completion = c;
      r.completed.notify_all();
      return false;
    }
    return true;
  }

  void advance(const std::shared_ptr<RequestObject>& request, std::vector<Notification>& outbox) {
    Transfer* t = find(request.get());
    bool resumeReceive = false;
    bool resumeSend = false;
    {
      std::lock_guard lock(request->mutex);
      Notification n;
      if (!request->closed && complete(*request, n)) {
        n.handle = request;
        outbox.push_back(std::move(n));
      }
      if (t && t->easy && request->receivePaused && request->buffered() < receiveLowWater) {
        request->receivePaused = false;
        resumeReceive = true;
      }
      if (t && t->easy && request->sendPaused &&
          (request->writeChunk != nullptr || request->uploaded >= request->totalLength)) {
        request->sendPaused = false;
        resumeSend = true;
      }
    }
    if (resumeReceive || resumeSend) {
      t->lastActivity = activityNow();
      // Unpausing may call the body callbacks at once; they lock the request themselves.
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
  }

  // Fails transfers whose current phase saw no progress for its time-out; returns how long the
  // loop may wait before it looks again.
  std::chrono::milliseconds checkTimeouts() {
    const auto now = activityNow();
    auto wait = std::chrono::milliseconds(maxPollMs);
    for (auto& tp : transfers) {
      Transfer& t = *tp;
      if (!t.easy) continue;
      int limitMs = 0;
      {
        std::lock_guard lock(t.request->mutex);
        const RequestObject& r = *t.request;
        if (r.transferFinished) continue;
        if (!t.prerequestSeen) {
          // Resolving the name and making the connection (with its TLS handshake).
          const Timeouts& o = r.timeouts;
          limitMs = o.connectMs > 0 && o.resolveMs > 0 ? o.connectMs + o.resolveMs : o.connectMs;
        } else if (r.headersSent && !r.sendComplete && !r.sendPaused) {
          limitMs = r.timeouts.sendMs;
        } else if (r.sendComplete && !r.receivePaused && !(r.sendPaused && !r.headersComplete)) {
          limitMs = r.timeouts.receiveMs;
        }
      }
      if (limitMs <= 0) continue;
      const auto due = t.lastActivity + std::chrono::milliseconds(limitMs);
      if (due <= now) {
        fail(t, win32::winhttpTimeout);
      } else {
        wait = std::min(wait, platform::waitSliceUntil(due));
      }
    }
    return wait;
  }

  // A connection that could not be made, with nothing sent yet, is tried again while the request
  // has retries left. True when the transfer was started again.
  bool retryConnection(Transfer& t) {
    {
      std::lock_guard lock(t.request->mutex);
      RequestObject& r = *t.request;
      if (r.connectRetries == 0 || r.headersSent || r.uploaded > 0 || r.closed) return false;
      --r.connectRetries;
    }
    if (!t.easy || !t.onMulti) return false;
    curl_multi_remove_handle(multi, t.easy);
    t.onMulti = false;
    t.lastActivity = activityNow();
    if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) return false;
    t.onMulti = true;
    return true;
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      if (!t) continue;
      const CURLcode result = message->data.result;
      if (result == CURLE_COULDNT_CONNECT && retryConnection(*t)) continue;
      {
        std::lock_guard lock(t->request->mutex);
        RequestObject& r = *t->request;
        r.transferFinished = true;
        if (result != CURLE_OK && r.error == 0) r.error = errorFromCurl(result);
        if (result == CURLE_OK && !r.headersComplete && r.error == 0) r.error = win32::winhttpInvalidServerResponse;
      }
      detach(*t);
    }
  }

  // Who confirms the closing of a request closed off the engine thread. With nothing of it left
  // on the wire no notification can follow the confirmation (the handle is marked closed
  // already, which stops every later one), so it comes in the call, or, while one of its
  // callbacks still runs (the one that woke the caller, on the engine thread), as the last of
  // them returns. Otherwise the engine ends the transfer and confirms. The engine still drops a
  // finished transfer's record, which holds the request and with it the session.
  enum class Confirmer { caller, lastCallback, engine };
  static Confirmer closingConfirmer(RequestObject& r) {
    std::lock_guard lock(r.mutex);
    if (!r.closed || !r.session->async || (r.started && !r.transferFinished)) return Confirmer::engine;
    if (r.callbacksRunning == 0) return Confirmer::caller;
    r.closingHeld = true;
    return Confirmer::lastCallback;
  }

  static void confirmClosing(std::shared_ptr<HandleObject> handle) {
    Notification n;
    n.handle = std::move(handle);
    n.status = callbackStatus::handleClosing;
    // The finished transfer's record, which holds the request and with it the session, goes at
    // the engine's next turn: posting for it would wake an idle engine only to drop it. A wait for
    // the sessions to end asks for that turn (`sweepClosedTransfers`).
    deliver(n);
  }

  // Finished transfers whose request confirmed its closing in the call.
  void dropClosedFinished() {
    std::erase_if(transfers, [](const std::unique_ptr<Transfer>& t) {
      if (t->easy) return false;
      std::lock_guard lock(t->request->mutex);
      return t->request->closed;
    });
  }

  void close(const std::shared_ptr<HandleObject>& handle, bool notify, std::chrono::milliseconds delay) {
    if (handle->kind == HandleKind::request) {
      auto* request = static_cast<RequestObject*>(handle.get());
      auto it =
          std::find_if(transfers.begin(), transfers.end(), [&](const auto& t) { return t->request.get() == request; });
      if (it != transfers.end()) {
        detach(**it);
        transfers.erase(it);
      }
    }
    if (!notify) return;
    Notification n;
    n.handle = handle;
    n.status = callbackStatus::handleClosing;
    n.due = Clock::now() + delay;
    delayed.push_back(std::move(n));
  }

  static void deliver(Notification& n) {
    StatusCallback callback = nullptr;
    std::uint32_t mask = 0;
    std::uintptr_t context = 0;
    {
      std::lock_guard lock(n.handle->mutex);
      if (n.status != callbackStatus::handleClosing && n.handle->closed) return;
      callback = n.handle->callback;
      mask = n.handle->notificationMask;
      context = n.handle->context;
      if (!callback || (mask & n.status) == 0) return;
      ++n.handle->callbacksRunning;
    }
    struct Returned {
      const std::shared_ptr<HandleObject>& handle;
      ~Returned() {
        bool confirm = false;
        {
          std::lock_guard lock(handle->mutex);
          confirm = --handle->callbacksRunning == 0 && std::exchange(handle->closingHeld, false);
        }
        if (confirm) confirmClosing(handle);
      }
    } returned{n.handle};
    std::uint32_t count = n.completion.count;
    AsyncResult error = n.completion.error;
    switch (n.status) {
      case callbackStatus::readComplete:
        callback(n.handle.get(), context, n.status, n.buffer, count);
        break;
      case callbackStatus::dataAvailable:
      case callbackStatus::writeComplete:
        callback(n.handle.get(), context, n.status, &count, sizeof count);
        break;
      case callbackStatus::requestError:
        callback(n.handle.get(), context, n.status, &error, sizeof error);
        break;
      default:
        callback(n.handle.get(), context, n.status, nullptr, 0);
        break;
    }
  }

  void endSessionsGoneThisTurn() noexcept {
    for (; sessionsGoneThisTurn != 0; --sessionsGoneThisTurn) sessionEnded();
  }

  void loop() {
    std::vector<Notification>& outbox = turnOutbox;
    std::vector<std::function<void()>>& work = turnWork;
    std::vector<std::shared_ptr<RequestObject>>& active = turnActive;
    for (;;) {
      bool stopping = false;
      {
        std::lock_guard lock(mutex);
        work.swap(commands);
        stopping = stopRequested;
      }
      for (auto& command : work) command();
      // Dropping the commands may release the last handle of the session; that is why the engine
      // mutex is not held here.
      work.clear();
      dropClosedFinished();
      if (stopping && transfers.empty() && delayed.empty()) {
        endSessionsGoneThisTurn();
        std::lock_guard lock(mutex);
        if (commands.empty()) return;
        continue;
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      collectFinished();
      const auto timeoutWait = checkTimeouts();
      auto next = Clock::now() + timeoutWait;

      active.reserve(transfers.size());
      for (auto& t : transfers) active.push_back(t->request);
      for (auto& request : active) advance(request, outbox);
      for (auto& n : outbox) deliver(n);
      outbox.clear();
      active.clear();

      const auto now = Clock::now();
      while (!delayed.empty()) {
        auto due = std::min_element(delayed.begin(), delayed.end(),
                                    [](const auto& a, const auto& b) { return a.due < b.due; });
        if (due->due > now) {
          next = std::min(next, due->due);
          break;
        }
        Notification n = std::move(*due);
        delayed.erase(due);
        deliver(n);
      }
      endSessionsGoneThisTurn();

      long curlTimeout = -1;
      curl_multi_timeout(multi, &curlTimeout);
      auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      if (curlTimeout >= 0) waitMs = std::min<long long>(waitMs, curlTimeout);
      waitMs = std::clamp<long long>(waitMs, 0, maxPollMs);
      // With nothing in flight and nothing delayed, only a command (which wakes the poll) or
      // curl's own timer has anything for the loop to do; the kept connections are not watched.
      if (!inFlight() && delayed.empty())
        waitMs = curlTimeout >= 0 ? std::min<long>(curlTimeout, idlePollMs) : idlePollMs;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
  }
};

namespace {

// A share of these kinds of data, used on one engine's thread only: no lock callbacks needed.
CURLSH* newShare(std::initializer_list<curl_lock_data> kinds) {
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  for (const curl_lock_data kind : kinds) {
    if (curl_share_setopt(share, CURLSHOPT_SHARE, kind) != CURLSHE_OK) {
      curl_share_cleanup(share);
      return nullptr;
    }
  }
  return share;
}

// The shared engines, one per list of extra trusted certificates, and the count of their threads.
// Never destroyed: engine threads may still run while the process exits.
struct SharedEngines {
  struct Entry {
    std::vector<std::string> extraTrustedCaPem;
    std::shared_ptr<TransferEngine> engine;
    std::size_t sessions = 0;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  bool exiting = false;
  std::size_t threads = 0;  // shared engine threads still running, retired ones included
  std::condition_variable threadEnded;
};

SharedEngines& sharedEngines() {
  static auto* engines = new SharedEngines();
  return *engines;
}

// A transfer thread cut off by the process exit in the middle of TLS and libcurl clean-up would
// crash in it. At a normal exit, give the sessions that are closing a short, bounded time to
// finish, then end the shared engines that serve no session (closing their kept connections).
// Registered after the TLS library's own exit hook, so this runs first.
void endTransferThreadsAtExit() {
  (void)waitForNoActiveSessions(std::chrono::seconds(2));
  SharedEngines& shared = sharedEngines();
  std::vector<std::shared_ptr<TransferEngine>> ending;
  std::unique_lock lock(shared.mutex);
  shared.exiting = true;
  std::erase_if(shared.entries, [&](SharedEngines::Entry& entry) {
    if (entry.sessions != 0) return false;
    ending.push_back(std::move(entry.engine));
    return true;
  });
  lock.unlock();
  for (auto& engine : ending) engine->requestStop();
  ending.clear();
  lock.lock();
  shared.threadEnded.wait_for(lock, std::chrono::seconds(2), [&] { return shared.threads <= shared.entries.size(); });
}

void registerExitHook() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(endTransferThreadsAtExit); });
}

}  // namespace

TransferEngine::TransferEngine(bool shared) : shared_(shared), impl_(std::make_unique<Impl>()) {}

TransferEngine::~TransferEngine() = default;

std::shared_ptr<TransferEngine> TransferEngine::launch(bool shared) {
  std::shared_ptr<TransferEngine> engine(new TransferEngine(shared));
  engine->impl_->multi = curl_multi_init();
  if (!engine->impl_->multi) throw std::runtime_error("HTTP transfer engine unavailable");
  // Without it every connection makes a full handshake, which is slower but no less safe.
  engine->impl_->tlsSessions = newShare({CURL_LOCK_DATA_SSL_SESSION});
  std::thread([engine]() mutable {
    const bool shared = engine->shared_;
    engine->impl_->thread = std::this_thread::get_id();
    engine->impl_->loop();
    engine.reset();
    // The thread is detached: free its TLS library state now rather than in a thread-exit
    // hook that a process exit can overtake.
    OPENSSL_thread_stop();
    if (shared) {
      SharedEngines& engines = sharedEngines();
      std::lock_guard lock(engines.mutex);
      --engines.threads;
      engines.threadEnded.notify_all();
    } else {
      sessionEnded();
    }
  }).detach();
  return engine;
}

std::shared_ptr<TransferEngine> TransferEngine::forSession(bool async,
                                                           const std::vector<std::string>& extraTrustedCaPem) {
  initCurl();
  registerExitHook();
  if (async) {
    SharedEngines& shared = sharedEngines();
    std::unique_lock lock(shared.mutex);
    if (!shared.exiting) {
      for (auto& entry : shared.entries) {
        if (entry.extraTrustedCaPem != extraTrustedCaPem) continue;
        ++entry.sessions;
        sessionStarted();
        return entry.engine;
      }
      // Test runs bring a new authority each; the engine of a list nobody uses any more goes.
      std::vector<std::shared_ptr<TransferEngine>> retired;
      std::erase_if(shared.entries, [&](SharedEngines::Entry& entry) {
        if (entry.extraTrustedCaPem.empty() || entry.sessions != 0) return false;
        retired.push_back(std::move(entry.engine));
        return true;
      });
      for (auto& engine : retired) engine->requestStop();
      ++shared.threads;
      std::shared_ptr<TransferEngine> engine;
      try {
        engine = launch(true);
      } catch (...) {
        --shared.threads;
        throw;
      }
      shared.entries.push_back({extraTrustedCaPem, engine, 1});
      sessionStarted();
      return engine;
    }
    // Sessions opened while the process exits get an engine of their own, which ends with them.
  }
  sessionStarted();
  try {
    return launch(false);
  } catch (...) {
    sessionEnded();
    throw;
  }
}

std::shared_ptr<void> TransferEngine::newCookieJar() {
  // Only one session's transfers use it, all on its engine's thread. Its TLS sessions go with its
  // cookies: a transfer that keeps cookies has room for this share only.
  CURLSH* share = newShare({CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_SSL_SESSION});
  if (!share) return nullptr;
  return std::shared_ptr<void>(share, [](void* handle) { curl_share_cleanup(static_cast<CURLSH*>(handle)); });
}

void TransferEngine::sweepClosedTransfers() {
  SharedEngines& shared = sharedEngines();
  std::vector<std::shared_ptr<TransferEngine>> engines;
  {
    std::lock_guard lock(shared.mutex);
    for (const auto& entry : shared.entries) engines.push_back(entry.engine);
  }
  for (auto& engine : engines) engine->impl_->post([] {});
}

void TransferEngine::closeIdleEngines() {
  SharedEngines& shared = sharedEngines();
  std::vector<std::shared_ptr<TransferEngine>> idle;
  {
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.entries, [&](SharedEngines::Entry& entry) {
      if (entry.sessions != 0) return false;
      idle.push_back(std::move(entry.engine));
      return true;
    });
  }
  for (auto& engine : idle) engine->requestStop();
}

void TransferEngine::sessionClosed() {
  if (!shared_) return requestStop();
  SharedEngines& shared = sharedEngines();
  std::shared_ptr<TransferEngine> ending;
  {
    std::lock_guard lock(shared.mutex);
    for (auto it = shared.entries.begin(); it != shared.entries.end(); ++it) {
      if (it->engine.get() != this) continue;
      if (--it->sessions == 0 && shared.exiting) {
        ending = std::move(it->engine);
        shared.entries.erase(it);
      }
      break;
    }
  }
  if (ending) ending->requestStop();
  if (impl_->thread.load() == std::this_thread::get_id()) {
    ++impl_->sessionsGoneThisTurn;  // counted out at the end of the turn
    return;
  }
  sessionEnded();
}

void TransferEngine::startTransfer(std::shared_ptr<RequestObject> request) {
  impl_->post([impl = impl_.get(), request = std::move(request)]() mutable { impl->start(std::move(request)); });
}

void TransferEngine::kick(std::shared_ptr<RequestObject> request) {
  impl_->post([impl = impl_.get(), request = std::move(request)] {
    std::vector<Notification> outbox;
    impl->advance(request, outbox);
    for (auto& n : outbox) Impl::deliver(n);
  });
}

void TransferEngine::begun(std::shared_ptr<RequestObject> request, std::unique_lock<std::mutex>& lock) {
  const Operation operation = request->pending;
  if (impl_->thread.load() == std::this_thread::get_id() || operation == Operation::write) {
    lock.unlock();
    return kick(std::move(request));
  }
  Notification n;
  const bool completed = !request->closed && Impl::complete(*request, n);
  // A read that empties a paused receive's buffer lets libcurl go on; only the engine may say so.
  const bool engineNeeded = request->receivePaused || request->sendPaused;
  lock.unlock();
  if (completed) {
    n.handle = request;
    Impl::deliver(n);
  }
  if (engineNeeded) kick(std::move(request));
}

void TransferEngine::closeHandle(std::shared_ptr<HandleObject> handle, bool notify) {
  std::chrono::milliseconds delay{0};
  if (handle->kind == HandleKind::request)
    delay = static_cast<RequestObject*>(handle.get())->session->overrides.handleClosingDelay;
  if (handle->kind == HandleKind::connection)
    delay = static_cast<ConnectionObject*>(handle.get())->session->overrides.handleClosingDelay;
  if (handle->kind == HandleKind::session)
    delay = static_cast<SessionObject*>(handle.get())->overrides.handleClosingDelay;
  // As the system HTTP API may, a request with nothing left in flight confirms its closing on the
  // caller's thread (or the thread of its callback still running), so a caller waiting for the
  // confirmation does not wait for a turn of the engine.
  if (notify && delay.count() == 0 && handle->kind == HandleKind::request &&
      impl_->thread.load() != std::this_thread::get_id() && impl_->thread.load() != std::this_thread::get_id()) {
    switch (Impl::closingConfirmer(*static_cast<RequestObject*>(handle.get()))) {
      case Impl::Confirmer::caller:
        return Impl::confirmClosing(std::move(handle));
      case Impl::Confirmer::lastCallback:
        return;
      case Impl::Confirmer::engine:
        break;
    }
  }
  impl_->post([impl = impl_.get(), handle = std::move(handle), notify, delay] { impl->close(handle, notify, delay); });
}

void TransferEngine::requestStop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopRequested = true;
  }
  curl_multi_wakeup(impl_->multi);
}

void closeIdleConnections() { TransferEngine::closeIdleEngines(); }

}  // namespace murmurquill::platform::http
