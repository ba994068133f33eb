#pragma once
// A loopback stand-in of the crash-report service's envelope intake.
//
// 1. Accepts POST "/api/<project id>/envelope/" with an "X-Sentry-Auth" header (or a
//    "sentry_key" query parameter) naming the project's public key, or without either when the
//    envelope's header carries a "dsn" whose public key and project are this intake's (the
//    start-up evidence sends no other credential); a missing or wrong key gets 401 and is not
//    recorded, another path 404, a body that is not one envelope (framing and item length
//    checked) 400.
// 2. Answers accepted envelopes with the scripted status: 200 (recorded, body {"id":…}), or any
//    other (not recorded), with "Retry-After" when one is scripted (429 by default says 60).
// 3. Runs on the loopback server's thread from construction to destruction; every method may be
//    called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace murmurquill::standins {

class TestCertificateAuthority;

struct ReceivedEnvelope {
  std::string eventId;
  std::string itemType;
  std::string payload;     // the event JSON as sent
  std::string authHeader;  // as sent
  std::string dsn;         // the envelope header's, when it named one
  std::string contentType;
  std::string userAgent;
};

class CrashIntake {
 public:
  struct Options {
    std::string publicKey = "0123456789abcdef0123456789abcdef";
    std::string projectId = "4242";
    // https when set (with a certificate for `hostNames`); plain http otherwise.
    const TestCertificateAuthority* authority = nullptr;
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
  };

  CrashIntake();
  explicit CrashIntake(Options options);
  ~CrashIntake();
  CrashIntake(const CrashIntake&) = delete;
  CrashIntake& operator=(const CrashIntake&) = delete;

  std::uint16_t port() const noexcept;
  // "<scheme>://<key>@<host>:<port>/<project id>"; `host` defaults to 127.0.0.1.
  std::string dsn(const std::string& host = "127.0.0.1") const;

  // The status for the envelopes that arrive from now on; 429 says "Retry-After: 60" unless
  // `retryAfter` names another value (empty text: none).
  void answerWith(unsigned status, std::optional<std::string> retryAfter = std::nullopt);
  // The statuses of the next envelopes, one each, before the standing answer applies again.
  void answerNextWith(std::vector<std::pair<unsigned, std::string>> statusesAndRetryAfter);

  std::vector<ReceivedEnvelope> envelopes() const;
  bool waitForEnvelopes(std::size_t count, std::chrono::milliseconds bound) const;
  // Every request that reached the server, accepted or not.
  std::size_t requestCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
