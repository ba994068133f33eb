/*
 * Keeps a list of releases in memory and answers HTTP requests from it, rebuilding the feed JSON
 * whenever a full answer is needed. The feed path has its own handler, while other GET requests
 * fall through to the payload lookup, so a release can be fetched as soon as it is published. The
 * public methods only change or read the shared state under one mutex, and the server's handlers
 * take that same mutex to answer. Publishing and withdrawing also advance a revision number, from
 * which the feed's ETag is made.
 */
#include "standins/update_feed/UpdateFeedStandin.h"

#include <charconv>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"

namespace murmurquill::standins {

using json = nlohmann::json;

namespace {

constexpr const char* feedPath = "/api/releases/windows/x64/latest.json";

// Writes two lowercase digits per byte, high half first: 0xAF becomes "af". A digest that fails
// gives an empty string.
std::string hexDigest(const std::string& bytes) {
  const auto digest = platform::crypto::sha256(bytes);
  static constexpr char alphabet[] = "0123456789abcdef";
  std::string text;
  if (!digest) return text;
  for (const auto byte : digest.value()) {
    text.push_back(alphabet[byte >> 4]);
    text.push_back(alphabet[byte & 0xF]);
  }
  return text;
}

// Accepts only an open-ended range: "bytes=500-" gives 500, while "bytes=0-99", "bytes=-500" and a
// number too large for 64 bits give nullopt, which the caller answers as if no range was asked
// for.
std::optional<std::uint64_t> rangeStart(const std::string& header) {
  constexpr std::string_view prefix = "bytes=";
  if (header.size() < prefix.size() + 2 || header.compare(0, prefix.size(), prefix) != 0 || header.back() != '-') {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* begin = header.data() + prefix.size();
  const char* end = header.data() + header.size() - 1;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

struct UpdateFeedStandin::Impl {
  Options options;
  std::unique_ptr<LoopbackHttpServer> server;
  // Guards the releases, script, hook, revision and counters; options and server are set in the
  // constructor and not replaced afterwards.
  mutable std::mutex mutex;
  std::vector<Release> releases;
  std::optional<ScriptedResponse> scriptedFeed;
  std::function<void(const RecordedRequest&)> hook;
  std::uint64_t revision = 1;
  std::size_t feedCount = 0, payloadCount = 0;

  std::string path(const std::string& version) const {
    return "/windows/x64/" + version + "/MurmurQuill-" + version + "-windows-x64.zip";
  }

  // Takes no lock itself: callers already hold the mutex, which is not recursive.
  std::string buildFeed() const {
    json list = json::array();
    // The size is the stored archive's even when a fault will shorten or lengthen the download, so
    // a client can notice the mismatch. A release's own sha256, when set, is announced instead of
    // the computed one.
    for (const auto& r : releases) {
      list.push_back({{"releaseChannel", r.releaseChannel},
                      {"version", r.version},
                      {"minimumLauncherVersion", r.minimumLauncherVersion},
                      {"publishedAtUtc", "2026-12-01T00:00:00Z"},
                      {"payload",
                       {{"url", "https://" + options.payloadHost + path(r.version)},
                        {"size", r.archive.size()},
                        {"sha256", r.sha256.value_or(hexDigest(r.archive))}}}});
    }
    return json{{"schemaVersion", 2},
                {"environment", options.environment},
                {"architecture", "x64"},
                {"releases", std::move(list)}}
        .dump();
  }

  ScriptedResponse answerFeed(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    ++feedCount;
    // Comes before the tag check, so a scripted answer goes out even to a client holding the
    // current tag; the request is counted either way.
    if (scriptedFeed) return *scriptedFeed;
    const std::string tag = "\"feed-" + std::to_string(revision) + "\"";
    if (request.header("If-None-Match") == tag) {
      ScriptedResponse reply = ScriptedResponse::text(304, "", "application/json");
      reply.headers.emplace_back("ETag", tag);
      return reply;
    }
    ScriptedResponse reply = ScriptedResponse::json(200, buildFeed());
    reply.headers.emplace_back("ETag", tag);
    return reply;
  }

  ScriptedResponse answerPayload(const RecordedRequest& request) {
    std::function<void(const RecordedRequest&)> before;
    {
      std::lock_guard lock(mutex);
      // The hook is copied and then run without the lock, because it may call publish, withdraw or
      // setFault, which lock the same mutex and would otherwise deadlock. The release is looked up
      // afterwards, so this very answer shows what the hook changed.
      before = hook;
    }
    if (before) before(request);
    std::lock_guard lock(mutex);
    ++payloadCount;
    // Points into the vector, so it is valid only while the lock is held.
    const Release* release = nullptr;
    for (const auto& r : releases) {
      if (path(r.version) == request.path) release = &r;
    }
    if (!release || release->fault == PayloadFault::notFound) return ScriptedResponse::text(404, "");
    const std::string& bytes = release->archive;
    const std::string tag = release->fault == PayloadFault::weakETag ? "W/\"" + release->version + "\""
                                                                     : "\"payload-" + release->version + "\"";
    auto base = [&](unsigned status, std::string body) {
      ScriptedResponse reply = ScriptedResponse::text(status, std::move(body), "application/zip");
      reply.headers.emplace_back("ETag", tag);
      return reply;
    };
    // These faults answer before the Range header is read, so a resuming client gets them too. The
    // faults none and weakETag go on to the normal answer below.
    switch (release->fault) {
      case PayloadFault::redirect: {
        ScriptedResponse reply = ScriptedResponse::text(302, "");
        reply.headers.emplace_back("Location", "https://elsewhere.example.com" + request.path);
        return reply;
      }
      case PayloadFault::truncated:
        return base(200, bytes.substr(0, bytes.size() / 2));
      case PayloadFault::oversize:
        return base(200, bytes + "extra");
      case PayloadFault::dropMidBody: {
        ScriptedResponse reply = base(200, bytes);
        reply.behaviour = ScriptedResponse::Behaviour::dropMidBody;
        // The reply carries the whole body but breaks off halfway, after 500 of 1001 bytes, unlike
        // truncated, whose body is itself the shorter one.
        reply.bodyBytesBeforeDrop = bytes.size() / 2;
        return reply;
      }
      case PayloadFault::stall: {
        ScriptedResponse reply = base(200, bytes);
        reply.behaviour = ScriptedResponse::Behaviour::stallMidBody;
        reply.bodyBytesBeforeDrop = bytes.size() / 2;
        return reply;
      }
      default:
        break;
    }
    const auto range = request.header("Range");
    const auto start = range ? rangeStart(*range) : std::nullopt;
    // A weak tag cannot validate a range, so that fault gets the full 200 even when If-Range
    // repeats the tag exactly.
    if (start && request.header("If-Range") == tag && release->fault != PayloadFault::weakETag) {
      // With 1000 bytes, start 999 gives "bytes 999-999/1000" and start 1000 gives 416. An empty
      // archive always ends here, which keeps the size minus one below from wrapping round.
      if (*start >= bytes.size()) {
        ScriptedResponse reply = ScriptedResponse::text(416, "");
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return reply;
      }
      ScriptedResponse reply = base(206, bytes.substr(*start));
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                      std::to_string(bytes.size() - 1) + "/" +
                                                      std::to_string(bytes.size()));
      return reply;
    }
    return base(200, bytes);
  }
};

UpdateFeedStandin::UpdateFeedStandin(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  LoopbackHttpServer::Options serverOptions;
  serverOptions.authority = impl_->options.authority;
  serverOptions.hostNames = impl_->options.hostNames;
  impl_->server = std::make_unique<LoopbackHttpServer>(serverOptions);
  // Impl owns the server, which holds the handlers; a shared pointer in them would form a cycle
  // and keep Impl from ever being freed.
  std::weak_ptr<Impl> weak = impl_;
  impl_->server->handle("GET", feedPath, [weak](const RecordedRequest& r) {
    auto impl = weak.lock();
    return impl ? impl->answerFeed(r) : ScriptedResponse::text(503, "");
  });
  impl_->server->setFallback([weak](const RecordedRequest& r) {
    auto impl = weak.lock();
    if (!impl || r.method != "GET") return ScriptedResponse::text(404, "");
    return impl->answerPayload(r);
  });
}

UpdateFeedStandin::~UpdateFeedStandin() { impl_->server->stop(); }

std::uint16_t UpdateFeedStandin::port() const { return impl_->server->port(); }
std::string UpdateFeedStandin::origin() const { return impl_->server->origin(); }
LoopbackHttpServer& UpdateFeedStandin::server() { return *impl_->server; }

// A version is held once: publishing it again replaces the earlier release along with its fault,
// and moves it to the end of the feed.
void UpdateFeedStandin::publish(Release release) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->releases, [&](const Release& r) { return r.version == release.version; });
  impl_->releases.push_back(std::move(release));
  ++impl_->revision;
}

void UpdateFeedStandin::withdraw(const std::string& version) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->releases, [&](const Release& r) { return r.version == version; });
  ++impl_->revision;
}

// Leaves the revision alone, since the feed does not mention faults and its tag stays true.
void UpdateFeedStandin::setFault(const std::string& version, PayloadFault fault) {
  std::lock_guard lock(impl_->mutex);
  for (auto& r : impl_->releases) {
    if (r.version == version) r.fault = fault;
  }
}

void UpdateFeedStandin::scriptFeed(std::optional<ScriptedResponse> response) {
  std::lock_guard lock(impl_->mutex);
  impl_->scriptedFeed = std::move(response);
}

void UpdateFeedStandin::beforePayload(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

// Gives the built feed even while a scripted answer is in force.
std::string UpdateFeedStandin::feedBody() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->buildFeed();
}

// Needs no lock, as the path depends on the version alone, published or not.
std::string UpdateFeedStandin::payloadPath(const std::string& version) const { return impl_->path(version); }

std::size_t UpdateFeedStandin::feedRequests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->feedCount;
}

std::size_t UpdateFeedStandin::payloadRequests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->payloadCount;
}

}  // namespace murmurquill::standins
