#pragma once
// A loopback stand-in of the analytics service's flag evaluation endpoint, "POST /flags", for
// tests and local runs.
//
// 1. A request must carry a JSON body with the configured "api_key" (any non-empty key when
//    none is configured) and a non-empty "distinct_id"; otherwise 401 (wrong key) or 400.
// 2. It answers {"flags":{<key>:{"key","enabled","variant":null,"reason":{"code":…}}},
//    "errorsWhileComputingFlags":false} with every flag set through `setFlag`, whatever the
//    request asked for (the client picks the keys it requested).
// 3. Answers queued with `answerNextWith` are used, first in first out, before the checks, so
//    tests can script 4xx/5xx, malformed bodies, stalls and dropped connections.
// 4. Thread-safe: every method may be called from any thread while requests are served.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class FlagServiceStandin {
 public:
  FlagServiceStandin();
  ~FlagServiceStandin();
  FlagServiceStandin(const FlagServiceStandin&) = delete;
  FlagServiceStandin& operator=(const FlagServiceStandin&) = delete;

  std::uint16_t port() const noexcept;
  LoopbackHttpServer& server() noexcept;

  void acceptApiKey(std::string apiKey);
  void setFlag(std::string key, bool enabled);
  void removeFlag(const std::string& key);
  void setErrorsWhileComputingFlags(bool errors);
  void answerNextWith(ScriptedResponse response);

  std::vector<RecordedRequest> requests() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds bound) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
