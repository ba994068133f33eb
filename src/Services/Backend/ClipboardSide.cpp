#include "Services/Backend/ClipboardSide.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/AuthorizedGet.h"
#include "Services/Backend/ClipboardCommon.h"
#include "Services/Backend/HistoryEntryFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/fs/File.h"

namespace murmurquill {
namespace {

using clipboard::fail;
using clipboard::policyPath;
using clipboard::writeResponseLimit;

using json = nlohmann::json;

constexpr std::size_t pinListLimit = 39424000;
constexpr const char* pinListPath = "/pinned-phrases?include_images=true";
constexpr std::size_t outboxReadMaximum = 20;
constexpr std::int64_t outboxClipLimit = 10000000;
// How long a pass waits for the pin-list answer it asked for: one already on the wire is in
// within a turn of the transfer thread; one the backend has not sent yet is left to a later pass,
// as a read still out always was.
constexpr std::chrono::milliseconds pinAnswerGrace{500};

// What a background pin-list read hands back: the body of a 200; nothing for the statuses and
// failures a tolerant read passes over, nor for a 401, whose token the next poll recovers.
std::string pinListBody(RequestOutcome& outcome, bool& rejected) {
  rejected = outcome.hasStatus(401);
  if (outcome.hasStatus(200)) return std::move(outcome.response->body);
  const bool passedOver = outcome.missingToken || (!outcome.response && outcome.networkFailure) ||
                          (outcome.response && (outcome.response->status == 404 || outcome.response->status == 410 ||
                                                outcome.response->status == 429 || outcome.response->status >= 500));
  if (!passedOver && !rejected) writeRecordingDiagnostic("stage=clipboard_pin_poll_failed reason=status");
  return {};
}

}  // namespace

ClipboardSide::ClipboardSide(IAccessTokenProvider& tokens, ClipboardSideSettings settings,
                             ClipboardStore::QueuedRestoreCheck queuedRestore)
    : tokens_(tokens), settings_(std::move(settings)), store_(settings_.directory, std::move(queuedRestore)) {
  refreshHistory = [this] { return refreshClipboardHistory({}, false); };
}

ClipboardSide::~ClipboardSide() { awaitPinPoll(); }

void ClipboardSide::awaitPinPoll() {
  std::unique_lock lock(pinReadsLock_);
  for (;;) {
    pinReadsGone_.wait(lock, [this] { return pinReadsHeld_ == 0 || pinRead_ == PinReadState::held; });
    if (pinReadsHeld_ == 0) return;
    // An answer left on the wire is asked for, or the wait would last until the stop. A read
    // still going out is asked for once it is out.
    std::function<void()> receive = takeHeldReceiveLocked();
    lock.unlock();
    if (receive) receive();
    lock.lock();
  }
}

// --- guards -----------------------------------------------------------------------------------

void ClipboardSide::requireSession() const {
  const auto& policy = settings_.policy;
  if (settings_.stop.stop_requested() || (policy && policy->sessionEnded.load())) fail("Clipboard session ended");
}

void ClipboardSide::requireEnabled() const {
  requireSession();
  if (settings_.policy && !settings_.policy->enabled.load()) fail("Clipboard disabled");
}

void ClipboardSide::requireSync() const {
  requireEnabled();
  if (settings_.policy && !settings_.policy->syncActive.load()) fail("Clipboard sync paused");
}

void ClipboardSide::requireGeneration(std::uint64_t generation) const {
  requireSync();
  if (settings_.policy && settings_.policy->generation.load() != generation) fail("Clipboard policy changed");
}

// --- transfers --------------------------------------------------------------------------------

void ClipboardSide::rejectToken(std::uint64_t generation) noexcept {
  try {
    RejectedTokenResult result = tokens_.recoverRejectedToken(generation);
    (void)result;  // a renewed token is wiped as it goes
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_token_recovery_failed reason=", platform::currentExceptionKind());
  }
}

void ClipboardSide::pauseBeforeRetry() {
  constexpr std::chrono::milliseconds pause{1000};
  if (settings_.retryPause) {
    settings_.retryPause(pause);
    return;
  }
  std::mutex lock;
  std::condition_variable_any woken;
  std::unique_lock guard(lock);
  std::stop_token stop = settings_.stop;
  woken.wait_for(guard, stop, pause, [] { return false; });
}

std::string ClipboardSide::readResource(const std::string& path, bool tolerant, std::size_t limit) {
  // The policy itself stays readable while history is off or paused.
  if (path == policyPath) {
    requireSession();
  } else {
    requireSync();
  }
  const std::string url = settings_.restBase + path;
  RequestOutcome outcome = authorizedGet(tokens_, url, limit, settings_.stop, settings_.exchange);
  if (outcome.hasStatus(429) && path.starts_with("/pinned-phrases")) {
    pauseBeforeRetry();
    requireSync();
    outcome = authorizedGet(tokens_, url, limit, settings_.stop, settings_.exchange);
  }
  if (!tolerant) {
    if (!outcome.hasStatus(200)) fail("Clipboard read failed");
    return std::move(outcome.response->body);
  }
  if (!outcome.response) {
    if (outcome.networkFailure) return {};
    fail("Clipboard read failed");
  }
  const std::uint32_t status = outcome.response->status;
  if (status == 200) return std::move(outcome.response->body);
  if (status == 404 || status == 410 || status == 429 || status >= 500) return {};
  fail("Clipboard read failed");
}

std::string ClipboardSide::sendWrite(const std::string& path, const std::u16string& method,
                                     std::optional<std::string> body, const std::u16string& contentType, bool* sent) {
  requireSession();
  std::optional<AccessToken> token;
  try {
    token = tokens_.getToken();
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_token_failed reason=", platform::currentExceptionKind());
    token.reset();
  }
  if (!token || settings_.stop.stop_requested()) fail("Clipboard unavailable");
  if (sent) *sent = true;  // from here on the backend may have applied the write
  BackendRequest request;
  request.url = settings_.restBase + path;
  request.method = method;
  request.body = std::move(body);
  request.contentType = contentType;
  request.responseLimit = writeResponseLimit;
  const std::uint64_t tokenGeneration = token->generation;
  RequestOutcome outcome = execute(request, std::move(token->token), settings_.stop, settings_.exchange);
  if (!outcome.response) fail("Clipboard update failed");
  const std::uint32_t status = outcome.response->status;
  if (sent && status >= 400 && status <= 499 && status != 408) *sent = false;  // refused: nothing applied
  if (status == 401) rejectToken(tokenGeneration);
  if (status == 200 || (status == 404 && method == u"DELETE")) return std::move(outcome.response->body);
  fail("Clipboard update failed");
}

bool ClipboardSide::putJson(const std::string& path, std::optional<std::string> body) {
  requireSession();
  std::optional<AccessToken> token;
  try {
    token = tokens_.getToken();
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_token_failed reason=", platform::currentExceptionKind());
    return false;
  }
  if (!token || settings_.stop.stop_requested()) return false;
  BackendRequest request;
  request.url = settings_.restBase + path;
  request.method = u"PUT";
  request.body = std::move(body);
  request.responseLimit = writeResponseLimit;
  const std::uint64_t tokenGeneration = token->generation;
  const RequestOutcome outcome = execute(request, std::move(token->token), settings_.stop, settings_.exchange);
  if (outcome.hasStatus(401)) rejectToken(tokenGeneration);
  return outcome.hasStatus(200);
}

std::string ClipboardSide::readPinnedList() { return readResource(pinListPath, true, pinListLimit); }

std::string ClipboardSide::pollPinList(std::int64_t revision, std::uint64_t generation,
                                       DeferredPinSend* deferredSend,
                                       std::optional<AccessToken>* readyToken) {
  std::string body;
  if (pinPoll_.valid()) {
    if (pinPoll_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // The answer of a read that went out with an earlier pass waits on the wire until a pass
      // asks for it: it is there already, so taking it costs the caller no more than the read of
      // an answer already in. A read still on its way is left to a later pass.
      if (!askHeldPinRead() || pinPoll_.wait_for(pinAnswerGrace) != std::future_status::ready) return {};
    }
    try {
      body = pinPoll_.get();
    } catch (const std::future_error&) {
      body.clear();  // the read ended without an answer: no news
    }
    const bool current = pinPollValid_ && pinPollRevision_ == revision && pinPollGeneration_ == generation;
    if (!current) body.clear();
  }
  std::optional<std::uint64_t> rejected;
  {
    std::lock_guard lock(pinReadsLock_);
    rejected = std::exchange(pinPollRejected_, std::nullopt);
  }
  if (rejected) rejectToken(*rejected);
  pinPollRevision_ = revision;
  pinPollGeneration_ = generation;
  pinPollValid_ = true;
  // The read is sent from here and driven by the transfer thread's completions; no thread waits
  // for it, and its answer is taken by the next poll.
  std::optional<AccessToken> token;
  try {
    requireSync();
    token = readyToken != nullptr ? std::exchange(*readyToken, std::nullopt) : tokens_.getToken();
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_pin_poll_failed reason=", platform::currentExceptionKind());
    token.reset();
  }
  if (!token || token->token.empty()) return body;
  const std::uint64_t tokenGeneration = token->generation;
  auto read = std::make_shared<std::promise<std::string>>();
  pinPoll_ = read->get_future();
  {
    std::lock_guard lock(pinReadsLock_);
    ++pinReadsHeld_;
    pinRead_ = PinReadState::sending;
  }
  BackendRequest request;
  request.url = settings_.restBase + pinListPath;
  request.method = u"GET";
  request.responseLimit = pinListLimit;
  auto secret = std::make_shared<SensitiveString>(std::move(token->token));
  auto send = [this, request, secret, read, tokenGeneration](std::function<void()> then,
                                                             std::function<void()> answered) mutable {
    try {
      // Its answer is taken by the next pass only: left on the wire until then, it wakes no thread
      // when it arrives.
      startHeldExchange(
          request, std::move(*secret), settings_.stop, settings_.exchange,
          [this, read, tokenGeneration, answered](RequestOutcome outcome) mutable {
            bool refused = false;
            std::string body = pinListBody(outcome, refused);
            // The refusal is recorded before the answer is ready: a poll that finds the answer
            // also finds the token it must have recovered first.
            if (refused) {
              std::lock_guard lock(pinReadsLock_);
              pinPollRejected_ = tokenGeneration;
            }
            read->set_value(std::move(body));
            read.reset();
            runAfterPinRead();
            if (answered) answered();
            // Notified under the lock: the waiting destruction frees both once it sees
            // the count, and nothing of this client is released here after that.
            std::lock_guard lock(pinReadsLock_);
            --pinReadsHeld_;
            pinReadsGone_.notify_all();
          },
          [this, then](std::function<void()> receive) {
            {
              std::lock_guard lock(pinReadsLock_);
              if (pinRead_ == PinReadState::sending) {
                pinRead_ = PinReadState::held;
                heldPinReceive_ = std::move(receive);
                // A destruction may be waiting to ask for it.
                pinReadsGone_.notify_all();
              }
            }
            if (then) then();
          });
    } catch (...) {
      writeRecordingDiagnostic("stage=clipboard_pin_poll_failed reason=", platform::currentExceptionKind());
      // The promise goes unanswered with `read`: the next poll finds no news.
      read.reset();
      runAfterPinRead();
      {
        std::lock_guard lock(pinReadsLock_);
        --pinReadsHeld_;
        pinReadsGone_.notify_all();
      }
      if (then) then();
      if (answered) answered();
    }
  };
  if (deferredSend != nullptr) {
    *deferredSend = std::move(send);
  } else {
    send({}, {});
  }
  return body;
}

std::function<void()> ClipboardSide::takeHeldReceiveLocked() {
  if (pinRead_ != PinReadState::held) return nullptr;
  pinRead_ = PinReadState::asked;
  return std::exchange(heldPinReceive_, nullptr);
}

bool ClipboardSide::askHeldPinRead() {
  std::function<void()> receive;
  bool out = false;
  {
    std::lock_guard lock(pinReadsLock_);
    receive = takeHeldReceiveLocked();
    out = pinRead_ == PinReadState::asked;
  }
  if (receive) receive();
  return out;
}

// What waits for a pin-list answer asked for: run when it is in, or after the grace without it.
struct ClipboardSide::PinAnswerWait {
  std::mutex mutex;
  std::vector<std::function<void()>> waiting;
  bool released = false;
  std::stop_source cancel;  // the grace's timer, once the answer is in

