#include "standins/common/LoopbackHttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>

#include "standins/common/TestCertificateAuthority.h"
#include "platform/core/AsciiCase.h"

namespace murmurquill::standins {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (platform::equalsIgnoringAsciiCase(key, name)) return value;
  return std::nullopt;
}

ScriptedResponse ScriptedResponse::text(unsigned status, std::string body, std::string contentType) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

ScriptedResponse ScriptedResponse::json(unsigned status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::dropConnection() {
  ScriptedResponse r;
  r.behaviour = Behaviour::drop;
  return r;
}

ScriptedResponse ScriptedResponse::stallConnection() {
  ScriptedResponse r;
  r.behaviour = Behaviour::stall;
  return r;
}

namespace {
struct ConnectionBase {
  virtual ~ConnectionBase() = default;
  virtual void close() = 0;
  // True when the client closed its end (or the socket failed): nothing more will come on it.
  virtual bool closedByPeer() = 0;
};
}  // namespace

struct LoopbackHttpServer::Impl : std::enable_shared_from_this<LoopbackHttpServer::Impl> {
  Options options;
  net::io_context io;
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::map<std::pair<std::string, std::string>, RequestHandler> handlers;
  RequestHandler fallback;
  std::vector<RecordedRequest> requests;
  std::size_t accepted = 0;
  std::size_t open = 0;       // connection objects not yet released
  std::size_t answering = 0;  // connections between reading a request and waiting for the next
  mutable std::condition_variable released;
  // Requests dropped on kept connections (method, target, body) whose retry is dropped as well.
  std::vector<std::tuple<std::string, std::string, std::string>> retriesToDrop;
  // Server thread only: connections held open without an answer.
  std::vector<std::shared_ptr<void>> stalled;
  // Server thread only: every connection, so that stop can close them all.
  std::vector<std::weak_ptr<ConnectionBase>> live;

  static auto identity(const RecordedRequest& request) {
    return std::make_tuple(request.method, request.target, request.body);
  }

  // True (and forgotten) when `request` is the retry of one dropped on a kept connection.
  bool takeRetryToDrop(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    auto it = std::find(retriesToDrop.begin(), retriesToDrop.end(), identity(request));
    if (it == retriesToDrop.end()) return false;
    retriesToDrop.erase(it);
    return true;
  }

  void dropRetryOf(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    retriesToDrop.push_back(identity(request));
  }

  ScriptedResponse answer(const RecordedRequest& request) {
    RequestHandler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto it = handlers.find({request.method, request.path});
      if (it == handlers.end()) it = handlers.find({"*", request.path});
      if (it != handlers.end())
        handler = it->second;
      else
        handler = fallback;
    }
    recorded.notify_all();
    if (!handler) return ScriptedResponse::text(404, "");
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return ScriptedResponse::text(500, e.what());
    }
  }

  void accept();
};

