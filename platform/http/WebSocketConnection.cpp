/*
 * Runs one WebSocket connection on an I/O thread of its own and offers blocking calls over it. A
 * blocking call posts its work to that thread and sleeps on a Waiter until a completion handler
 * reports; stream, resolver and timers are used on that thread, while the flags both sides need
 * sit under one mutex. The upgrade has to succeed before data can be sent or received. An abort,
 * an expired deadline or a failed write closes the socket for good, and the calls still pending
 * end through their handlers.
 */
#include "platform/http/WebSocketConnection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/AsciiCase.h"
#include "platform/http/TrustStore.h"
#include "platform/http/WebSocket.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<net::ssl::stream<tcp::socket>>;

namespace {

// Headers the handshake itself writes; a caller's copy would break the upgrade.
bool handshakeOwnsHeader(std::string_view name) {
  // Names compare without case, so a caller's "host" is left out like "Host".
  for (std::string_view owned : {"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"})
    if (equalsIgnoringAsciiCase(name, owned)) return true;
  return false;
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// One blocking call's rendezvous between the caller and the I/O thread.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  win32Error result = 0;

  void finish(win32Error error) {
    std::lock_guard lock(mutex);
    // The first report stands; a later one is ignored.
    if (done) return;
    done = true;
    result = error;
    cv.notify_all();
  }
  win32Error wait() {
    std::unique_lock lock(mutex);
    // The condition covers a report that came before the wait began, as well as spurious wake-ups.
    cv.wait(lock, [&] { return done; });
    return result;
  }
};

}  // namespace

// Holds everything the I/O thread works on. Handlers capture a raw pointer to it, which stays
// valid because the destructor joins the thread before any member goes.
struct WebSocketConnection::Impl {
  // Declared first and so destroyed last: the streams, the resolver and the timers below all refer
  // to it.
  net::io_context io;
  // Keeps io.run() from returning while the connection is idle.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread thread;
  // Read on both sides without the mutex. Once set it stays set, so an aborted connection cannot
  // be used again.
  std::atomic<bool> aborted{false};

  // I/O thread only.
  std::optional<net::ssl::context> tls;
  // At most one of the two streams exists, chosen by the target's scheme.
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<TlsStream> secure;
  std::optional<tcp::resolver> resolver;
  net::steady_timer keepAliveTimer{io};
  std::chrono::milliseconds keepAlive{0};
  // True while a pong is being written, since a stream takes one ping or pong at a time.
  bool pongPending = false;

  // Shared between callers and the I/O thread.
  mutable std::mutex mutex;
  std::condition_variable changed;  // closeReceived or dropped
  bool started = false;
  bool isUpgraded = false;
  bool dropped = false;
  bool sending = false;
  bool receiving = false;
  // Set when a shutdown is accepted, before the frame is written, so that no send can slip in
  // behind it.
  bool closeSent = false;
  bool closeReceived = false;
  // Set once `receive` has handed the peer's close to the caller, which happens a single time.
  bool closeReported = false;
  std::optional<std::uint32_t> fragmentType;  // the type of a message being sent in fragments
  WebSocketCloseInfo peerClose;

  // The order matters: the abort ends pending operations, releasing the guard lets io.run() return
  // when its queue is empty, and only then can the join finish.
  ~Impl() {
    abort();
    work.reset();
    if (thread.joinable()) thread.join();
  }

  template <typename F>
  void withStream(F&& f) {
    // `f` has to compile for both stream types, hence the generic lambdas at the calls. Before a
    // stream exists nothing is run, so code that waits for a report must not get here without one.
    if (secure) {
      f(*secure);
    } else if (plain) {
      f(*plain);
    }
  }

  tcp::socket* lowest() {
    if (secure) return &beast::get_lowest_layer(*secure);
    if (plain) return &beast::get_lowest_layer(*plain);
    return nullptr;
  }

