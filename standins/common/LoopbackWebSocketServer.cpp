#include "standins/common/LoopbackWebSocketServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "standins/common/TestCertificateAuthority.h"
#include "platform/core/AsciiCase.h"

namespace murmurquill::standins {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Hides whether the stream below is plain or TLS, so that one list can hold both kinds. The calls
// touch the stream and the action queue without a lock and therefore belong on the io thread.
struct SessionBase {
  virtual ~SessionBase() = default;
  virtual void start() = 0;
  virtual void run(WebSocketServerAction action) = 0;
  virtual void closeSocket() = 0;
};

}  // namespace

// Goes through the headers in the order they arrived, so a repeated name yields its first value.
std::optional<std::string> WebSocketUpgradeRecord::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (platform::equalsIgnoringAsciiCase(key, name)) return value;
  return std::nullopt;
}

// Any status other than 101 makes the session answer with a plain HTTP response and close.
WebSocketUpgradeReply WebSocketUpgradeReply::refuse(unsigned status, std::string body) {
  WebSocketUpgradeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// A `fragmentSize` of 0 sends the payload as one frame; otherwise it is the largest payload a
// single frame carries.
WebSocketServerAction WebSocketServerAction::textMessage(std::string payload, std::size_t fragmentSize) {
  WebSocketServerAction a;
  a.kind = Kind::text;
  a.payload = std::move(payload);
  a.fragmentSize = fragmentSize;
  return a;
}

WebSocketServerAction WebSocketServerAction::binaryMessage(std::string payload, std::size_t fragmentSize) {
  WebSocketServerAction a = textMessage(std::move(payload), fragmentSize);
  a.kind = Kind::binary;
  return a;
}

WebSocketServerAction WebSocketServerAction::closeWith(std::uint16_t status, std::string reason) {
  WebSocketServerAction a;
  a.kind = Kind::close;
  a.closeStatus = status;
  a.closeReason = std::move(reason);
  return a;
}

WebSocketServerAction WebSocketServerAction::dropConnection() {
  WebSocketServerAction a;
  a.kind = Kind::drop;
  return a;
}

// `partialBytes` is capped at the payload's length, since the write later takes that many bytes
// straight from it: 100 of a 5-byte payload becomes 5. The size is read from `a.payload` because
// the parameter has been moved from by then.
WebSocketServerAction WebSocketServerAction::dropMidMessage(std::string payload, std::size_t partialBytes) {
  WebSocketServerAction a;
  a.kind = Kind::partialThenDrop;
  a.payload = std::move(payload);
  a.partialBytes = std::min(partialBytes, a.payload.size());
  return a;
}

// Final for its connection: the session stops both reading and acting but leaves the socket open.
WebSocketServerAction WebSocketServerAction::stallConnection() {
  WebSocketServerAction a;
  a.kind = Kind::stall;
  return a;
}

struct LoopbackWebSocketServer::Impl {
  Options options;
  net::io_context io;
  std::optional<net::ssl::context> tls;
  // Needs `io`, which must stay declared before it. Members are destroyed in reverse order, so the
  // acceptor and the session list go before the context they depend on.
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  UpgradeHandler upgradeHandler;
  MessageHandler messageHandler;
  std::vector<WebSocketServerAction> openActions;
  std::vector<WebSocketUpgradeRecord> upgradeRecords;
  std::vector<ReceivedWebSocketMessage> received;
  // Shares its index with `connectionUpgrades`, `closes` and `ended`; the four grow together in
  // `opened`. The strong references keep a session reachable for `act` after its reads end, and
  // keep a stalled socket open when no operation is pending on it.
  std::vector<std::shared_ptr<SessionBase>> connections;  // accepted upgrades, by number
  std::vector<WebSocketUpgradeRecord> connectionUpgrades;  // the upgrade of each, by number
  std::vector<std::optional<WebSocketClose>> closes;
  std::vector<bool> ended;
  // Also covers sessions still in their handshake and refused ones, which have no number. Weak, so
  // that the list does not keep a finished session alive.
  std::vector<std::weak_ptr<SessionBase>> everySession;  // for stop
  bool stopped = false;

  void accept();

  template <typename Predicate>
  bool waitFor(std::chrono::milliseconds bound, Predicate predicate) const {
    // The predicate runs with the mutex held: it may read the lists but must not lock again. It is
    // tested before sleeping, so a condition already met returns at once even with a bound of 0,
    // and its last value is the result when the bound passes.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, predicate);
  }
};

namespace {

// Each pending operation captures a `shared_ptr` to its session. One that fails before it is
// numbered needs no cleanup: when its handler returns without starting another operation, the last
// reference goes and the socket closes with it.
template <typename NextLayer>
struct Session : SessionBase, std::enable_shared_from_this<Session<NextLayer>> {
  using Impl = LoopbackWebSocketServer::Impl;
  using Action = WebSocketServerAction;

  template <typename... Args>
  Session(Impl& s, bool isSecure, Args&&... args) : server(s), secure(isSecure), ws(std::forward<Args>(args)...) {}

  Impl& server;
  bool secure;
  websocket::stream<NextLayer> ws;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Means something only once `accepted` is true; until then the 0 would point at another
  // connection.
  std::size_t number = 0;
  bool accepted = false;
  WebSocketUpgradeRecord upgrade;  // until the connection is numbered
  // Actions are held by `shared_ptr` so that a payload outlives its removal from the queue for as
  // long as a write still reads from it.
  std::deque<std::shared_ptr<Action>> queue;
  // The stream allows one write at a time; this holds the queue back until the current one
  // completes.
  bool writing = false;
  bool stalled = false;
  bool closing = false;

  void start() override {
    // A plain socket can read the request at once; a TLS stream must finish its handshake before
    // any HTTP can be read.
    if constexpr (std::is_same_v<NextLayer, tcp::socket>) {
      readUpgrade();
    } else {
      ws.next_layer().async_handshake(net::ssl::stream_base::server,
                                      [self = this->shared_from_this()](const beast::error_code& ec) {
                                        if (!ec) self->readUpgrade();
                                      });
    }
  }

  void readUpgrade() {
    // Read as ordinary HTTP from the layer below the WebSocket stream, so that the handler sees
    // the request before the protocol switches and can still refuse it.
    http::async_read(ws.next_layer(), buffer, request,
                     [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                       if (!ec) self->answerUpgrade();
                     });
  }

  void answerUpgrade() {
    WebSocketUpgradeRecord record;
    record.target = std::string(request.target());
    // For "/chat?x=1" `q` is 5, the path "/chat" and the query "x=1". Without a '?' the search
    // gives `npos`, and `substr` then takes the whole target as the path.
    const auto q = record.target.find('?');
    record.path = record.target.substr(0, q);
    record.query = q == std::string::npos ? std::string() : record.target.substr(q + 1);
    for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());
    record.secure = secure;
    // Copied under the lock and called outside it, so a handler can use the server's own methods
    // without deadlock, and replacing the handler meanwhile does not disturb this call.
    LoopbackWebSocketServer::UpgradeHandler handler;
    {
      std::lock_guard lock(server.mutex);
      handler = server.upgradeHandler;
    }
    WebSocketUpgradeReply reply = handler ? handler(record) : WebSocketUpgradeReply::accept();
    // A handler may accept a request that is no WebSocket upgrade; it gets 400 instead. The record
    // takes its status after this check and so holds the one actually chosen.
    if (reply.status == 101 && !websocket::is_upgrade(request))
      reply = WebSocketUpgradeReply::refuse(400, "not an upgrade");
    record.answeredStatus = reply.status;
    {
      std::lock_guard lock(server.mutex);
      // Recorded before the answer is written: `waitForUpgrades` can return while the client is
      // still waiting for its response.
      server.upgradeRecords.push_back(record);
      server.changed.notify_all();
    }
    if (reply.status != 101) return refuse(reply);
    upgrade = std::move(record);
    // Must be set before `async_accept`, which builds the 101 response and passes it through this
    // function.
    ws.set_option(websocket::stream_base::decorator([headers = reply.headers](websocket::response_type& response) {
      for (const auto& [name, value] : headers) response.set(name, value);
    }));
    // Admits messages of up to 1 GiB; a larger one fails the read and so ends the connection.
    ws.read_message_max(std::uint64_t{1} << 30);
    // With automatic fragmentation the stream would split large writes itself. Switched off, each
    // `async_write_some` makes one frame, which the fragment sizes rely on.
    ws.auto_fragment(false);
    ws.async_accept(request, [self = this->shared_from_this()](const beast::error_code& ec) {
      if (!ec) self->opened();
    });
  }

  void refuse(const WebSocketUpgradeReply& reply) {
    // Shared with the completion handler because the write reads from it until it finishes. The 11
    // is HTTP/1.1.
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    for (const auto& [name, value] : reply.headers) response->set(name, value);
    // Set after the reply's own headers, so it replaces a content type given there.
    response->set(http::field::content_type, "text/plain");
    response->body() = reply.body;
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(
        ws.next_layer(), *response,
        [self = this->shared_from_this(), response](const beast::error_code&, std::size_t) { self->closeSocket(); });
  }

  void opened() {
    std::vector<Action> first;
    {
      std::lock_guard lock(server.mutex);
      // A connection that completes its upgrade after `stop` has begun gets no number.
      if (server.stopped) return;
      accepted = true;
      // The size before the insertion is the new index, so the first connection is 0. All four
      // lists grow under one lock, which makes a number valid in one of them valid in the others.
      number = server.connections.size();
      server.connections.push_back(this->shared_from_this());
      server.connectionUpgrades.push_back(std::move(upgrade));
      server.closes.emplace_back();
      server.ended.push_back(false);
      first = server.openActions;
      server.changed.notify_all();
    }
    buffer.clear();
    for (auto& action : first) queue.push_back(std::make_shared<Action>(std::move(action)));
    // Pumping before the first read lets a stall among the open actions take effect before
    // anything is read. Otherwise a read and a write may be pending together, one of each.
    pump();
    read();
  }

  void read() {
    // A read already under way when the stall comes still completes and its message is recorded;
    // after that no further read starts.
    if (stalled) return;
    ws.async_read(buffer,
                  [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(const beast::error_code& ec) {
    if (ec) {
      // Takes the mutex itself, so it has to finish before the lock below: the mutex is not
      // recursive.
      recordClientClose(ec == websocket::error::closed);
      std::lock_guard lock(server.mutex);
      server.ended[number] = true;
      server.changed.notify_all();
      return;
    }
    ReceivedWebSocketMessage message{number, ws.got_text(), beast::buffers_to_string(buffer.data())};
    // The bytes were copied into `message` above; without this the next message would be appended
    // to them.
    buffer.consume(buffer.size());
    LoopbackWebSocketServer::MessageHandler handler;
    {
      std::lock_guard lock(server.mutex);
      // Stored before the handler runs, so a caller woken by `waitForMessages` may be ahead of the
      // handler's actions.
      server.received.push_back(message);
      handler = server.messageHandler;
      server.changed.notify_all();
    }
    if (handler) {
      for (auto& action : handler(message)) queue.push_back(std::make_shared<Action>(std::move(action)));
    }
    pump();
    read();
  }

  // The client's close frame, once the stream has seen one (in a read or in our own close).
  void recordClientClose(bool frameArrived) {
    const auto& reason = ws.reason();
    // Without a frame and without a stored code there is nothing to record. A frame that carries
    // no status still counts as a close and is recorded with the code `none`.
    if (!frameArrived && reason.code == websocket::close_code::none) return;
    std::lock_guard lock(server.mutex);
    // Both the read loop and our own close may report the same frame; the first report stays.
    if (server.closes[number]) return;
    server.closes[number] = WebSocketClose{static_cast<std::uint16_t>(reason.code),
                                           std::string(reason.reason.data(), reason.reason.size())};
    server.changed.notify_all();
  }

  void run(Action action) override {
    queue.push_back(std::make_shared<Action>(std::move(action)));
    pump();
  }

  void done() {
    writing = false;
    pump();
  }

  // Starts at most one action and returns; `done` calls it again when the write completes, so
  // actions go out in queue order. It does nothing before the upgrade is complete.
  void pump() {
    if (writing || stalled || queue.empty() || !accepted) return;
    auto action = queue.front();
    queue.pop_front();
    auto self = this->shared_from_this();
    switch (action->kind) {
      case Action::Kind::text:
      case Action::Kind::binary:
        // Nothing may follow a close frame, so messages queued behind one are skipped and the next
        // action is looked at.
        if (closing) return pump();
        writing = true;
        ws.text(action->kind == Action::Kind::text);
        writeFrames(action, 0);
        return;
      case Action::Kind::close:
        if (closing) return pump();
        closing = true;
        writing = true;
        ws.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(action->closeStatus), action->closeReason),
            [self](const beast::error_code& ec) {
              self->recordClientClose(!ec);
              self->done();
            });
        return;
      case Action::Kind::drop:
        closeSocket();
        return;
      case Action::Kind::partialThenDrop:
        writing = true;
        ws.binary(true);
        // Sends the bytes as a frame not marked final, so the client is left with an unfinished
        // message when the socket closes. `writing` stays true, which keeps later actions from
        // starting.
        ws.async_write_some(false, net::buffer(action->payload.data(), action->partialBytes),
                            [self, action](const beast::error_code&, std::size_t) { self->closeSocket(); });
        return;
      case Action::Kind::stall:
        // Never reset: later actions still enter the queue but are not carried out.
        stalled = true;
        return;
    }
  }

  // Sends one frame and continues from its completion. Ten bytes with a `fragmentSize` of 4 go out
  // from offsets 0, 4 and 8 as frames of 4, 4 and 2, only the last marked final because 8 + 2
  // reaches the size. An empty payload makes one empty final frame.
  void writeFrames(std::shared_ptr<Action> action, std::size_t offset) {
    const std::size_t size = action->payload.size();
    const std::size_t frame = action->fragmentSize == 0 ? size : std::min(action->fragmentSize, size - offset);
    const bool fin = offset + frame >= size;
    ws.async_write_some(
        fin, net::buffer(action->payload.data() + offset, frame),
        [self = this->shared_from_this(), action, offset, frame, fin](const beast::error_code& ec, std::size_t) {
          // A failed write ends this message but still calls `done`, so that `writing` does not
          // stay set and block the queue.
          if (ec || fin) return self->done();
          self->writeFrames(action, offset + frame);
        });
  }

  // Acts on the TCP socket beneath any TLS and WebSocket layers, so the client sees the connection
  // end without a close frame. Errors are ignored, which makes a second call harmless. Closing
  // also cancels pending operations. The caller must not hold `server.mutex`, which is taken here.
  void closeSocket() override {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    std::lock_guard lock(server.mutex);
    if (accepted) server.ended[number] = true;
    server.changed.notify_all();
  }
};

}  // namespace

void LoopbackWebSocketServer::Impl::accept() {
  acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    // Any error ends the chain of accepts, among them the one caused when `stop` closes the
    // acceptor.
    if (ec) return;
    std::shared_ptr<SessionBase> session;
    if (tls) {
      session = std::make_shared<Session<net::ssl::stream<tcp::socket>>>(*this, true, std::move(socket), *tls);
    } else {
      session = std::make_shared<Session<tcp::socket>>(*this, false, std::move(socket));
    }
    {
      // Listed before it starts, so that `stop` can also close a session whose handshake never
      // completes.
      std::lock_guard lock(mutex);
      if (stopped) return;
      everySession.push_back(session);
    }
    session->start();
    accept();
  });
}

