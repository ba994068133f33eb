#pragma once
// A loopback stand-in of the distribution network: it serves one file (the full setup) at
// "/windows-installer-prod-x64/MurmurQuill-FullSetup.exe" with a strong entity tag and byte
// ranges, and answers from a script first, so that a download can be tested for retries, resumes
// and refusals.
//
// 1. Without a scripted answer a GET gets the file: 200 with its length and tag, or, for
//    "Range: bytes=N-" with a matching "If-Range", 206 with the rest and its Content-Range; a range
//    past the end gets 416.
// 2. Scripted answers are used one per request, in order: a status with an empty body, a drop of
//    the connection after part of the body, or a body in another encoding.
// 3. All members are thread-safe.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class DistributionStandin {
 public:
  struct Answer {
    // encoded: "Content-Encoding: gzip"; identityNamed: "Content-Encoding: Identity" (the same
    // bytes, the name in another case).
    enum class Kind { status, dropAfter, encoded, identityNamed } kind = Kind::status;
    unsigned status = 200;
    std::size_t bytes = 0;
  };
  static constexpr const char* kSetupPath = "/windows-installer-prod-x64/MurmurQuill-FullSetup.exe";

  explicit DistributionStandin(std::string fileBytes, LoopbackHttpServer::Options options = {});
  void script(std::vector<Answer> answers);
  std::string url() const;
  LoopbackHttpServer& server() { return server_; }
  std::string entityTag() const { return "\"mq-setup-1\""; }

 private:
  ScriptedResponse answer(const RecordedRequest& request);

  std::string file_;
  std::mutex mutex_;
  std::deque<Answer> script_;
  LoopbackHttpServer server_;
};

}  // namespace murmurquill::standins