  void startThread() {
    // The guard comes before the thread: without work io.run() would return at once and posted
    // jobs would never run.
    work.emplace(io.get_executor());
    thread = platform::startThread(platform::ThreadRole::http, [this] {
      io.run();
      // The thread's TLS library state would otherwise outlive it.
      OPENSSL_thread_stop();
    });
  }

  // Runs `start(waiter)` on the I/O thread and waits until it reports.
  template <typename Start>
  win32Error runBlocking(Start start) {
    // Shared, because the caller may wake and return while the I/O thread is still inside
    // `finish`.
    auto waiter = std::make_shared<Waiter>();
    net::post(io, [waiter, start = std::move(start)]() mutable { start(waiter); });
    // Must not be reached on the I/O thread itself, which would then wait for a job only it can
    // run.
    return waiter->wait();
  }

  // I/O thread: the connection is gone; every pending operation ends.
  void drop() {
    boost::system::error_code ec;
    if (resolver) resolver->cancel();
    keepAliveTimer.cancel();
    // Closing the socket makes pending reads and writes complete with an error, and their handlers
    // then report to the waiting callers. A repeated drop finds the socket closed and skips this.
    // Errors are ignored, as the connection is given up anyway.
    if (tcp::socket* socket = lowest(); socket && socket->is_open()) {
      socket->shutdown(tcp::socket::shutdown_both, ec);
      socket->close(ec);
    }
    std::lock_guard lock(mutex);
    dropped = true;
    changed.notify_all();
  }

  // May be called from any thread, so closing the socket is posted to the I/O thread that uses it.
  void abort() {
    aborted = true;
    {
      // Taking the lock closes a gap: `close` could otherwise test its condition just before
      // `aborted` was set and fall asleep just after the notification.
      std::lock_guard lock(mutex);
      changed.notify_all();
      // Before the upgrade has a stream there is nothing to drop; `beginUpgrade` and its handlers
      // look at `aborted` themselves.
      if (!started) return;
    }
    net::post(io, [this] { drop(); });
  }

  // A timer that drops the connection when an operation outlives its limit.
  struct Deadline {
    explicit Deadline(net::io_context& io) : timer(io) {}
    net::steady_timer timer;
    bool expired = false;
  };
  // A limit of 0 returns a deadline that never fires, so callers can cancel and query it without a
  // special case. The timer's handler holds a reference, which keeps the deadline alive until it
  // fires or is cancelled.
  std::shared_ptr<Deadline> arm(int timeoutMs) {
    auto deadline = std::make_shared<Deadline>(io);
    if (timeoutMs > 0) {
      deadline->timer.expires_after(std::chrono::milliseconds(timeoutMs));
      deadline->timer.async_wait([this, deadline](const boost::system::error_code& ec) {
        if (ec) return;
        // Set before the drop, so the handlers the closed socket ends can tell a time-out from a
        // lost connection.
        deadline->expired = true;
        drop();
      });
    }
    return deadline;
  }

  // An abort and a time-out both reach a handler as a plain socket error, so the cause is taken
  // from the flags, the abort first. With a limit of 5000 ms a silent peer makes the timer close
  // the socket, the read fails, and the caller gets winhttpTimeout instead of `otherwise`.
  win32Error failure(const Deadline& deadline, win32Error otherwise) const {
    if (aborted) return win32::winhttpOperationCancelled;
    if (deadline.expired) return win32::winhttpTimeout;
    return otherwise;
  }

  void recordPeerClose(const websocket::close_reason& reason) {
    std::lock_guard lock(mutex);
    // Both a pending read and the close handshake can deliver the peer's frame; the first one
    // recorded is kept.
    if (closeReceived) return;
    closeReceived = true;
    peerClose.status = reason.code == websocket::close_code::none ? webSocketCloseStatus::empty
                                                                  : static_cast<std::uint16_t>(reason.code);
    peerClose.reason = std::string(reason.reason.data(), reason.reason.size());
    changed.notify_all();
  }