LoopbackWebSocketServer::LoopbackWebSocketServer() : LoopbackWebSocketServer(Options{}) {}

LoopbackWebSocketServer::LoopbackWebSocketServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  // Comes before the first accept, which chooses plain or TLS sessions by whether `tls` is set.
  if (impl_->options.authority) {
    IssuedCertificate issued = impl_->options.authority->issue(impl_->options.hostNames);
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                            net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    impl_->tls->use_certificate_chain(net::buffer(issued.certificatePem));
    impl_->tls->use_private_key(net::buffer(issued.privateKeyPem), net::ssl::context::pem);
  }
  beast::error_code ec;
  // Port 0 lets the system pick a free one; the actual number is read back after binding.
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if those before it succeeded, so `ec` still holds the first failure when
  // it is thrown.
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("LoopbackWebSocketServer: cannot listen: " + ec.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started before the thread, because `io.run` returns at once when there is no work. From then
  // on the pending accept keeps it running.
  impl_->accept();
  // A plain pointer is enough: `stop`, which the destructor calls, joins the thread before `impl_`
  // is released.
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] {
    impl->io.run();
    // Frees the state OpenSSL keeps for this thread, which is about to end.
    OPENSSL_thread_stop();
  });
}

LoopbackWebSocketServer::~LoopbackWebSocketServer() { stop(); }

