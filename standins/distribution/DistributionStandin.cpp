/*
 * Serves one in-memory file over a GET route, whole or from a requested offset, and lets a script
 * bend single answers. Each request takes at most one script entry, under the mutex, and then
 * builds its response outside the lock, since the file stays unchanged after construction. The
 * server is the last member, so it is destroyed before the file, mutex and script that its handler
 * reaches through this.
 */
#include "standins/distribution/DistributionStandin.h"

namespace murmurquill::standins {

DistributionStandin::DistributionStandin(std::string fileBytes, LoopbackHttpServer::Options options)
    : file_(std::move(fileBytes)), server_(std::move(options)) {
  server_.handle("GET", kSetupPath, [this](const RecordedRequest& request) { return answer(request); });
}

// Drops any entries still left from an earlier script.
void DistributionStandin::script(std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  script_.assign(answers.begin(), answers.end());
}

std::string DistributionStandin::url() const { return server_.origin() + kSetupPath; }

ScriptedResponse DistributionStandin::answer(const RecordedRequest& request) {
  std::optional<Answer> scripted;
  {
    std::lock_guard lock(mutex_);
    if (!script_.empty()) {
      scripted = script_.front();
      script_.pop_front();
    }
  }
  ScriptedResponse response;
  response.headers = {{"ETag", entityTag()}, {"Content-Type", "application/octet-stream"}};
  if (scripted && scripted->kind == Answer::Kind::status) {
    response.status = scripted->status;
    response.headers.clear();
    return response;
  }
  std::size_t from = 0;
  const auto range = request.header("Range");
  // Anything else, such as "bytes=5-9" or a missing or different If-Range, falls through to the
  // whole file with from at 0.
  if (range && range->starts_with("bytes=") && range->ends_with("-") && request.header("If-Range") == entityTag()) {
    // Cuts off "bytes=" and the final dash: "bytes=100-" has 10 characters, so substr(6, 3) gives
    // "100".
    from = std::stoull(range->substr(6, range->size() - 7));
    // Also catches an empty file, for which size() - 1 below would wrap. With 10 bytes, offset 4
    // gives "bytes 4-9/10" and offset 10 gives 416.
    if (from >= file_.size()) {
      response.status = 416;
      response.headers = {{"Content-Range", "bytes */" + std::to_string(file_.size())}};
      return response;
    }
    response.status = 206;
    response.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(file_.size() - 1) + "/" +
                                                     std::to_string(file_.size())});
  }
  response.body = file_.substr(from);
  if (scripted && scripted->kind == Answer::Kind::dropAfter) {
    response.behaviour = ScriptedResponse::Behaviour::dropMidBody;
    // Applies to the body as cut above, so on a resumed download the count starts at from, not at
    // the file's start.
    response.bodyBytesBeforeDrop = scripted->bytes;
  }
  if (scripted && scripted->kind == Answer::Kind::encoded) response.headers.push_back({"Content-Encoding", "gzip"});
  if (scripted && scripted->kind == Answer::Kind::identityNamed) {
    response.headers.push_back({"Content-Encoding", "Identity"});
  }
  return response;
}

}  // namespace murmurquill::standins
