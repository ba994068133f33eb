// The clipboard history as the backend client reads it: its local state document as a start finds
// it on disk, and the backend's answers to one refresh (the policy with its list of clips, the
// pinned phrases, the content of a text clip) as the input scripts them; then one action on an
// entry of the refreshed history with the receipt the input scripts, and the upload of a clip
// answered with the status it scripts. The input is up to eight parts separated by lines "@@":
// the state document ("preferences.json"), the policy answer (none at all: the backend fails with
// 503), the pinned-phrase list, the content every text clip gets, the receipt of every
// pinned-phrase write, the action (its first byte picks the action, its second the entry; none at
// all: no action), the upload's answer status ("200", "409", ...; none at all: no upload) and the
// transport (none at all: in-process; anything: the loopback server).
//
// The client reads an exchange only as its status and body (or a network failure), and the HTTP
// layer's own parsing has targets of its own, so by default every exchange is answered in process:
// the exchange override takes the answer the scripted routing gives for the request's method and
// path, after the exchange's own checks of the token and the URL. An input with a transport part
// sends every request instead to a loopback server answering by the same routing, through the real
// HTTP layer. The input picks its transport, so a finding replays the way it was found.
//
// Each input: an empty folder (every input empties it as it checks it) with the document and a
// file of the user's own, a fresh client, one policy refresh, on a clock that stands still at the
// seeds' time unless an answer is late (then it is moved past the client's own time limits). Besides memory and undefined-behaviour faults, a
// finding is, on every input: a refresh, action or upload whose callback is not called once, even
// once those limits have passed; a session the destroyed client left open; a file written or
// removed outside the clipboard folder; a file in it under a name the store does not make (every
// name it makes is fixed or starts with a checked clip id); the user's own file gone. On inputs
// over the loopback server only: a connection kept after the HTTP layer is told to let idle ones go
// (every 64th of those inputs).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/ClipboardStore.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Clipboard/ClipboardTransfer.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "fuzz/FuzzScratch.h"
#include "platform/core/Clock.h"
#include "platform/http/HttpClient.h"
#include "standins/common/LoopbackHttpServer.h"

namespace {

using namespace murmurquill;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using standins::RecordedRequest;
using standins::ScriptedResponse;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "backend_clipboard_replies: %s: %s\n", what, detail.c_str());
  std::abort();
}

class QuietMetrics final : public IMetrics {
 public:
  void track(MetricEvent) override {}
  void identify(std::string, std::map<std::string, std::string>) override {}
  void identify(std::string) override {}
  void reset() override {}
  void flush() override {}
  void flushAndWait(std::int64_t) override {}
};

class FixedTokens final : public IAccessTokenProvider {
 public:
  std::optional<AccessToken> getToken() override { return AccessToken{SensitiveString(std::string("token-1")), 1}; }
  RejectedTokenResult recoverRejectedToken(std::uint64_t) override {
    return {RejectedTokenStatus::sessionActive, std::nullopt};
  }
  RejectedTokenResult confirmRejectedToken(std::uint64_t) override {
    return {RejectedTokenStatus::signedOut, std::nullopt};
  }
};

// Longer than any limit of one exchange of the client (its overall 30 s, its 8 s steps).
constexpr std::chrono::seconds clientLimits{31};

struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  std::optional<ClipboardHistorySnapshot> snapshot;

  // The rig's clock stands still, and with it every time limit of the client's exchanges (their
  // steps and deadlines are on the platform clock): an exchange the server leaves waiting, as after
  // a 101 answer that switches to nothing, waited for ever. A callback that has not come after a
  // while gets the clock moved past the client's limits, as a running clock would pass them; only
  // one that does not come even then is a finding. No input that is answered comes near the while.
  void waitForCall(const char* what, platform::ManualClock& clock) {
    std::unique_lock lock(mutex);
    const auto called = [&] { return calls > 0; };
    for (int moved = 0; moved < 4 && !done.wait_for(lock, 1s, called); ++moved) clock.advance(clientLimits);
    if (!done.wait_for(lock, 8s, called)) finding("no answer to", what);
  }
  // Once the client is gone (it finishes every queued request first), a late second call is in.
  void expectedOnce(const char* what) const {
    if (calls > 1) finding("answered more than once", what);
  }
};