std::uint16_t LoopbackWebSocketServer::port() const noexcept { return impl_->port; }
bool LoopbackWebSocketServer::secure() const noexcept { return impl_->tls.has_value(); }

// The path is appended as given and needs its leading slash.
std::string LoopbackWebSocketServer::url(std::string_view path) const {
  return std::string(secure() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void LoopbackWebSocketServer::setUpgradeHandler(UpgradeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->upgradeHandler = std::move(handler);
}

void LoopbackWebSocketServer::setMessageHandler(MessageHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->messageHandler = std::move(handler);
}

LoopbackWebSocketServer::MessageHandler LoopbackWebSocketServer::echo() {
  return [](const ReceivedWebSocketMessage& message) {
    return std::vector<WebSocketServerAction>{message.text ? WebSocketServerAction::textMessage(message.data)
                                                           : WebSocketServerAction::binaryMessage(message.data)};
  };
}

// Copied by each connection as it opens, so a change affects later connections only.
void LoopbackWebSocketServer::setOpenActions(std::vector<WebSocketServerAction> actions) {
  std::lock_guard lock(impl_->mutex);
  impl_->openActions = std::move(actions);
}

// Returns before the action is carried out. An unknown number, or a call after `stop`, is ignored;
// the captured session stays alive until the posted call has run.
void LoopbackWebSocketServer::act(std::size_t connection, WebSocketServerAction action) {
  std::shared_ptr<SessionBase> session;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped || connection >= impl_->connections.size()) return;
    session = impl_->connections[connection];
  }
  net::post(impl_->io, [session, action = std::move(action)]() mutable { session->run(std::move(action)); });
}