  void release() noexcept {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex);
      released = true;
      ready.swap(waiting);
    }
    for (auto& next : ready) {
      try {
        next();
      } catch (...) {
        // It runs on the transfer thread, which nothing of a caller may take down.
        writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
      }
    }
  }
};

void ClipboardSide::whenPinReadAnswered(std::function<void()> then) {
  std::function<void()> receive;
  std::shared_ptr<PinAnswerWait> wait;
  bool arm = false;
  {
    std::lock_guard lock(pinReadsLock_);
    if (pinRead_ == PinReadState::held || pinRead_ == PinReadState::asked) {
      receive = takeHeldReceiveLocked();
      if (!pinAnswerWait_) {
        pinAnswerWait_ = std::make_shared<PinAnswerWait>();
        arm = true;
      }
      wait = pinAnswerWait_;
    }
  }
  if (wait) {
    std::lock_guard lock(wait->mutex);
    // Past its grace the read is a slow one: the pass goes on without it.
    if (!wait->released) {
      wait->waiting.push_back(std::move(then));
      then = nullptr;
    }
  }
  if (receive) receive();
  if (arm) {
    bool timed = false;
    try {
      timed = runOnTransferThreadAt(platform::steadyNow() + pinAnswerGrace, [wait] { wait->release(); },
                                    wait->cancel.get_token());
    } catch (...) {
      timed = false;
    }
    if (!timed) wait->release();
  }
  if (then) then();
}