class UploadCallback final : public ClipboardUploadCallback {
 public:
  explicit UploadCallback(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void onResult(ClipboardUploadResult) override {
    std::lock_guard lock(answer_->mutex);
    ++answer_->calls;
    answer_->done.notify_all();
  }

 private:
  std::shared_ptr<Answer> answer_;
};

class SnapshotCallback final : public ClipboardSnapshotCallback {
 public:
  explicit SnapshotCallback(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void onResult(std::optional<ClipboardHistorySnapshot> snapshot) override {
    std::lock_guard lock(answer_->mutex);
    ++answer_->calls;
    answer_->snapshot = std::move(snapshot);
    answer_->done.notify_all();
  }

 private:
  std::shared_ptr<Answer> answer_;
};

// One answer of the scripted backend, as the loopback server sends it and as an in-process
// exchange gives it.
struct Reply {
  unsigned status = 200;
  std::string body;
  bool text = false;  // "text/plain" rather than JSON (the content of a clip)
};

// The path of a request URL as the server reads it off the request line: after the authority, up
// to the query (a fragment never travels).
std::string_view requestPath(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return "/";
  url.remove_prefix(slash);
  return url.substr(0, url.find_first_of("?#"));
}

struct Rig {
  Rig() {
    fuzz::discardDiagnosticLines();
    root = fuzz::makeScratchFolder("clipboard");
    folder = root / "account" / "clipboard";
    fs::create_directories(folder);
    server.setFallback([this](const RecordedRequest& request) {
      Reply reply = route(request.method, request.path);
      return reply.text ? ScriptedResponse::text(reply.status, std::move(reply.body))
                        : ScriptedResponse::json(reply.status, std::move(reply.body));
    });
  }

  // What the input scripts for a request, on either transport.
  Reply route(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex);
    if (method != "GET") {
      if (path.starts_with("/api/pinned-phrases/")) return {200, receipt};
      if (method == "PUT" && path.starts_with("/api/clipboard-sync/clips/")) return {uploadStatus, "{}"};
      return {200, "{}"};
    }
    if (path == "/api/clipboard-sync") return policy;
    if (path == "/api/pinned-phrases") return {200, pins};
    if (path.starts_with("/api/clipboard-sync/clips/")) return {200, content, true};
    return {404, "{}"};
  }

  RequestOutcome answerInProcess(const BackendRequest& request) {
    std::string method;
    for (const char16_t c : request.method) method.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    Reply reply = route(method, requestPath(request.url));
    RequestOutcome outcome;
    outcome.response = HttpResponse{reply.status, std::move(reply.body), std::nullopt};
    return outcome;
  }

  // The backend's own clock in the seeds: 2025-03-01T10:00:00Z.
  static constexpr std::int64_t backendNowMs = 1740823200000;
  platform::ManualClock clock{backendNowMs};
  platform::ScopedClockOverride clockOverride{clock};
  fs::path root;
  fs::path folder;  // the clipboard folder of the account, under root
  standins::LoopbackHttpServer server;
  std::mutex mutex;
  Reply policy;
  std::string pins;
  std::string content;
  std::string receipt;
  unsigned uploadStatus = 200;
  QuietMetrics metrics;
  FixedTokens tokens;
};

std::vector<std::string_view> splitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find("\n@@\n");
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 4);
  }
  parts.push_back(text);
  while (parts.size() < 8) parts.push_back({});
  return parts;
}

