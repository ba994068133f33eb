#include "Services/Pairs/Upload/DictationPairUploader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/ClientQueryParameters.h"
#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"

namespace murmurquill::pairs {
namespace {

using Json = nlohmann::json;

constexpr std::size_t maxAudioIdBytes = 128;
constexpr std::int64_t maxWordCount = 1000000;
constexpr std::uint32_t insufficientBuffer = 122;  // the exchange's error for an oversized reply

std::int64_t clampCount(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(maxWordCount)));
}

// A text that may hold a secret or a user's words: zeroed before its memory goes.
struct WipedString {
  std::string text;
  ~WipedString() { platform::crypto::secureZero(text.data(), text.size()); }
};

class UploadStoreCallback final : public IPairStoreCallback {
 public:
  explicit UploadStoreCallback(std::promise<PairStoreResult> promise) : promise_(std::move(promise)) {}
  void complete(PairStoreResult result) override { promise_.set_value(std::move(result)); }

 private:
  std::promise<PairStoreResult> promise_;
};

struct PairHttpResponse {
  std::uint32_t status = 0;
  std::string body;
};

}  // namespace

std::string truncateToCodePoints(std::u16string_view text, std::size_t limit) {
  std::u16string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < limit; ++i) {
    const char16_t unit = text[i];
    if (unit == 0) continue;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        kept.push_back(unit);
        kept.push_back(text[++i]);
        ++count;
      }
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
    kept.push_back(unit);
    ++count;
  }
  return platform::utf16ToUtf8(kept).value_or(std::string());
}

bool isUsablePairAudioId(std::string_view audioId) {
  if (audioId.empty() || audioId.size() > maxAudioIdBytes) return false;
  return std::all_of(audioId.begin(), audioId.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
  });
}

std::optional<std::string> buildPairUploadBody(const PairRecord& pair) {
  if (pair.text_purged_at_ms || !pair.closed_at_ms || !pair.audio_id || pair.audio_id->empty() || !pair.t0 ||
      !pair.t1) {
    return std::nullopt;
  }
  if (pair.outcome != "accepted" && pair.outcome != "edited" && pair.outcome != "discarded") return std::nullopt;
  const bool discarded = pair.outcome == "discarded";
  WipedString t0{truncateToCodePoints(*pair.t0, maxUploadTextCodePoints)};
  WipedString t1{discarded ? std::string() : truncateToCodePoints(*pair.t1, maxUploadTextCodePoints)};
  if (!discarded && (t0.text.empty() || t1.text.empty())) return std::nullopt;
  Json body = Json::object();
  body["pair_id"] = pair.pair_id;
  body["source"] = "windows";
  body["outcome"] = pair.outcome;
  body["t0"] = t0.text;
  body["t1"] = t1.text;
  body["final_source"] = pair.final_source;
  body["capture_version"] = pair.capture_version;
  body["closed_at"] = formatIsoTimestamp(*pair.closed_at_ms);
  if (!pair.app_bundle.empty() && pair.app_bundle != "unknown") {
    const std::string bundle = pair.tone_enabled ? canonicalApplicationName(pair.app_bundle) : pair.app_bundle;
    body["app_bundle"] = truncateToCodePoints(platform::utf8ToUtf16(bundle).value_or(u""), 255);
  }
  if (!pair.language.empty()) {
    body["language"] = truncateToCodePoints(platform::utf8ToUtf16(pair.language).value_or(u""), 32);
  }
  if (pair.char_distance) body["char_distance"] = clampCount(*pair.char_distance);
  body["word_count_t0"] = clampCount(pair.word_count_t0);
  if (pair.word_count_t1) body["word_count_t1"] = clampCount(*pair.word_count_t1);
  std::string text = body.dump();
  // The JSON value's own copies of the texts go with it; overwrite them first.
  for (const char* key : {"t0", "t1"}) {
    auto& value = body[key].get_ref<std::string&>();
    platform::crypto::secureZero(value.data(), value.size());
  }
  return text;
}

