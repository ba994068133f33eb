#pragma once
// The clipboard-history side of the backend client's worker: the local store, the guards that
// turn the shared policy into failures, the clipboard reads and writes with their status rules,
// the background poll of the pinned-phrase list, the snapshot cache, and the routines of the
// clipboard requests. Internal to the backend client.
//
// Contract
// 1. Everything runs on the client's worker thread, except `storePendingPolicy`,
//    `startQuietPassHere` and `whenPinReadAnswered`, which run on the caller's thread, and the
//    completion of the pin-list read `pollPinList` sends: the read takes its token on the worker
//    and is then driven by the transfer thread's completions, so no thread of this side waits for
//    it; the answer is taken by the next poll. Until a poll asks for it, the answer is left on the
//    wire, so its arrival wakes no thread: a pass that finds the read out asks for it and takes it
//    (on the worker, waiting for it there; a pass begun off the worker begins once it is in,
//    through `whenPinReadAnswered`).
// 2. Guards and transfers throw std::runtime_error with fixed texts ("Clipboard session ended",
//    "Clipboard disabled", "Clipboard sync paused", "Clipboard policy changed", "Clipboard read
//    failed", "Clipboard unavailable", "Clipboard update failed"); the routines catch them and
//    complete their callbacks with the empty result.
// 3. Without a policy record every guard passes unless the client is stopping.
// 4. Destruction waits for this side's pin-list read still in flight, until its completion has
//    released it (a stop request ends the read); an answer left on the wire is asked for first.
// 5. A pin-list read answered 401 is not retried at once: the next poll recovers the token on the
//    worker before it reads again. One answered 429 is simply read again by the next poll.
// 6. A background pass after a quiet one (`startQuietPass`) takes the pin-list answer as every
//    background pass does (the one before's read) and, when it repeats the quiet pass's, sends
//    the policy read and returns; the pass is answered once the policy read has ended. When that
//    answer repeats the quiet pass's too (the server's clock aside), nothing else reached the
//    worker since, and no stored record fell due, the transfer thread answers with the quiet pass's snapshot and the store is not touched; any
//    other answer goes back to the worker, which goes on with the reads as a full pass. A full
//    pass runs at least once a minute. Destruction waits for a policy read still out as it does
//    for a pin-list read; one whose worker takes no more answers its pass as failed.
// 7. `startQuietPassHere` begins such a pass on the caller's thread, never at the same time as
//    the worker runs anything of this side (the client keeps the two apart). It never blocks: it
//    takes the pass only when the read before has answered, no refused token waits to be
//    recovered and the token provider hands out both tokens at once (`readyToken`); otherwise it
//    leaves the request to the worker. News it finds goes to the worker with the reads it made.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/ClipboardRequests.h"
#include "Services/Backend/ClipboardRuntimePolicy.h"
#include "Services/Backend/ClipboardStore.h"
#include "platform/crypto/Sha256.h"

namespace murmurquill {

class IAccessTokenProvider;
class IMetrics;

// The history switch of a backend policy object: "clipboard_enabled" when present (only true
// counts, null is off), else "enabled".
bool clipboardPolicyEnabled(const nlohmann::json& server);

struct ClipboardSideSettings {
  std::string restBase;  // normalised, ends in "/api"
  std::stop_token stop;
  std::shared_ptr<ClipboardRuntimePolicy> policy;
  BackendExchangeSettings exchange;
  std::filesystem::path directory;
  // The pause before the one retry of a pinned-list read answered 429; empty: wait on this
  // thread (a stop request ends the wait early).
  std::function<void(std::chrono::milliseconds)> retryPause;
  IMetrics* metrics = nullptr;  // "clipboard_setting_changed"; none: not reported
  // Queues a task for the client's worker, from any thread; false when the worker takes no more
  // (the client is ending). Empty: no pass is answered ahead (6).
  std::function<bool(std::function<void()>)> postToWorker;
};

// The reads a background pass took before it went to the worker (contract 6), with the token
// generation the policy read was sent with.
struct ClipboardPollReads {
  RequestOutcome policy;  // without a response: none was sent
  std::uint64_t policyTokenGeneration = 0;
  bool pinsTaken = false;  // the pin-list answer below was taken by this pass
  std::int64_t pinRevision = 0;
  std::string pinBody;
  std::optional<platform::crypto::Sha256Digest> pinDigest;  // of `pinBody`, when it could be made
};

class ClipboardSide {
 public:
  // `tokens` must be safe to call from the worker and the pin-list task alike.
  ClipboardSide(IAccessTokenProvider& tokens, ClipboardSideSettings settings,
                ClipboardStore::QueuedRestoreCheck queuedRestore);
  ~ClipboardSide();
  ClipboardSide(const ClipboardSide&) = delete;
  ClipboardSide& operator=(const ClipboardSide&) = delete;

  ClipboardStore& store() noexcept { return store_; }