bool madeByTheStore(const std::string& name) {
  if (name == "preferences.json" || name == "preferences.tmp" || name == "preferences.unreadable.json" ||
      name == "image.tmp" || name == "user-notes.txt") {
    return true;
  }
  if (name.size() < 36 || !isClipboardId(std::string_view(name).substr(0, 36))) return false;
  return name.size() == 36 || name.substr(36) == ".image";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  // The identifiers the store makes for itself (the device id of a document without one, the id of
  // an entry without one) are the same on every run of an input: random ones take other branches
  // and hit counts in their formatting, so that the same input would show new coverage on some runs.
  ScopedSequentialUuids uuids;
  // Every input starts at the seeds' time, also after one whose stalled exchange moved the clock.
  rig.clock.setSystemTimeMs(Rig::backendNowMs);
  const auto parts = splitParts(std::string_view(reinterpret_cast<const char*>(data), size));

  // The folder is empty: the input before removed everything it listed there.
  const fs::path& folder = rig.folder;
  {
    std::ofstream(folder / "preferences.json", std::ios::binary)
        .write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
    std::ofstream(folder / "user-notes.txt", std::ios::binary) << "kept";
  }
  {
    std::lock_guard lock(rig.mutex);
    rig.policy = parts[1].empty() ? Reply{503, "{}"} : Reply{200, std::string(parts[1])};
    rig.pins = std::string(parts[2]);
    rig.content = std::string(parts[3]);
    rig.receipt = std::string(parts[4]);
    rig.uploadStatus = 200;
    if (!parts[6].empty()) {
      const unsigned status = static_cast<unsigned>(std::strtoul(std::string(parts[6]).c_str(), nullptr, 10));
      rig.uploadStatus = status >= 100 && status <= 599 ? status : 500;
    }
  }

  const bool overLoopback = !parts[7].empty();
  auto answer = std::make_shared<Answer>();
  auto acted = std::make_shared<Answer>();
  auto uploaded = std::make_shared<Answer>();
  {
    // Outlives the client, which finishes every queued request before it is gone.
    std::optional<ScopedBackendExchangeOverride> inProcess;
    if (!overLoopback) inProcess.emplace([](const BackendRequest& request) { return rig.answerInProcess(request); });
    auto policy = std::make_shared<ClipboardRuntimePolicy>();
    policy->enabled = true;
    policy->syncActive = true;
    HistoryServiceOptions options;
    options.clipboardDirectory = folder;
    options.clipboardPolicy = policy;
    options.clipboardRetryPause = [](std::chrono::milliseconds) {};
    std::stop_source stop;
    HistoryService service(rig.tokens, rig.server.origin() + "/api", rig.metrics, stop.get_token(), options);
    service.syncClipboardPolicy(std::make_unique<SnapshotCallback>(answer));
    answer->waitForCall("a refresh", rig.clock);
    if (parts[5].size() >= 2) {
      const auto action = static_cast<ClipboardHistoryAction>(static_cast<unsigned char>(parts[5][0]) % 5);
      ClipboardHistoryEntry entry;
      entry.id = "feed0000-0000-4000-8000-000000000001";
      std::int64_t revision = 1;
      if (answer->snapshot) {
        revision = answer->snapshot->revision;
        const auto& entries = answer->snapshot->entries;
        if (!entries.empty()) entry = entries[static_cast<unsigned char>(parts[5][1]) % entries.size()];
      }
      service.applyClipboardAction(action, entry, revision, std::make_unique<SnapshotCallback>(acted));
      acted->waitForCall("an action", rig.clock);
    }
    if (!parts[6].empty()) {
      ClipboardTransfer clip;
      clip.transferId = "feed0000-0000-4000-8000-0000000000a1";
      clip.kind = "text";
      clip.mimeType = "text/plain";
      clip.content = "uploaded";
      clip.capturedAt = "2025-03-01T09:59:00Z";
      clip.revision = 1;
      service.uploadClipboardClip(
          clip, [] { return true; }, std::make_unique<UploadCallback>(uploaded));
      uploaded->waitForCall("an upload", rig.clock);
    }
  }
  // The client's sessions end on the transfer thread after it is gone (the last handle's close is
  // confirmed there), and the HTTP layer keeps connections open for the next session's requests.
  // Only a thread no session uses lets its kept connections go, so the sessions must have ended
  // before it is asked to: asked while the last one was still closing, it kept the thread and
  // its connection, and the wait below ran out on a client that had left nothing open.
  if (!platform::http::waitForNoActiveSessions(8s)) finding("a session left open by a destroyed client", "");
  if (overLoopback) {
    // Everything an input made is gone before the next: the requests the server recorded, and the
    // connections it releases on its own thread once the client has closed them. Left to pile up,
    // they grew the process with every input and made each one look like a leak for libFuzzer to
    // check again.
    rig.server.forgetRequests();
    (void)rig.server.waitForAnswered(8s);
    // The transfer thread and the connections it keeps stay for the next inputs, as for the
    // application's next requests: ending them after every input cost each a new thread and
    // connections, and left their clean-up to run after the input had returned, so that most
    // inputs looked like a leak to the fuzzer. Every 64th input over the server lets them go and
    // checks that they do.
    static unsigned inputs = 0;
    if (++inputs % 64 == 0) {
      platform::http::closeIdleConnections();
      if (!rig.server.waitForReleasedConnections(8s)) finding("a connection left open by a destroyed client", "");
    }
  }
  answer->expectedOnce("a refresh");
  acted->expectedOnce("an action");
  uploaded->expectedOnce("an upload");

  for (const auto& entry : fs::directory_iterator(rig.root)) {
    const std::string name = entry.path().filename().string();
    if (name != "account") finding("a file written outside the clipboard folder", name);
  }
  for (const auto& entry : fs::directory_iterator(rig.root / "account")) {
    if (entry.path().filename() != "clipboard") finding("a file written outside the clipboard folder", entry.path());
  }
  // The one listing of the folder both checks it and empties it for the next input, which costs
  // less than removing and making the folders again around a listing of their own.
  std::vector<fs::path> listed;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!madeByTheStore(name)) finding("a file under a name the store does not make", name);
    listed.push_back(entry.path());
  }
  if (!fs::exists(folder / "user-notes.txt")) finding("the user's own file removed", "user-notes.txt");
  for (const auto& path : listed) fs::remove_all(path);
  return 0;
}