void ClipboardSide::runAfterPinRead() noexcept {
  std::shared_ptr<PinAnswerWait> wait;
  {
    std::lock_guard lock(pinReadsLock_);
    pinRead_ = PinReadState::none;
    heldPinReceive_ = nullptr;
    wait = std::move(pinAnswerWait_);
  }
  if (!wait) return;
  wait->cancel.request_stop();
  wait->release();
}

// --- background passes answered ahead -----------------------------------------------------------

// A background pass whose policy read is out.
struct ClipboardSide::QuietPassRun {
  ClipboardPollReads reads;
  std::unique_ptr<ClipboardSnapshotCallback> callback;
  std::uint64_t epoch = 0;
};

void ClipboardSide::releaseRead() noexcept {
  // Notified under the lock: the waiting destruction frees both once it sees the count.
  std::lock_guard lock(pinReadsLock_);
  --pinReadsHeld_;
  pinReadsGone_.notify_all();
}

void ClipboardSide::forgetQuietPass() noexcept {
  std::lock_guard lock(quietLock_);
  quiet_.reset();
}

void ClipboardSide::recordQuietPass(const ClipboardHistorySnapshot& snapshot, std::uint64_t generation) {
  constexpr std::int64_t dayMs = 86400000;
  // However well the records below are read, a full pass comes at least this often: whatever
  // falls due in a way they do not show waits no longer than that.
  // Counted on the steady clock, which a change of the system's time does not move.
  constexpr std::chrono::seconds fullPassAtLeastEvery{60};
  std::optional<QuietPass> quiet;
  try {
    const json& document = store_.document();
    const bool pending = document.contains("pending_policy") || document.value("pending_disable", false);
    if (settings_.postToWorker && passFacts_.readable && !passFacts_.textsMissing && !pending && !snapshot.offline &&
        !snapshot.policyPending) {
      QuietPass pass;
      const std::int64_t nowMs = clipboardNowMilliseconds();
      pass.localMsBefore = std::numeric_limits<std::int64_t>::max();
      pass.steadyBefore = platform::steadyNow() + fullPassAtLeastEvery;
      pass.serverTicksBefore = std::numeric_limits<std::int64_t>::max();
      // What ages by the server's clock: recent captures, edits and outbox clips, a day each.
      const auto ageing = [&](const char* list, const char* field) {
        const auto records = document.find(list);
        if (records == document.end() || !records->is_object()) return;
        for (const auto& [id, record] : records->items()) {
          pass.serverTicksBefore = std::min(
              pass.serverTicksBefore, parseHistoryTimestamp(record.at(field).get<std::string>()) + clipboard::dayTicks);
        }
      };
      ageing("local_recent", "at");
      ageing("edits", "captured_at");
      ageing("outbox", "captured_at");
      // Deletions by this device's clock: one that falls due, or is due and still unsent, is work
      // for a full pass.
      bool deletionDue = false;
      if (const auto deletions = document.find("deletions"); deletions != document.end() && deletions->is_object()) {
        for (const auto& [id, record] : deletions->items()) {
          const std::int64_t due = jsonInt64(record.at("due"));
          if (nowMs < due) {
            pass.localMsBefore = std::min(pass.localMsBefore, due);
          } else if (!record.value("committed", false)) {
            deletionDue = true;
          } else {
            pass.localMsBefore = std::min(pass.localMsBefore, due + dayMs);
          }
        }
      }
      if (!deletionDue) {
        pass.generation = generation;
        pass.policy = passFacts_.policy;
        pass.pinsRead = passFacts_.pinsRead;
        if (passFacts_.pinDigest) pass.pinDigest = *passFacts_.pinDigest;
        pass.pinRevision = snapshot.revision;
        pass.snapshot = snapshot;
        quiet = std::move(pass);
      }
    }
  } catch (...) {
    quiet.reset();  // a record it cannot read: the next pass is a full one
  }
  const std::uint64_t changeCounter = store_.localChangeCounter();
  std::lock_guard lock(quietLock_);
  quiet_ = std::move(quiet);
  if (quiet_) {
    quiet_->epoch = workEpoch_.load();
    quiet_->changeCounter = changeCounter;
  }
}