  // --- upgrade ------------------------------------------------------------------------------------

  struct UpgradeState {
    // One state travels through the whole chain of handlers, each holding a reference, so the
    // response and the target outlive the asynchronous steps that use them.
    WebSocketUpgradeTarget target;
    WebSocketUpgradeAnswer answer;
    websocket::response_type response;
    std::shared_ptr<Waiter> waiter;
    std::shared_ptr<Deadline> deadline;
  };

  // The error is stored before the waiter is finished, because the caller reads the answer as soon
  // as it wakes.
  void finishUpgrade(const std::shared_ptr<UpgradeState>& s, win32Error error) {
    s->deadline->timer.cancel();
    if (error != 0) {
      s->answer.error = failure(*s->deadline, error);
      drop();
    }
    s->waiter->finish(s->answer.error);
  }

  // Creates the stream and starts the chain: resolve, connect, TLS where wanted, then the HTTP
  // upgrade. Each handler starts the next step or ends the chain through `finishUpgrade`, so the
  // blocked caller is woken on every path.
  void beginUpgrade(std::shared_ptr<UpgradeState> s) {
    if (aborted) return finishUpgrade(s, win32::winhttpOperationCancelled);
    // An exception leaving this job would escape from io.run() with the caller still waiting; it
    // becomes an error answer instead.
    try {
      if (s->target.secure) {
        tls.emplace(net::ssl::context::tls_client);
        tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
        // The process's one store of the system's and the run's trusted certificates, the one
        // the transfers verify against; the context takes a reference and lets its own go.
        X509_STORE* store = sharedTrustStore(s->target.extraTrustedCaPem);
        if (!store) return finishUpgrade(s, win32::winhttpSecureFailure);
        SSL_CTX_set1_cert_store(tls->native_handle(), store);
        tls->set_verify_mode(net::ssl::verify_peer);
        secure = std::make_unique<TlsStream>(io, *tls);
        auto& ssl = secure->next_layer();
        // Server name indication is defined for names, not addresses. Both this and the
        // certificate check use `host`, not `connectHost`, so a remapped connection is still
        // verified under the name that was asked for.
        if (!isIpLiteral(s->target.host)) SSL_set_tlsext_host_name(ssl.native_handle(), s->target.host.c_str());
        ssl.set_verify_callback(net::ssl::host_name_verification(s->target.host));
      } else {
        plain = std::make_unique<PlainStream>(io);
      }
    } catch (const std::exception&) {
      return finishUpgrade(s, win32::winhttpInternalError);
    }
    {
      // Set only once the stream exists: from here an abort posts a drop.
      std::lock_guard lock(mutex);
      started = true;
    }
    // One limit spans resolving, connecting and the TLS handshake: of 3000 ms, a lookup of 1000
    // leaves 2000 for the other two.
    s->deadline = arm(s->target.connectTimeoutMs);
    resolver.emplace(io);
    resolver->async_resolve(s->target.connectHost, std::to_string(s->target.connectPort),
                            [this, s](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                              // The flags are tested even without an error, because a successful
                              // result may already have been queued when the drop ran. `failure`
                              // then replaces the code given here by the real cause.
                              if (ec || aborted || s->deadline->expired) {
                                return finishUpgrade(s, win32::winhttpNameNotResolved);
                              }
                              // Tries the resolved addresses in turn until one accepts.
                              net::async_connect(*lowest(), results,
                                                 [this, s](const boost::system::error_code& ec2, const tcp::endpoint&) {
                                                   if (ec2 || aborted || s->deadline->expired) {
                                                     return finishUpgrade(s, win32::winhttpCannotConnect);
                                                   }
                                                   afterConnect(s);
                                                 });
                            });
  }

  void afterConnect(const std::shared_ptr<UpgradeState>& s) {
    if (secure) {
      secure->next_layer().async_handshake(net::ssl::stream_base::client,
                                           [this, s](const boost::system::error_code& ec) {
                                             if (ec || aborted || s->deadline->expired) {
                                               return finishUpgrade(s, win32::winhttpSecureFailure);
                                             }
                                             handshake(s);
                                           });
    } else {
      handshake(s);
    }
  }