struct DictationPairUploader::Impl {
  IPairCaptureStore& store;
  IAccessTokenProvider& tokens;
  std::string apiBase;
  std::weak_ptr<IPairDictionaryFeed> dictionary;
  std::stop_source stopSource;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<PairRecord> queue;
  std::set<std::string> uploadedPairIds;
  // Uploads come a few a day and each blocks on the network for up to its limits: on the pool,
  // which starts a thread for them when its threads are busy, not a thread that waits all day.
  // Let go by `stop`, which drains it; items posted before find the stop and end.
  std::unique_ptr<PooledSerialExecutor> executor = std::make_unique<PooledSerialExecutor>();
  std::optional<std::chrono::steady_clock::time_point> lastPutTime;  // none before the first PUT

  Impl(IPairCaptureStore& s, IAccessTokenProvider& t, std::string base, std::weak_ptr<IPairDictionaryFeed> d)
      : store(s), tokens(t), apiBase(std::move(base)), dictionary(std::move(d)) {
    while (!apiBase.empty() && apiBase.back() == '/') apiBase.pop_back();
    if (!apiBase.ends_with("/api")) apiBase += "/api";
  }

  bool stopping() const { return stopSource.stop_requested(); }

  PairStoreResult requestFromStore(PairStoreOperation operation, const PairRecord& record) {
    std::promise<PairStoreResult> promise;
    auto future = promise.get_future();
    store.submit(PairStoreRequest{0, operation, record, platform::systemTimeMs(), pairStoreListLimit},
                 std::make_unique<UploadStoreCallback>(std::move(promise)));
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (stopping()) throw std::runtime_error("Pair upload cancelled");
    }
    return future.get();
  }

  PairHttpResponse exchange(const char16_t* method, const std::string& path, const std::optional<std::string>& body,
                            const AccessToken& token) {
    BackendRequest request;
    request.url = addClientQueryParameters(apiBase + path);
    request.method = method;
    request.body = body;
    request.responseLimit = maxPairReplyBytes;
    BackendExchangeSettings settings;
    settings.userAgent = u"MurmurQuill Pair";
    settings.overallLimitMs = 30000;
    settings.asynchronousStepLimitMs = 8000;
    RequestOutcome outcome;
    try {
      outcome = execute(request, SensitiveString(token.token.view()), stopSource.get_token(), settings);
    } catch (const std::runtime_error&) {
      if (request.body) platform::crypto::secureZero(request.body->data(), request.body->size());
      throw std::runtime_error("Invalid pair URL");
    }
    if (request.body) platform::crypto::secureZero(request.body->data(), request.body->size());
    if (outcome.missingToken) throw std::runtime_error("Pair upload authentication unavailable");
    if (outcome.networkFailure) {
      throw std::runtime_error(outcome.systemError == insufficientBuffer ? "Pair response too large"
                                                                         : "Windows HTTP request failed");
    }
    return PairHttpResponse{outcome.response->status, std::move(outcome.response->body)};
  }

  PairHttpResponse sendRequest(const char16_t* method, const std::string& path,
                               const std::optional<std::string>& body) {
    std::optional<AccessToken> token = tokens.getToken();
    if (!token || token->token.empty() || stopping())
      throw std::runtime_error("Pair upload authentication unavailable");
    auto response = exchange(method, path, body, *token);
    if (response.status == 401 && !stopping()) {
      auto recovered = tokens.recoverRejectedToken(token->generation);
      if (recovered.token && !recovered.token->token.empty()) {
        response = exchange(method, path, body, *recovered.token);
        if (response.status == 401 && !stopping()) tokens.confirmRejectedToken(recovered.token->generation);
      }
    }
    return response;
  }

  // False ends the current sweep.
  bool uploadPair(const PairRecord& pair) {
    std::optional<std::string> body = buildPairUploadBody(pair);
    if (!body) return true;
    struct Wipe {
      std::optional<std::string>& body;
      ~Wipe() {
        if (body) platform::crypto::secureZero(body->data(), body->size());
      }
    } wipe{body};
    if (uploadedPairIds.contains(pair.pair_id)) return true;
    const auto settings = sendRequest(u"GET", "/privacy-data-settings", std::nullopt);
    if (!readDataSyncEnabled(settings.status, settings.body)) return false;
    {
      std::unique_lock lock(mutex);
      if (lastPutTime) {
        const auto due = *lastPutTime + std::chrono::milliseconds(uploadSpacingMs);
        while (!stopping() && platform::steadyNow() < due) wake.wait_for(lock, platform::waitSliceUntil(due));
      }
    }
    if (stopping()) return false;
    if (!isUsablePairAudioId(*pair.audio_id)) return true;
    {
      std::lock_guard lock(mutex);
      lastPutTime = platform::steadyNow();
    }
    const auto reply = sendRequest(u"PUT", "/dictation-pairs/" + *pair.audio_id, body);
    writeRecordingDiagnostic("stage=pair_business_upload http_status=", reply.status);
    const auto verdict = readPairUploadReply(reply.status, reply.body, *pair.audio_id, pair.pair_id);
    if (verdict == PairUploadReply::rejected) return true;
    if (verdict == PairUploadReply::failed) return false;
    if (requestFromStore(PairStoreOperation::recordUploadReceipt, pair).status == PairStoreStatus::ok) {
      uploadedPairIds.insert(pair.pair_id);
    }
    if (verdict == PairUploadReply::confirmed && pair.outcome == "edited" && !stopping()) {
      if (auto feed = dictionary.lock()) feed->restartBackoff();
    }
    return true;
  }

  // The start's sweep of what an earlier run left unsent; the first item on the executor.
  void sweep() {
    try {
      const auto listed = requestFromStore(PairStoreOperation::listUploadable, PairRecord{});
      if (listed.status == PairStoreStatus::ok) {
        for (const auto& pair : listed.list) {
          if (stopping()) return;
          if (!uploadPair(pair)) break;
        }
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=pair_business_upload result=sweep_failed");
    }
  }

  // One posted per queued pair.
  void uploadNext() {
    PairRecord pair;
    {
      std::lock_guard lock(mutex);
      if (stopping() || queue.empty()) return;
      pair = std::move(queue.front());
      queue.pop_front();
    }
    try {
      uploadPair(pair);
    } catch (...) {
      writeRecordingDiagnostic("stage=pair_business_upload result=send_failed");
    }
  }

  class Step final : public ISerialWorkItem {
   public:
    Step(Impl& impl, void (Impl::*step)()) : impl_(impl), step_(step) {}
    void run() override { (impl_.*step_)(); }

   private:
    Impl& impl_;
    void (Impl::*step_)();
  };
};