bool ClipboardSide::startQuietPass(ClipboardPolicyRequest& request) { return beginQuietPass(request, false); }

bool ClipboardSide::startQuietPassHere(ClipboardPolicyRequest& request) { return beginQuietPass(request, true); }

bool ClipboardSide::beginQuietPass(ClipboardPolicyRequest& request, bool here) {
  if (!settings_.postToWorker || !request.background || request.reads || !request.callback) return false;
  bool pins = false;
  std::int64_t pinRevision = 0;
  std::uint64_t epoch = 0;
  std::uint64_t passGeneration = 0;
  platform::crypto::Sha256Digest pinDigest{};
  {
    std::lock_guard lock(quietLock_);
    if (!quiet_) return false;
    if (quiet_->epoch != workEpoch_.load() || quiet_->generation != generation() ||
        !(clipboardNowMilliseconds() < quiet_->localMsBefore) || !(platform::steadyNow() < quiet_->steadyBefore)) {
      quiet_.reset();
      return false;
    }
    pins = quiet_->pinsRead;
    pinRevision = quiet_->pinRevision;
    epoch = quiet_->epoch;
    passGeneration = quiet_->generation;
    pinDigest = quiet_->pinDigest;
  }
  // Off the worker nothing may block or be left half done: everything that needs the worker (a
  // read before still out, a refused token to recover, a token to fetch) is found before the
  // pass takes anything, and the request then goes to the worker untouched.
  std::optional<AccessToken> readyPinToken;
  std::optional<AccessToken> readyPolicyToken;
  if (here) {
    try {
      requireSession();
    } catch (...) {
      return false;
    }
    if (pins && pinPoll_.valid() && pinPoll_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return false;
    }
    {
      std::lock_guard lock(pinReadsLock_);
      if (pinPollRejected_) return false;
    }
    if (pins) {
      readyPinToken = tokens_.readyToken();
      if (!readyPinToken || readyPinToken->token.empty()) return false;
    }
    readyPolicyToken = tokens_.readyToken();
    if (!readyPolicyToken || readyPolicyToken->token.empty()) return false;
  }
  ClipboardPollReads reads;
  // The policy read goes out from the next pin-list read's own send, in the same turn of the
  // transfer thread, so that one wake-up of it sends both (the pinned list first, as every
  // background pass sends it).
  DeferredPinSend sendPins;
  const auto sendPinsNow = [&sendPins] {
    if (auto send = std::exchange(sendPins, nullptr)) send({}, {});
  };
  try {
    requireSession();
    // The pinned list as every background pass takes it: the answer of the read the pass before
    // sent (and the next read sent now). Another answer is news for a full pass at once.
    if (pins) {
      reads.pinBody = pollPinList(pinRevision, passGeneration, &sendPins, here ? &readyPinToken : nullptr);
      reads.pinsTaken = true;
      reads.pinRevision = pinRevision;
      if (!reads.pinBody.empty()) {
        if (auto digest = platform::crypto::sha256(reads.pinBody)) reads.pinDigest = digest.value();
      }
    }
  } catch (...) {
    sendPinsNow();
    return false;  // the full pass meets the same failure and answers it
  }
  const bool pinsRepeat = !pins || reads.pinDigest == pinDigest;
  std::optional<AccessToken> token;
  if (pinsRepeat) {
    try {
      token = here ? std::exchange(readyPolicyToken, std::nullopt) : tokens_.getToken();
    } catch (...) {
      token.reset();  // the full pass meets the same failure and answers it
    }
  }
  readyPolicyToken.reset();
  if (!token || token->token.empty()) {
    sendPinsNow();
    if (!here) {
      continuePass(std::move(request), std::move(reads));
      return true;
    }
    // News in the pinned list: the worker goes on with the reads taken here.
    bool queued = false;
    try {
      auto carried = std::make_shared<std::pair<ClipboardPolicyRequest, ClipboardPollReads>>(std::move(request),
                                                                                            std::move(reads));
      queued = settings_.postToWorker([this, carried] {
        ClipboardPolicyRequest continued = std::move(carried->first);
        continued.changeCounter = store_.localChangeCounter();
        continuePass(std::move(continued), std::move(carried->second));
      });
      if (!queued) completeClipboardCallback(carried->first.callback, std::optional<ClipboardHistorySnapshot>());
    } catch (...) {
      writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
    }
    return true;
  }
  auto run = std::make_shared<QuietPassRun>();
  run->epoch = epoch;
  run->reads = std::move(reads);
  run->reads.policyTokenGeneration = token->generation;
  run->callback = std::move(request.callback);
  {
    std::lock_guard lock(pinReadsLock_);
    ++pinReadsHeld_;
  }
  BackendRequest policyRead;
  policyRead.url = settings_.restBase + policyPath;
  policyRead.method = u"GET";
  policyRead.responseLimit = 4194304;
  auto secret = std::make_shared<SensitiveString>(std::move(token->token));
  // The pass is answered once its policy read has ended; the pinned-list read it sent waits on the
  // wire for the next pass, which asks for it first.
  auto sendPolicy = [this, run, policyRead, secret] {
    try {
      startExchange(policyRead, std::move(*secret), settings_.stop, settings_.exchange,
                    [this, run](RequestOutcome outcome) {
                      run->reads.policy = std::move(outcome);
                      finishQuietPass(run);
                    });
    } catch (...) {
      // Nothing went out: the worker reads the policy itself.
      writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
      run->reads.policy = RequestOutcome{};
      finishQuietPass(run);
    }
  };
  if (auto send = std::exchange(sendPins, nullptr)) {
    send(std::move(sendPolicy), {});
  } else {
    sendPolicy();
  }
  return true;
}