  void handshake(const std::shared_ptr<UpgradeState>& s) {
    // The connect limit ends here; writing the request and reading the answer run under the
    // receive limit.
    s->deadline->timer.cancel();
    s->deadline = arm(s->target.receiveTimeoutMs);
    // IPv6 addresses need brackets, and a default port is left out: host "::1" with port 8443
    // gives "[::1]:8443".
    std::string hostHeader =
        s->target.host.find(':') != std::string::npos ? "[" + s->target.host + "]" : s->target.host;
    const std::uint16_t defaultPort = s->target.secure ? defaultHttpsPort : defaultHttpPort;
    if (s->target.port != defaultPort) hostHeader += ":" + std::to_string(s->target.port);
    withStream([&](auto& ws) {
      // The decorator owns copies, as it runs when the request is built. `set` replaces, so the
      // last of several equal names stays and a caller's User-Agent header overrides the
      // session's.
      ws.set_option(websocket::stream_base::decorator(
          [userAgent = s->target.userAgent, headers = s->target.headers](websocket::request_type& request) {
            if (!userAgent.empty()) request.set(beast::http::field::user_agent, userAgent);
            for (const auto& [name, value] : headers) {
              if (!handshakeOwnsHeader(name)) request.set(name, value);
            }
          }));
      // Messages may reach 1 GiB (1,073,741,824 bytes); a larger one fails the read.
      ws.read_message_max(std::uint64_t{1} << 30);
      // Beast must not split writes by itself, so that each send makes one frame and the caller
      // alone decides where a message ends.
      ws.auto_fragment(false);
      ws.async_handshake(s->response, hostHeader, s->target.target, [this, s](const boost::system::error_code& ec) {
        if (aborted || s->deadline->expired) return finishUpgrade(s, win32::winhttpOperationCancelled);
        // Declined means that a complete answer with another status than 101 was read. A 401
        // therefore goes on below and reaches the caller with error 0.
        if (ec && ec != websocket::error::upgrade_declined) {
          // Errors of the HTTP parser's category mean a malformed answer; `bad_version` only
          // serves to name that category.
          return finishUpgrade(s,
                               ec.category() == beast::http::make_error_code(beast::http::error::bad_version).category()
                                   ? win32::winhttpInvalidServerResponse
                                   : win32::winhttpConnectionError);
        }
        auto& answer = s->answer;
        answer.status = s->response.result_int();
        answer.statusText = std::string(s->response.reason());
        // Beast keeps the version as one number: 11 gives "HTTP/1.1".
        answer.version =
            "HTTP/" + std::to_string(s->response.version() / 10) + "." + std::to_string(s->response.version() % 10);
        answer.rawHeaders = answer.version + " " + std::to_string(answer.status) + " " + answer.statusText + "\r\n";
        for (const auto& field : s->response) {
          answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
          answer.rawHeaders += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
        }
        answer.rawHeaders += "\r\n";
        s->deadline->timer.cancel();
        if (ec) {
          // Declined: the answer is read, the connection is good for nothing else.
          drop();
        } else {
          std::lock_guard lock(mutex);
          isUpgraded = true;
        }
        s->waiter->finish(0);
      });
    });
  }

  // --- keep-alive ---------------------------------------------------------------------------------