DictationPairUploader::DictationPairUploader(IPairCaptureStore& store, IAccessTokenProvider& tokens,
                                             std::string restBase, std::weak_ptr<IPairDictionaryFeed> dictionary)
    : impl_(std::make_unique<Impl>(store, tokens, std::move(restBase), std::move(dictionary))) {
  impl_->executor->post(std::make_unique<Impl::Step>(*impl_, &Impl::sweep));
}

DictationPairUploader::~DictationPairUploader() { stop(); }

void DictationPairUploader::upload(const PairRecord& pair) {
  if (auto feed = impl_->dictionary.lock()) feed->setText(pair.dictation_id);
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping() || impl_->queue.size() >= maxQueuedUploads) return;
    impl_->queue.push_back(pair);
    // Under the lock: a stop cannot let go of the executor in between.
    impl_->executor->post(std::make_unique<Impl::Step>(*impl_, &Impl::uploadNext));
  }
}

void DictationPairUploader::stop() {
  {
    // Under the mutex, so a worker between its check and its wait cannot miss the stop.
    std::lock_guard lock(impl_->mutex);
    impl_->stopSource.request_stop();
  }
  impl_->wake.notify_all();
  // Waits for the upload in progress, which the stop ends at its next step.
  impl_->executor.reset();
}

}  // namespace murmurquill::pairs