void ClipboardSide::continuePass(ClipboardPolicyRequest request, ClipboardPollReads reads) {
  request.background = true;
  request.reads = std::make_shared<ClipboardPollReads>(std::move(reads));
  applyPolicy(std::move(request));
}

std::optional<ClipboardHistorySnapshot> ClipboardSide::quietAnswer(const ClipboardPollReads& reads,
                                                                   std::uint64_t epoch) {
  if (settings_.stop.stop_requested() || (settings_.policy && settings_.policy->sessionEnded.load())) {
    return std::nullopt;
  }
  if (!reads.policy.hasStatus(200)) return std::nullopt;
  json server = json::parse(reads.policy.response->body, nullptr, false);
  if (!server.is_object()) return std::nullopt;
  const std::string serverTime = server.value("server_time", std::string());
  server.erase("server_time");
  const std::int64_t reference =
      serverTime.empty() ? platform::systemTimeUnixTicks() : parseHistoryTimestamp(serverTime);
  const std::uint64_t changeCounter = store_.localChangeCounter();
  std::lock_guard lock(quietLock_);
  if (!quiet_ || quiet_->epoch != epoch || workEpoch_.load() != epoch || quiet_->generation != generation() ||
      quiet_->changeCounter != changeCounter) {
    return std::nullopt;
  }
  if (server != quiet_->policy || reads.pinsTaken != quiet_->pinsRead ||
      (reads.pinsTaken && (reads.pinDigest != quiet_->pinDigest || reads.pinRevision != quiet_->pinRevision))) {
    return std::nullopt;
  }
  if (!(reference < quiet_->serverTicksBefore) || !(clipboardNowMilliseconds() < quiet_->localMsBefore) ||
      !(platform::steadyNow() < quiet_->steadyBefore)) {
    return std::nullopt;
  }
  ClipboardHistorySnapshot snapshot = quiet_->snapshot;
  snapshot.serverTime = serverTime;
  snapshot.sequence = ++snapshotCounter_;
  return snapshot;
}

