#pragma once
// An HTTP/1.1 server on 127.0.0.1 (ephemeral port), plain or TLS, for tests and stand-in
// programs. It records every request it parses and answers each from a handler registered by
// method and path, with scripted behaviour: status, headers and body, a delay, a dropped
// connection, a stalled connection, a cut-off body.
//
// 1. The server runs on its own thread from construction until `stop` or destruction (which
//    blocks until that thread has ended). Handlers run on that thread, one at a time.
// 2. Registration, `requests`, `waitForRequests` and `releaseStalled` may be called from any
//    thread, also while requests are in flight.
// 3. A request with no matching handler gets 404 with an empty body.
// 4. Stalled connections stay open, unanswered, until `releaseStalled`, `stop` or destruction.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::standins {

class TestCertificateAuthority;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path with query, or the authority of a CONNECT
  std::string path;    // target up to '?'
  std::string query;   // after '?', without it
  HeaderList headers;  // in arrival order, names as sent
  std::string body;
  bool secure = false;
  bool tlsResumed = false;  // the connection's handshake resumed an earlier TLS session

  // First value of the header (case-insensitive name).
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  enum class Behaviour {
    respond,       // send the response
    drop,          // close the connection without answering; on a kept connection (one that
                   // served a request before) the client's retry of the same request on a new
                   // connection is dropped too, unrecorded, so that the request fails
    dropOnce,      // close the connection without answering, as a server that closed a kept
                   // connection just as the request came: a retry is served like any request
    stall,         // keep the connection open without answering
    dropMidBody,   // send the headers (with the full Content-Length) and `bodyBytesBeforeDrop`
                   // bytes of the body, then close
    stallMidBody,  // as dropMidBody, but keep the connection open without sending more
  };

  unsigned status = 200;
  HeaderList headers;
  std::string body;
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
  std::chrono::milliseconds delay{0};
  Behaviour behaviour = Behaviour::respond;
  std::size_t bodyBytesBeforeDrop = 0;
  bool closeAfter = false;

  static ScriptedResponse text(unsigned status, std::string body, std::string contentType = "text/plain");
  static ScriptedResponse json(unsigned status, std::string body);
  static ScriptedResponse dropConnection();
  static ScriptedResponse stallConnection();
};

// A loopback port whose connections complete but are never read: a client's send stalls once
// the socket buffers are full. Thread-safe; closes everything on destruction.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const noexcept;
  // True once a connection arrived; false when `bound` passes first.
  bool waitForConnection(std::chrono::milliseconds bound) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

class LoopbackHttpServer {
 public:
  struct Options {
    // TLS when set: the server presents a certificate the authority issues for `hostNames`.
    const TestCertificateAuthority* authority = nullptr;
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
    std::size_t bodyLimit = 64 * 1024 * 1024;
  };

  // Plain HTTP. Throws std::runtime_error when it cannot listen.
  LoopbackHttpServer();
  explicit LoopbackHttpServer(Options options);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const noexcept;
  bool secure() const noexcept;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string origin() const;

  // Exact method (or "*" for any) and path (without query). A later registration of the same
  // pair replaces the earlier one.
  void handle(std::string method, std::string path, RequestHandler handler);
  // Answers requests that no registration matches.
  void setFallback(RequestHandler handler);

  std::vector<RecordedRequest> requests() const;
  // Forgets the requests recorded so far (a long run that looks at each request as it comes keeps
  // its memory from growing with every request).
  void forgetRequests();
  // True once at least `count` requests were recorded; false when `bound` passes first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds bound) const;
  // True once every connection accepted so far is closed and its state released; false when
  // `bound` passes first.
  bool waitForReleasedConnections(std::chrono::milliseconds bound) const;
  // True once every request read so far is done with: its answer written and the connection
  // waiting for the next request, or the connection released (a stalled one counts until it is
  // released); false when `bound` passes first. A client has the whole answer a little before the
  // server is done with it.
  bool waitForAnswered(std::chrono::milliseconds bound) const;
  // Releases the connections whose client has closed its end (the server thread would notice
  // that only on its next turn, which may come after the caller has moved on) and waits until their
  // state is freed: a caller that measures what one exchange leaves behind sees the connection a
  // client let go as gone. Connections the client keeps stay open, and so do stalled ones until
  // `releaseStalled`. True once done; false when `bound` passes first.
  bool releaseConnectionsClosedByPeer(std::chrono::milliseconds bound);
  // Connections accepted so far (a dropped or refused TLS handshake counts too).
  std::size_t acceptedConnections() const;

  // Closes every stalled connection.
  void releaseStalled();
  // Closes every open connection without a word, as a server does with kept connections it no
  // longer wants, and goes on accepting. Blocks until they are closed.
  void closeConnections();
  // Stops accepting, closes every connection and ends the server thread. Idempotent; blocks.
  void stop();

  struct Impl;  // shared with the connections of the server; defined in the .cpp

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