  void armKeepAlive() {
    // Cancels the running wait, so a new interval counts from now; 0 leaves the timer off. Each
    // firing arms the next one.
    keepAliveTimer.cancel();
    if (keepAlive.count() <= 0) return;
    keepAliveTimer.expires_after(keepAlive);
    keepAliveTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      bool open = false;
      {
        // Once a close frame was sent or received, or the connection dropped, the chain ends
        // without rearming.
        std::lock_guard lock(mutex);
        open = isUpgraded && !dropped && !closeSent && !closeReceived;
      }
      if (!open || aborted) return;
      if (!pongPending) {
        pongPending = true;
        // An unsolicited pong keeps intermediaries from timing the idle connection out and asks
        // the peer for nothing.
        withStream(
            [&](auto& ws) { ws.async_pong({}, [this](const boost::system::error_code&) { pongPending = false; }); });
      }
      armKeepAlive();
    });
  }
};

// No thread is started until `upgrade`, so marking a request costs little.
WebSocketConnection::WebSocketConnection() : impl_(std::make_unique<Impl>()) {}

WebSocketConnection::~WebSocketConnection() = default;

// Starts the I/O thread and blocks until the answer or an error is there. A declined upgrade is no
// error; `upgraded` tells the two apart.
WebSocketUpgradeAnswer WebSocketConnection::upgrade(const WebSocketUpgradeTarget& target) {
  WebSocketUpgradeAnswer answer;
  if (impl_->aborted) {
    answer.error = win32::winhttpOperationCancelled;
    return answer;
  }
  // The thread stays joinable after the first attempt, so a connection can be upgraded only once,
  // whatever the outcome.
  if (impl_->thread.joinable()) {
    answer.error = win32::winhttpIncorrectHandleState;
    return answer;
  }
  try {
    impl_->startThread();
  } catch (const std::exception&) {
    answer.error = win32::winhttpInternalError;
    return answer;
  }
  auto state = std::make_shared<Impl::UpgradeState>();
  state->target = target;
  Impl* impl = impl_.get();
  impl_->runBlocking([impl, state](std::shared_ptr<Waiter> waiter) {
    state->waiter = std::move(waiter);
    // An unarmed deadline takes the place until `beginUpgrade` arms a real one, as `finishUpgrade`
    // uses it even for the earliest failures.
    state->deadline = std::make_shared<Impl::Deadline>(impl->io);
    impl->beginUpgrade(state);
  });
  return std::move(state->answer);
}

bool WebSocketConnection::upgraded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isUpgraded;
}

// Writes one frame and blocks until it is written, has failed or has run out of time.
win32Error WebSocketConnection::send(std::uint32_t bufferType, const void* data, std::uint32_t length, int timeoutMs) {
  using namespace webSocketBufferType;
  if (bufferType > utf8Fragment) return win32::invalidParameter;
  if (data == nullptr && length > 0) return win32::invalidParameter;
  // The four types split into two bits: 0 is binary and final, 1 binary with more to come, 2 text
  // and final, 3 text with more to come. `close` (4) was refused above.
  const bool binary = bufferType == binaryMessage || bufferType == binaryFragment;
  const bool fin = bufferType == binaryMessage || bufferType == utf8Message;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->aborted) return win32::winhttpOperationCancelled;
    if (!impl_->isUpgraded) return win32::winhttpIncorrectHandleState;
    if (impl_->dropped) return win32::winhttpConnectionError;
    if (impl_->closeSent || impl_->sending) return win32::invalidOperation;
    // The parts of one message share its type.
    if (impl_->fragmentType) {
      // After a binaryFragment a utf8Fragment is refused, while another binaryFragment or a
      // closing binaryMessage passes.
      const bool sameKind = binary == (*impl_->fragmentType == binaryFragment);
      if (!sameKind) return win32::invalidParameter;
    }
    // Claimed under the same lock as the checks, so two threads cannot both get through.
    impl_->sending = true;
  }
  // The write works on a copy held by its handler and never on the caller's buffer.
  auto payload =
      std::make_shared<std::vector<char>>(static_cast<const char*>(data), static_cast<const char*>(data) + length);
  Impl* impl = impl_.get();
  const win32Error result = impl_->runBlocking([impl, payload, binary, fin, timeoutMs](std::shared_ptr<Waiter> waiter) {
    if (impl->aborted) return waiter->finish(win32::winhttpOperationCancelled);
    auto deadline = impl->arm(timeoutMs);
    impl->withStream([&](auto& ws) {
      bool startsMessage = false;
      {
        std::lock_guard lock(impl->mutex);
        startsMessage = !impl->fragmentType.has_value();
      }
      // The type belongs to the first frame of a message; the following parts must not change it.
      if (startsMessage) ws.binary(binary);
      ws.async_write_some(fin, net::buffer(*payload),
                          [impl, payload, deadline, waiter](const boost::system::error_code& ec, std::size_t) {
                            deadline->timer.cancel();
                            if (ec) {
                              const win32Error error = impl->failure(*deadline, win32::winhttpConnectionError);
                              impl->drop();
                              return waiter->finish(error);
                            }
                            waiter->finish(0);
                          });
    });
  });
  std::lock_guard lock(impl_->mutex);
  impl_->sending = false;
  // Only a written frame moves the message on: a final one ends it, a fragment records its type
  // for the next send.
  if (result == 0) {
    if (fin) {
      impl_->fragmentType.reset();
    } else {
      impl_->fragmentType = binary ? binaryFragment : utf8Fragment;
    }
  }
  return result;
}