// Runs where the policy read ended: on the transfer thread, or in `startQuietPass` when it
// ended before it was sent.
void ClipboardSide::finishQuietPass(const std::shared_ptr<QuietPassRun>& run) {
  std::optional<ClipboardHistorySnapshot> answer;
  try {
    answer = quietAnswer(run->reads, run->epoch);
  } catch (...) {
    answer.reset();  // an answer it cannot read is news for the worker
  }
  if (answer) {
    completeClipboardCallback(run->callback, std::move(answer));
  } else {
    bool queued = false;
    try {
      queued = settings_.postToWorker([this, run] {
        ClipboardPolicyRequest request;
        request.callback = std::move(run->callback);
        request.changeCounter = store_.localChangeCounter();
        continuePass(std::move(request), std::move(run->reads));
      });
    } catch (...) {
      writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
    }
    // The client is ending (or the task could not be queued): the pass answers as a failed one.
    if (!queued) completeClipboardCallback(run->callback, std::optional<ClipboardHistorySnapshot>());
  }
  // Last: a destruction waiting for this pass may go on from here.
  releaseRead();
}

// --- snapshots --------------------------------------------------------------------------------

ClipboardHistorySnapshot ClipboardSide::ensureConfirmedSnapshot(std::uint64_t generation) {
  requireGeneration(generation);
  const bool usable =
      confirmed_ && confirmedGeneration_ == generation && confirmed_->enabled && confirmed_->dataSyncEnabled;
  if (!usable) {
    const std::uint64_t before = this->generation();
    invalidatePinPoll();
    if (!refreshHistory) fail("Clipboard policy unavailable");
    ClipboardHistorySnapshot refreshed = refreshHistory();
    if (this->generation() != before) fail("Clipboard policy changed");
    confirmed_ = std::move(refreshed);
    confirmedGeneration_ = before;
  }
  requireGeneration(generation);
  if (!confirmed_->enabled || !confirmed_->dataSyncEnabled) fail("Clipboard sync paused");
  return *confirmed_;
}