std::optional<WebSocketUpgradeRecord> LoopbackWebSocketServer::upgradeOf(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  if (connection >= impl_->connectionUpgrades.size()) return std::nullopt;
  return impl_->connectionUpgrades[connection];
}

std::vector<WebSocketUpgradeRecord> LoopbackWebSocketServer::upgrades() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgradeRecords;
}

std::vector<ReceivedWebSocketMessage> LoopbackWebSocketServer::messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Counts completed upgrades; refused requests appear only in `upgrades`. It is 0 again after
// `stop`, which empties the list.
std::size_t LoopbackWebSocketServer::acceptedConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

// Empty both for an unknown number and for a connection whose client has sent no close so far.
std::optional<WebSocketClose> LoopbackWebSocketServer::clientClose(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  if (connection >= impl_->closes.size()) return std::nullopt;
  return impl_->closes[connection];
}

// Counts refused requests too, unlike `waitForConnections`.
bool LoopbackWebSocketServer::waitForUpgrades(std::size_t count, std::chrono::milliseconds bound) const {
  return impl_->waitFor(bound, [&] { return impl_->upgradeRecords.size() >= count; });
}

bool LoopbackWebSocketServer::waitForMessages(std::size_t count, std::chrono::milliseconds bound) const {
  return impl_->waitFor(bound, [&] { return impl_->received.size() >= count; });
}