namespace {

template <typename Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(std::shared_ptr<LoopbackHttpServer::Impl> server, Stream stream, bool secure)
      : server_(std::move(server)), stream_(std::move(stream)), secure_(secure), timer_(stream_.get_executor()) {
    std::lock_guard lock(server_->mutex);
    ++server_->open;
  }
  ~Connection() override {
    {
      std::lock_guard lock(server_->mutex);
      --server_->open;
      if (answering_) --server_->answering;
    }
    server_->released.notify_all();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read();
    } else {
      auto self = this->shared_from_this();
      stream_.async_handshake(net::ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->read();
      });
    }
  }

  auto& socket() { return beast::get_lowest_layer(stream_).socket(); }

  void read() {
    // The last answer is written: what it held goes now, not when the next request comes.
    response_ = ScriptedResponse{};
    parser_.emplace();
    parser_->body_limit(server_->options.bodyLimit);
    parser_->header_limit(64 * 1024);
    auto self = this->shared_from_this();
    setAnswering(false);
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->setAnswering(true);
      self->onRequest(self->parser_->release());
    });
  }

  void setAnswering(bool answering) {
    if (answering == answering_) return;
    answering_ = answering;
    {
      std::lock_guard lock(server_->mutex);
      if (answering) {
        ++server_->answering;
      } else {
        --server_->answering;
      }
    }
    if (!answering) server_->released.notify_all();
  }

  void onRequest(http::request<http::string_body> message) {
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message)
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    request.secure = secure_;
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      request.tlsResumed = SSL_session_reused(stream_.native_handle()) == 1;
    }
    keepAlive_ = message.keep_alive();
    const bool kept = served_++ > 0;
    // A client sends a request again on a new connection when a kept one closed without an
    // answer; a scripted drop stands for the request failing, so its retry goes the same way.
    if (!kept && server_->takeRetryToDrop(request)) return close();
    response_ = server_->answer(request);
    if (response_.behaviour == ScriptedResponse::Behaviour::drop && kept) server_->dropRetryOf(request);
    if (response_.delay.count() > 0) {
      timer_.expires_after(response_.delay);
      auto self = this->shared_from_this();
      timer_.async_wait([self](beast::error_code ec) {
        if (!ec) self->act();
      });
    } else {
      act();
    }
  }

  void act() {
    using B = ScriptedResponse::Behaviour;
    switch (response_.behaviour) {
      case B::drop:
      case B::dropOnce:
        return close();
      case B::stall:
        server_->stalled.push_back(this->shared_from_this());
        return;
      case B::dropMidBody:
      case B::stallMidBody:
        return writeCutOff();
      case B::respond:
        return writeResponse();
    }
  }

  void writeResponse() {
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(11);
    message->result(response_.status);
    for (const auto& [name, value] : response_.headers) message->insert(name, value);
    // A 204 or 304 answer ends after its header, so a body scripted with one is not sent (Beast
    // refuses to frame it, and the exception ended the server thread and with it the process).
    // The scripted answer is done with once framed (the next request starts from an empty one).
    if (response_.status != 204 && response_.status != 304) message->body() = std::move(response_.body);
    if (response_.chunked) {
      message->chunked(true);
    } else {
      message->prepare_payload();
    }
    const bool keepOpen = keepAlive_ && !response_.closeAfter;
    message->keep_alive(keepOpen);
    auto self = this->shared_from_this();
    http::async_write(stream_, *message, [self, message, keepOpen](beast::error_code ec, std::size_t) mutable {
      message.reset();  // before the connection counts as done with the request
      if (ec || !keepOpen) return self->close();
      self->read();
    });
  }

  void writeCutOff() {
    std::string reason(http::obsolete_reason(static_cast<http::status>(response_.status)));
    auto raw = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(response_.status) + " " + reason + "\r\n");
    for (const auto& [name, value] : response_.headers) *raw += name + ": " + value + "\r\n";
    *raw += "Content-Length: " + std::to_string(response_.body.size()) + "\r\n\r\n";
    *raw += response_.body.substr(0, std::min(response_.bodyBytesBeforeDrop, response_.body.size()));
    auto self = this->shared_from_this();
    net::async_write(stream_, net::buffer(*raw), [self, raw](beast::error_code ec, std::size_t) {
      if (!ec && self->response_.behaviour == ScriptedResponse::Behaviour::stallMidBody) {
        self->server_->stalled.push_back(self);
        return;
      }
      self->close();
    });
  }

  bool closedByPeer() override {
    if (!socket().is_open()) return false;  // closed here already, on its way to release
    pollfd fd{socket().native_handle(), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void close() override {
    beast::error_code ignored;
    timer_.cancel();
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

 private:
  std::shared_ptr<LoopbackHttpServer::Impl> server_;
  Stream stream_;
  bool secure_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ScriptedResponse response_;
  bool keepAlive_ = true;
  bool answering_ = false;  // counted in the server's `answering`
  std::size_t served_ = 0;  // requests read on this connection
};

}  // namespace

void LoopbackHttpServer::Impl::accept() {
  auto self = shared_from_this();
  acceptor.async_accept([self](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    // An answer leaves in several writes (TLS records, header then body): without this the last
    // one waits for the peer's delayed acknowledgement, some 40 ms per exchange.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    {
      std::lock_guard lock(self->mutex);
      ++self->accepted;
    }
    std::erase_if(self->live, [](const auto& c) { return c.expired(); });
    if (self->tls) {
      using TlsStream = beast::ssl_stream<beast::tcp_stream>;
      auto connection = std::make_shared<Connection<TlsStream>>(
          self, TlsStream(beast::tcp_stream(std::move(socket)), *self->tls), true);
      self->live.push_back(connection);
      connection->start();
    } else {
      auto connection =
          std::make_shared<Connection<beast::tcp_stream>>(self, beast::tcp_stream(std::move(socket)), false);
      self->live.push_back(connection);
      connection->start();
    }
    self->accept();
  });
}

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.authority) {
    IssuedCertificate issued = impl_->options.authority->issue(impl_->options.hostNames);
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                            net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    impl_->tls->use_certificate_chain(net::buffer(issued.certificatePem));
    impl_->tls->use_private_key(net::buffer(issued.privateKeyPem), net::ssl::context::pem);
  }
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("Loopback server cannot listen: " + ec.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::uint16_t LoopbackHttpServer::port() const noexcept { return impl_->port; }

bool LoopbackHttpServer::secure() const noexcept { return impl_->tls.has_value(); }

std::string LoopbackHttpServer::origin() const {
  return std::string(secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void LoopbackHttpServer::handle(std::string method, std::string path, RequestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackHttpServer::setFallback(RequestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, bound, [&] { return impl_->requests.size() >= count; });
}

void LoopbackHttpServer::forgetRequests() {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest>().swap(impl_->requests);
}

bool LoopbackHttpServer::waitForReleasedConnections(std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->released.wait_for(lock, bound, [&] { return impl_->open == 0; });
}

bool LoopbackHttpServer::waitForAnswered(std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->released.wait_for(lock, bound, [&] { return impl_->answering == 0; });
}

bool LoopbackHttpServer::releaseConnectionsClosedByPeer(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Runs `task` on the server thread and waits for it; false when that thread is gone. The task
  // refers to this frame, so the wait ends only when it ran or can no longer run.
  const auto onServerThread = [&](auto task) {
    std::mutex done;
    std::condition_variable finished;
    bool ran = false;
    net::post(impl_->io, [&] {
      task();
      std::lock_guard lock(done);
      ran = true;
      finished.notify_all();
    });
    std::unique_lock lock(done);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return ran; }))
      if (impl_->io.stopped()) return false;
    return true;
  };
  std::vector<std::weak_ptr<ConnectionBase>> closing;
  if (!onServerThread([&] {
        for (auto& weak : impl_->live) {
          auto connection = weak.lock();
          if (!connection || !connection->closedByPeer()) continue;
          // Its pending read ends as aborted, which lets the connection go.
          connection->close();
          closing.push_back(weak);
        }
      })) {
    return false;
  }
  // A connection is destroyed on the server thread by the last handler that held it, so once a
  // turn of that thread finds every closed one gone, their state is freed.
  for (;;) {
    bool gone = false;
    if (!onServerThread([&] {
          gone = std::all_of(closing.begin(), closing.end(), [](const auto& weak) { return weak.expired(); });
        })) {
      return false;
    }
    if (gone) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

std::size_t LoopbackHttpServer::acceptedConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

void LoopbackHttpServer::releaseStalled() {
  std::mutex done;
  std::condition_variable finished;
  bool ran = false;
  net::post(impl_->io, [&] {
    impl_->stalled.clear();
    std::lock_guard lock(done);
    ran = true;
    finished.notify_all();
  });
  std::unique_lock lock(done);
  // The server thread may already be gone (after stop): then nothing is stalled anymore.
  finished.wait_for(lock, std::chrono::seconds(10), [&] { return ran || impl_->io.stopped(); });
}

void LoopbackHttpServer::closeConnections() {
  std::mutex done;
  std::condition_variable finished;
  bool ran = false;
  net::post(impl_->io, [&] {
    impl_->stalled.clear();
    for (auto& weak : impl_->live)
      if (auto connection = weak.lock()) connection->close();
    std::lock_guard lock(done);
    ran = true;
    finished.notify_all();
  });
  std::unique_lock lock(done);
  finished.wait_for(lock, std::chrono::seconds(10), [&] { return ran || impl_->io.stopped(); });
}

void LoopbackHttpServer::stop() {
  if (!impl_->thread.joinable()) return;
  // Closing the acceptor and every socket aborts all pending operations; the server thread's
  // run() then returns because no work is left, and the aborted handlers release the connections.
  net::post(impl_->io, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->stalled.clear();
    for (auto& weak : impl->live)
      if (auto connection = weak.lock()) connection->close();
    impl->live.clear();
  });
  impl_->thread.join();
}

}  // namespace murmurquill::standins

namespace murmurquill::standins {

struct SilentListener::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<tcp::socket> sockets;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::size_t connections = 0;
  std::uint16_t port = 0;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      // Held but never read: the receive buffer fills and the peer's send stalls.
      sockets.push_back(std::move(socket));
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      arrived.notify_all();
      accept();
    });
  }
};

SilentListener::SilentListener() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  // A small receive buffer makes the stall come after little data.
  impl_->acceptor.set_option(net::socket_base::receive_buffer_size(4096));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

SilentListener::~SilentListener() {
  net::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& socket : impl->sockets) socket.close(ignored);
  });
  impl_->thread.join();
}

std::uint16_t SilentListener::port() const noexcept { return impl_->port; }

bool SilentListener::waitForConnection(std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, bound, [&] { return impl_->connections > 0; });
}

}  // namespace murmurquill::standins