  // --- guards ---------------------------------------------------------------------------------
  void requireSession() const;
  void requireEnabled() const;
  void requireSync() const;
  void requireGeneration(std::uint64_t generation) const;
  std::uint64_t generation() const noexcept { return clipboardGeneration(settings_.policy); }

  // --- transfers ------------------------------------------------------------------------------
  // Tolerant reads give an empty body for 404, 410, 429, 5xx and failed exchanges; strict reads
  // accept only 200. "/clipboard-sync" is readable while history is disabled or paused.
  std::string readResource(const std::string& path, bool tolerant, std::size_t limit);
  // Any present token is sent; `sent` is set before sending and cleared when the backend refused
  // the write (400-499 except 408). 200, or a DELETE answered 404, returns the body.
  std::string sendWrite(const std::string& path, const std::u16string& method, std::optional<std::string> body,
                        const std::u16string& contentType, bool* sent);
  bool putJson(const std::string& path, std::optional<std::string> body);
  std::string readPinnedList();
  // At most one pin-list read in flight; a finished body counts only for the revision and
  // generation it was started for and when no write came in between.
  // With `deferredSend` the next read is not sent here: the caller must run what it leaves there
  // exactly once, on any thread, with a function that runs once the read has gone out (or could
  // not go out).
  // The send it leaves: the first function runs once the read has gone out, the second once it
  // has ended (its answer taken), both where the exchange's own steps run.
  using DeferredPinSend = std::function<void(std::function<void()>, std::function<void()>)>;
  // With `readyToken` the read is sent with that token (taken from it) instead of one asked for.
  std::string pollPinList(std::int64_t revision, std::uint64_t generation, DeferredPinSend* deferredSend = nullptr,
                          std::optional<AccessToken>* readyToken = nullptr);
  void invalidatePinPoll() noexcept { pinPollValid_ = false; }
  // Runs `then` once the answer of the pin-list read a pass sent, left on the wire, is in: it is
  // asked for, and `then` runs on the transfer thread where it is taken, or after a short grace
  // when the backend had not answered yet (the pass then goes on without it, as it would with a
  // read still out). With no such read out (none, or one still going out), `then` runs in the
  // call. Any thread.
  void whenPinReadAnswered(std::function<void()> then);
  // Waits for the pin-list read in flight, if any, to be run and released (destruction does the
  // same).
  void awaitPinPoll();

  // --- snapshots ------------------------------------------------------------------------------
  // The refresh the snapshot cache runs when it holds nothing usable.
  std::function<ClipboardHistorySnapshot()> refreshHistory;
  ClipboardHistorySnapshot ensureConfirmedSnapshot(std::uint64_t generation);
  ClipboardHistorySnapshot confirmSnapshot(ClipboardHistorySnapshot snapshot, std::uint64_t generation);
  std::optional<ClipboardHistorySnapshot> cachedSnapshot(std::uint64_t generation);
  ClipboardHistorySnapshot publishResult(ClipboardHistorySnapshot snapshot, std::uint64_t generation);

  // --- the switch on this device (caller's thread) --------------------------------------------
  bool storePendingPolicy(bool enabled, std::int64_t reversalRevision);
  std::uint64_t localChangeCounter() { return store_.localChangeCounter(); }

  // Agrees the policy with the backend and, with history and data sync on, builds the whole
  // list; answers from the last confirmed policy when the backend cannot be reached.
  ClipboardHistorySnapshot refreshClipboardHistory(const ClipboardPolicyChange& change, bool background,
                                                   const ClipboardPollReads* reads = nullptr);

  // --- background passes answered ahead (contract 6) ------------------------------------------
  // True when the request's reads went out and its callback will be completed by them or by a
  // pass they post; false: the caller runs the pass as usual.
  bool startQuietPass(ClipboardPolicyRequest& request);
  // The same from the caller's thread (contract 7): true when the pass was taken; false leaves
  // the request as it was, for the worker.
  bool startQuietPassHere(ClipboardPolicyRequest& request);
  // Any request of the worker other than a background pass: what the quiet pass saw may be gone.
  void noteWorkerRequest() noexcept { workEpoch_.fetch_add(1); }

  // --- request routines -----------------------------------------------------------------------
  void applyPolicy(ClipboardPolicyRequest request);
  void fetchPinnedImage(PinnedImageRequest request);
  void runAction(ClipboardActionRequest request);
  void uploadClip(ClipUploadRequest request);
  void setNotice(ClipboardNoticeRequest request);
  void recordCapture(ClipQueueRequest request);
  void readOutbox(OutboxReadRequest request);
  void savePin(PinnedPhraseRequest request);