ClipboardHistorySnapshot ClipboardSide::confirmSnapshot(ClipboardHistorySnapshot snapshot, std::uint64_t generation) {
  requireEnabled();
  if (settings_.policy && settings_.policy->generation.load() != generation) fail("Clipboard policy changed");
  snapshot.sequence = ++snapshotCounter_;
  snapshot.generation = generation;
  snapshot.pinListFresh = false;
  confirmed_ = snapshot;
  confirmedGeneration_ = generation;
  return snapshot;
}

std::optional<ClipboardHistorySnapshot> ClipboardSide::cachedSnapshot(std::uint64_t generation) {
  if (!confirmed_ || confirmedGeneration_ != generation || settings_.stop.stop_requested()) return std::nullopt;
  if (const auto& policy = settings_.policy) {
    if (policy->sessionEnded.load() || !policy->syncActive.load() || policy->generation.load() != generation) {
      return std::nullopt;
    }
  }
  ClipboardHistorySnapshot copy = *confirmed_;
  copy.sequence = ++snapshotCounter_;
  copy.servedAfterFailure = true;
  return copy;
}

ClipboardHistorySnapshot ClipboardSide::publishResult(ClipboardHistorySnapshot snapshot, std::uint64_t generation) {
  store_.appendLocalEntries(snapshot, true, platform::systemTimeUnixTicks());
  store_.save();
  requireGeneration(generation);
  return confirmSnapshot(std::move(snapshot), generation);
}

// --- the switch on this device ------------------------------------------------------------------