bool LoopbackWebSocketServer::waitForConnections(std::size_t count, std::chrono::milliseconds bound) const {
  return impl_->waitFor(bound, [&] { return impl_->connections.size() >= count; });
}

bool LoopbackWebSocketServer::waitForClientClose(std::size_t connection, std::chrono::milliseconds bound) const {
  // The index is checked on each wake-up, so a caller may wait for a connection that does not
  // exist yet.
  return impl_->waitFor(bound, [&] { return connection < impl_->closes.size() && impl_->closes[connection]; });
}

bool LoopbackWebSocketServer::waitForConnectionEnd(std::size_t connection, std::chrono::milliseconds bound) const {
  return impl_->waitFor(bound, [&] { return connection < impl_->ended.size() && impl_->ended[connection]; });
}

// Must not be called from a handler: those run on the io thread, which would then be joining
// itself. Upgrades, messages and closes recorded so far stay readable afterwards.
void LoopbackWebSocketServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  Impl* impl = impl_.get();
  // Posted because the acceptor and the sockets are in use on the io thread and must not be closed
  // from another.
  net::post(impl_->io, [impl] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    std::vector<std::weak_ptr<SessionBase>> sessions;
    {
      std::lock_guard lock(impl->mutex);
      // Copied so that the lock is free again before `closeSocket`, which takes the same mutex.
      sessions = impl->everySession;
    }
    for (auto& weak : sessions)
      if (auto session = weak.lock()) session->closeSocket();
    // Ends `io.run` without waiting for the cancelled operations; handlers that have not run are
    // destroyed with the context.
    impl->io.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  // Only after the join, when the io thread can no longer be using a session.
  impl_->connections.clear();
}

}  // namespace murmurquill::standins
