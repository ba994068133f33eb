#pragma once
// A loopback stand-in of the install attribution service's server-to-server API: the first-open,
// session and in-app paths of one app id, each request checked for its HMAC-SHA256 "Authorization"
// (keyed with the test key) and for a compact body whose object members are in ascending order at
// every level; answers scripted per path kind; every request recorded.
//
// Contract
// 1. A request with a wrong or missing signature gets 401; a body that is not such JSON gets 400.
//    Both are recorded with their verdicts.
// 2. Each kind takes its next scripted answer, else 202. An answer is a status, or `reset`: the
//    request is read whole and the connection closed without an answer (an unknown outcome).
// 3. All members are thread-safe.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

enum class AttributionPathKind { firstOpen, session, inApp, other };

struct ReceivedAttributionRequest {
  AttributionPathKind kind = AttributionPathKind::other;
  std::string path;
  std::string body;
  bool signatureValid = false;
  bool bodyCanonical = false;
  unsigned status = 0;  // 0 for a reset
};

class AttributionServiceStandin {
 public:
  static constexpr unsigned reset = 0;

  AttributionServiceStandin(std::string appId, std::string developerKey, LoopbackHttpServer::Options options);
  ~AttributionServiceStandin();
  AttributionServiceStandin(const AttributionServiceStandin&) = delete;
  AttributionServiceStandin& operator=(const AttributionServiceStandin&) = delete;

  // Answers for the next requests of one kind, in order (`reset` for a reset after reading).
  void script(AttributionPathKind kind, std::vector<unsigned> answers);
  std::vector<ReceivedAttributionRequest> requests() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds bound) const;
  // "host:port" for the client's event host setting.
  std::string hostAndPort();
  LoopbackHttpServer& server();

  // True when every object of the JSON text has its members in ascending byte order and the text
  // is compact (what a signature over these bytes relies on).
  static bool isCanonicalBody(const std::string& body);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace murmurquill::standins