bool ClipboardSide::storePendingPolicy(bool enabled, std::int64_t reversalRevision) {
  if (const auto& policy = settings_.policy) {
    policy->enabled = false;
    policy->syncActive = false;
  }
  // Holding it raises the local change counter: a settings change still queued is dropped.
  const json pending = {{"enabled", enabled}, {"revision", -1}, {"reversal_revision", reversalRevision}};
  return store_.holdPendingPolicy(pending);
}

// --- request routines -------------------------------------------------------------------------

void ClipboardSide::setNotice(ClipboardNoticeRequest request) { store_.setNoticeFlag(request.muted); }

void ClipboardSide::recordCapture(ClipQueueRequest request) {
  const ClipboardTransfer& clip = request.transfer;
  try {
    requireEnabled();
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_capture_refused action=repair reason=", platform::currentExceptionKind());
    store_.requestRepair();
    return;
  }
  if (!store_.active() || !isClipboardId(clip.transferId)) return;
  try {
    store_.load();
    store_.rememberRecentCapture(clip);
    const bool syncNow = !settings_.policy || settings_.policy->syncActive.load();
    if (!request.syncActive || !syncNow) return;  // the clip stays on this device
    const std::optional<std::int64_t> resumedAt = store_.dataSyncResumedAt();
    if (resumedAt && parseClipboardTimestamp(clip.capturedAt) < *resumedAt) return;
    store_.pruneOutbox(clip.revision, parseHistoryTimestamp(clip.capturedAt), outboxReadMaximum - 1);
    {
      platform::fs::FileOpenOptions options;
      options.access = platform::fs::fileAccess::write;
      options.share = platform::fs::fileShare::none;
      options.disposition = platform::fs::CreateDisposition::createAlways;
      platform::fs::FileOpenResult opened = platform::fs::openFile(store_.directory() / clip.transferId, options);
      if (opened.error != platform::win32::success ||
          platform::fs::writeFile(opened.handle, clip.content) != platform::win32::success) {
        throw std::runtime_error("Clipboard clip could not be stored");
      }
    }
    json& document = store_.document();
    if (!document["outbox"].is_object()) document["outbox"] = json::object();
    document["outbox"][clip.transferId] = {{"revision", clip.revision},
                                           {"kind", clip.kind},
                                           {"mime", clip.mimeType},
                                           {"captured_at", clip.capturedAt},
                                           {"length", clip.content.size()}};
    store_.save();
  } catch (...) {
    // A content file written without its record is swept by the next load.
    store_.requestRepair();
  }
}

void ClipboardSide::readOutbox(OutboxReadRequest request) {
  std::vector<ClipboardTransfer> clips;
  bool complete = false;
  try {
    requireEnabled();
    store_.load();
    const json& document = store_.document();
    const auto outbox = document.find("outbox");
    if (store_.active() && outbox != document.end() && outbox->is_object()) {
      for (const auto& [id, record] : outbox->items()) {
        if (clips.size() >= outboxReadMaximum) break;
        if (!isClipboardId(id) || jsonInt64(record.at("revision")) != request.revision) continue;
        const json& length = record.at("length");
        if (!length.is_number_integer()) continue;
        const std::int64_t size = jsonInt64(length);
        if (size < 1 || size > outboxClipLimit) continue;
        std::ifstream in(store_.directory() / id, std::ios::binary);
        std::string content(static_cast<std::size_t>(size), '\0');
        if (!in || !in.read(content.data(), size)) continue;  // a short or missing file is skipped
        ClipboardTransfer clip;
        clip.transferId = id;
        clip.kind = record.at("kind").get<std::string>();
        clip.mimeType = record.at("mime").get<std::string>();
        clip.content = std::move(content);
        clip.capturedAt = record.at("captured_at").get<std::string>();
        clip.revision = request.revision;
        clip.replay = true;
        clips.push_back(std::move(clip));
      }
    }
    complete = true;
  } catch (...) {
    // What was collected before the error is still handed over, in the order found.
  }
  if (complete) {
    std::stable_sort(clips.begin(), clips.end(), [](const ClipboardTransfer& a, const ClipboardTransfer& b) {
      return a.capturedAt < b.capturedAt;
    });
  }
  completeClipboardCallback(request.callback, std::move(clips));
}

}  // namespace murmurquill