win32Error WebSocketConnection::receive(void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                                        std::uint32_t* bufferType, int timeoutMs) {
  if (buffer == nullptr || length == 0 || bytesRead == nullptr || bufferType == nullptr) return win32::invalidParameter;
  *bytesRead = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->aborted) return win32::winhttpOperationCancelled;
    if (!impl_->isUpgraded) return win32::winhttpIncorrectHandleState;
    if (impl_->receiving) return win32::invalidOperation;
    // Looked at before `dropped`, so a close frame that arrived before the connection went is
    // still delivered, once; the next call gets invalidOperation.
    if (impl_->closeReceived) {
      if (impl_->closeReported) return win32::invalidOperation;
      impl_->closeReported = true;
      *bufferType = webSocketBufferType::close;
      return 0;
    }
    if (impl_->dropped) return win32::winhttpConnectionError;
    impl_->receiving = true;
  }
  // The read fills a buffer of its own, and the caller's memory is written only after the wait, on
  // the caller's thread.
  struct Read {
    std::vector<char> data;
    std::size_t count = 0;
    bool done = false;
    bool text = false;
    bool closed = false;
  };
  auto read = std::make_shared<Read>();
  // Sized to the caller's buffer, so the count read can never exceed it.
  read->data.resize(length);
  Impl* impl = impl_.get();
  win32Error result = impl_->runBlocking([impl, read, timeoutMs](std::shared_ptr<Waiter> waiter) {
    if (impl->aborted) return waiter->finish(win32::winhttpOperationCancelled);
    auto deadline = impl->arm(timeoutMs);
    impl->withStream([&](auto& ws) {
      ws.async_read_some(net::buffer(read->data), [impl, read, deadline, waiter, &ws](
                                                      const boost::system::error_code& ec, std::size_t count) {
        deadline->timer.cancel();
        if (!ec) {
          read->count = count;
          read->done = ws.is_message_done();
          read->text = ws.got_text();
          return waiter->finish(0);
        }
        bool closeSent = false;
        {
          std::lock_guard lock(impl->mutex);
          closeSent = impl->closeSent;
        }
        // The peer's close frame; or, while our own close handshake runs, the read that it
        // took over.
        if (!impl->aborted && !deadline->expired &&
            (ec == websocket::error::closed || (closeSent && ws.reason().code != websocket::close_code::none))) {
          impl->recordPeerClose(ws.reason());
          read->closed = true;
          return waiter->finish(0);
        }
        const win32Error error = impl->failure(*deadline, win32::winhttpConnectionError);
        impl->drop();
        waiter->finish(error);
      });
    });
  });
  std::lock_guard lock(impl_->mutex);
  impl_->receiving = false;
  if (result != 0) return result;
  if (read->closed) {
    // The close goes out with this call, so the next one must not report it again.
    impl_->closeReported = true;
    *bufferType = webSocketBufferType::close;
    return 0;
  }
  std::memcpy(buffer, read->data.data(), read->count);
  *bytesRead = static_cast<std::uint32_t>(read->count);
  using namespace webSocketBufferType;
  *bufferType = read->text ? (read->done ? utf8Message : utf8Fragment) : (read->done ? binaryMessage : binaryFragment);
  return 0;
}