 private:
  void rejectToken(std::uint64_t generation) noexcept;
  ClipboardHistorySnapshot offlineSnapshot(const nlohmann::json& pending, std::uint64_t g0);
  // A background pass's pinned-list read sent beside the policy's: the revision it was sent for
  // and the answer of the one before.
  struct PinRead {
    std::int64_t revision = 0;
    std::string body;
  };
  ClipboardHistorySnapshot listPhase(ClipboardHistorySnapshot snapshot, const nlohmann::json& server, std::uint64_t g0,
                                     bool background, std::int64_t referenceTicks, const nlohmann::json& before,
                                     const std::optional<PinRead>& pinRead);
  void commitDueDeletions(std::int64_t revision);
  void trackSettingChanged(bool enabled, const char* result) noexcept;
  ClipboardUploadResult upload(const ClipUploadRequest& request);
  // An entry's image: the local cache first, then the backend; empty when there is none.
  std::string readEntryImage(const ClipboardHistoryEntry& entry);
  std::optional<ClipboardHistorySnapshot> act(ClipboardActionRequest& request, bool& sent);
  ClipboardHistorySnapshot currentSnapshot(std::uint64_t generation, std::int64_t expectedRevision);
  ClipboardHistorySnapshot deleteOrRestore(const ClipboardActionRequest& request);
  ClipboardHistorySnapshot applyPinReceipt(ClipboardHistorySnapshot snapshot, const std::string& id,
                                           const std::string& body, bool image, std::uint64_t generation);
  bool policyMayWrite(std::uint64_t g0) const;
  void pauseBeforeRetry();

  // What a background pass found, for `recordQuietPass`: filled while it runs.
  struct PassFacts {
    bool readable = false;  // answered by the backend, nothing pending, nothing left out
    nlohmann::json policy;  // the policy object as read, without its clock
    bool pinsRead = false;  // the pinned list came from a read of its own
    // Its digest: the list may hold pictures of several megabytes, which only need comparing.
    std::optional<platform::crypto::Sha256Digest> pinDigest;
    bool textsMissing = false;
  };
  // A quiet pass: what it read and answered, and until when its answer stays true.
  struct QuietPass {
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    std::uint64_t changeCounter = 0;
    nlohmann::json policy;
    bool pinsRead = false;
    platform::crypto::Sha256Digest pinDigest{};
    std::int64_t pinRevision = 0;
    ClipboardHistorySnapshot snapshot;
    std::int64_t serverTicksBefore = 0;                    // the answer's reference time must stay below
    std::int64_t localMsBefore = 0;                        // the system clock must stay below
    std::chrono::steady_clock::time_point steadyBefore{};  // the minute until the next full pass
  };
  struct QuietPassRun;
  void recordQuietPass(const ClipboardHistorySnapshot& snapshot, std::uint64_t generation);
  void finishQuietPass(const std::shared_ptr<QuietPassRun>& run);
  std::optional<ClipboardHistorySnapshot> quietAnswer(const ClipboardPollReads& reads, std::uint64_t epoch);
  void releaseRead() noexcept;
  // Asks for the answer of a pin-list read left on the wire; true while such a read has been
  // asked for and has not ended. Any thread.
  bool askHeldPinRead();
  // With the lock held: marks a read held on the wire asked for and hands back its receive (none
  // when no read is held).
  std::function<void()> takeHeldReceiveLocked();
  // The pin-list read ended: what waited for its answer runs (transfer thread).
  void runAfterPinRead() noexcept;
  void forgetQuietPass() noexcept;
  // Runs the rest of a pass that `startQuietPass` began, on the worker.
  void continuePass(ClipboardPolicyRequest request, ClipboardPollReads reads);
  bool beginQuietPass(ClipboardPolicyRequest& request, bool here);

  IAccessTokenProvider& tokens_;
  const ClipboardSideSettings settings_;
  ClipboardStore store_;
  // Also counted from the transfer thread, by an answer of a quiet pass.
  std::atomic<std::uint64_t> snapshotCounter_ = 0;
  std::atomic<std::uint64_t> workEpoch_ = 0;
  PassFacts passFacts_;
  std::mutex quietLock_;
  std::optional<QuietPass> quiet_;  // guarded by quietLock_
  std::optional<ClipboardHistorySnapshot> confirmed_;
  std::uint64_t confirmedGeneration_ = 0;
  bool pinPollValid_ = false;
  std::int64_t pinPollRevision_ = 0;
  std::uint64_t pinPollGeneration_ = 0;
  std::future<std::string> pinPoll_;
  // Pin-list reads sent and not yet released by their completion, and the token generation the
  // last one found refused (guarded by the lock).
  std::mutex pinReadsLock_;
  std::condition_variable pinReadsGone_;
  int pinReadsHeld_ = 0;
  std::optional<std::uint64_t> pinPollRejected_;
  // Where the pin-list read in flight is, its way to ask for its answer while that waits on the
  // wire, and what runs once the answer is in (guarded by the lock).
  enum class PinReadState { none, sending, held, asked };
  PinReadState pinRead_ = PinReadState::none;
  std::function<void()> heldPinReceive_;
  struct PinAnswerWait;
  std::shared_ptr<PinAnswerWait> pinAnswerWait_;
};

}  // namespace murmurquill
