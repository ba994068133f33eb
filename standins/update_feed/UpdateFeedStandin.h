#pragma once
// The release feed and payload host on loopback, for tests and the run command.
//
// 1. "GET /api/releases/windows/x64/latest.json" answers the feed built from the published
//    releases with a strong ETag that changes with every change of the feed; a request whose
//    If-None-Match is that tag gets 304. `scriptFeed` replaces the answer (status, type, body).
// 2. Each published payload is served at its release path with a strong ETag (or a weak one),
//    and honours "Range: bytes=<n>-" with 206 when If-Range names its tag (200 otherwise, 416
//    past the end). A payload's fault makes it answer short, long, redirected, dropped mid-body
//    or stalled until released.
// 3. `beforePayload` runs on the server thread before each payload answer (a test may change
//    its own state there, as a user would mid-download).
// Thread-safe: every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class UpdateFeedStandin {
 public:
  struct Options {
    const TestCertificateAuthority* authority = nullptr;  // TLS when set
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
    // The host the payload URLs name (remapped to this server in tests and runs).
    std::string payloadHost = "downloads.murmurquill.com";
    std::string environment = "prod";
  };
  enum class PayloadFault { none, truncated, oversize, redirect, dropMidBody, stall, weakETag, notFound };
  struct Release {
    std::string version;
    std::string releaseChannel = "stable";
    std::string minimumLauncherVersion = "1.0.0";
    std::string archive;                // the payload's bytes
    std::optional<std::string> sha256;  // default: the archive's
    PayloadFault fault = PayloadFault::none;
  };

  explicit UpdateFeedStandin(Options options);
  ~UpdateFeedStandin();
  UpdateFeedStandin(const UpdateFeedStandin&) = delete;
  UpdateFeedStandin& operator=(const UpdateFeedStandin&) = delete;

  std::uint16_t port() const;
  std::string origin() const;
  LoopbackHttpServer& server();

  void publish(Release release);
  void withdraw(const std::string& version);
  void setFault(const std::string& version, PayloadFault fault);
  // Replaces the feed's answer; nullopt goes back to the built feed.
  void scriptFeed(std::optional<ScriptedResponse> response);
  void beforePayload(std::function<void(const RecordedRequest&)> hook);
  std::string feedBody() const;
  std::string payloadPath(const std::string& version) const;
  std::size_t feedRequests() const;
  std::size_t payloadRequests() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