// Returns once the close is queued, not when it is written. A later failure shows as a dropped
// connection.
win32Error WebSocketConnection::shutdown(std::uint16_t status, std::string reason) {
  if (reason.size() > maxWebSocketCloseReasonLength) return win32::invalidParameter;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->aborted) return win32::winhttpOperationCancelled;
    if (!impl_->isUpgraded) return win32::winhttpIncorrectHandleState;
    if (impl_->dropped) return win32::winhttpConnectionError;
    if (impl_->closeSent) return win32::invalidOperation;
    impl_->closeSent = true;
  }
  Impl* impl = impl_.get();
  net::post(impl_->io, [impl, status, reason = std::move(reason)] {
    if (impl->aborted) return;
    // No keep-alive pong may follow the close frame.
    impl->keepAliveTimer.cancel();
    impl->withStream([&](auto& ws) {
      websocket::close_reason cr(static_cast<websocket::close_code>(status), reason);
      ws.async_close(cr, [impl, &ws](const boost::system::error_code& ec) {
        // Without a read in progress the close handshake itself read the peer's frame; with one,
        // that read reported it already.
        if (!ec || ws.reason().code != websocket::close_code::none) return impl->recordPeerClose(ws.reason());
        bool closeReceived = false;
        {
          std::lock_guard lock(impl->mutex);
          closeReceived = impl->closeReceived;
        }
        // The handshake failed and no read saw the peer's frame either, so the connection is given
        // up, which wakes a waiting `close`.
        if (!closeReceived) impl->drop();
      });
    });
  });
  return 0;
}

// After an earlier shutdown this only waits, and the status and reason given here go unused.
win32Error WebSocketConnection::close(std::uint16_t status, std::string reason, std::chrono::milliseconds bound) {
  bool needShutdown = false;
  {
    std::lock_guard lock(impl_->mutex);
    needShutdown = !impl_->closeSent;
  }
  if (needShutdown) {
    if (win32Error error = shutdown(status, std::move(reason)); error != 0) return error;
  }
  std::unique_lock lock(impl_->mutex);
  const bool ended = impl_->changed.wait_for(
      lock, bound, [&] { return impl_->closeReceived || impl_->dropped || impl_->aborted.load(); });
  // A received close frame counts as success even if the connection was dropped or aborted in the
  // meantime.
  if (impl_->closeReceived) return 0;
  if (impl_->aborted) return win32::winhttpOperationCancelled;
  if (!ended) {
    // `abort` takes the same mutex, which is not recursive; calling it with the lock held would
    // deadlock.
    lock.unlock();
    impl_->abort();
    return win32::winhttpTimeout;
  }
  return win32::winhttpConnectionError;
}

// Leaves `info` untouched when no close frame has arrived.
bool WebSocketConnection::closeStatus(WebSocketCloseInfo& info) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->closeReceived) return false;
  info = impl_->peerClose;
  return true;
}

void WebSocketConnection::setKeepAliveInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(impl_->mutex);
    // Without a started upgrade the interval is ignored rather than remembered.
    if (!impl_->started) return;
  }
  Impl* impl = impl_.get();
  // The timer belongs to the I/O thread, so the change is made there and this call returns without
  // waiting for it.
  net::post(impl_->io, [impl, interval] {
    impl->keepAlive = interval;
    impl->armKeepAlive();
  });
}

void WebSocketConnection::abort() { impl_->abort(); }

}  // namespace murmurquill::platform::http
