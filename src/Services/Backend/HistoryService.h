#pragma once
// The one client of the backend's REST API: history entry updates and mutations, the home summary,
// support feedback, privacy settings, notes, learned languages, the tone data session, and the request queue that every
// later backend request joins.
//
// Where it lives: construction and destruction on one thread that is not its worker (the
// composition root's retire executor); every public operation from any thread.
//
// Contract
// 1. Every network exchange runs on the client's own worker thread, strictly one at a time and
//    in submission order. Submitting costs one lock, one move and one wake-up; callers never
//    wait for the network.
// 2. Each request takes a fresh bearer token right before it is sent; every copy of a token is
//    overwritten with zero bytes before it is released. Tokens are never logged.
// 3. A completion callback is called at most once, on the worker thread, never under the queue
//    lock, and destroyed right after. The exception is a clipboard poll (`syncClipboardPolicy`)
//    whose reads bring no news: it is begun on the caller's thread (or, when the last pass's
//    pinned-list answer had to be asked for first, on the transfer thread where that answer was
//    taken), it sends its pinned-list and policy reads together, and the transfer thread completes
//    it from the policy read's completion. A request destroyed
//    unperformed destroys its callback without calling it. Callbacks must not throw or block on the client.
// 4. Entry updates coalesce per entry: at most one update per entry is queued or running; fields
//    that arrive meanwhile travel in the next one. Fields that arrive before the entry's server id
//    wait for it; the first server id reported for an entry stays. A failed update keeps its
//    fields pending (newer values win) until the next call for that entry.
// 5. A server entry id of 0 or less names no entry: a delete, feedback or text change for it sends
//    nothing and completes with `notFound`.
// 6. Destruction sets the stop flag, wakes the worker and waits until its loop has ended: every
//    request queued before it is still performed, with its callback. Signal the stop token first
//    so that those exchanges end early as cancelled. Never destroy the client from one of its
//    callbacks.
// 7. The worker thread is the client's alone while the client lives. It is not ended with the
//    client: it waits for the next client made, which takes it instead of starting a thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/ClipboardRuntimePolicy.h"
#include "Services/Backend/HomeSummary.h"
#include "Services/Backend/LearnedLanguages.h"
#include "Services/Backend/NotesExchange.h"
#include "Services/Backend/PrivacySettings.h"
#include "Services/Backend/SupportFeedback.h"
#include "Services/Backend/ToneDataSession.h"
#include "Services/History/HistoryEvents.h"
#include "Services/History/HistoryMutationService.h"

namespace murmurquill {

class IAccessTokenProvider;
class IMetrics;

struct HistoryServiceOptions {
  std::filesystem::path clipboardDirectory;  // empty in the authentication-only mode
  // Shared with the clipboard-sync runtime; none in the authentication-only mode, and then every
  // check that reads it is skipped.
  std::shared_ptr<ClipboardRuntimePolicy> clipboardPolicy;
  // The pause before the one retry of a pinned-phrase read answered 429; empty: one second on
  // the worker (a stop request ends it early). Tests record it instead of waiting.
  std::function<void(std::chrono::milliseconds)> clipboardRetryPause;
  std::filesystem::path toneSelectionsPath;  // empty in the authentication-only mode
  // True while the signed-in account is the one the client was built for; the tone session is
  // unavailable otherwise. Empty: no check.
  std::function<bool()> signedInAccountCheck;
  std::string accountId;
  // Overall limit of one asynchronous exchange and per-phase limits of the synchronous ones.
  std::uint64_t exchangeLimitMs = 30000;
  int synchronousStepLimitMs = 10000;
  int asynchronousStepLimitMs = 8000;
};

class HistoryService final : public IHistoryService,
                             public IHomeSummaryService,
                             public IHistoryMutationService,
                             public ISupportFeedbackService,
                             public IPrivacySettingsService,
                             public IClipboardHistoryService,
                             public IToneDataSession {
 public:
  // `tokens` and `metrics` must outlive the client. `restBase` is normalised to end in "/api".
  // Throws std::system_error when no worker thread is free and none can be started.
  HistoryService(IAccessTokenProvider& tokens, std::string restBase, IMetrics& metrics, std::stop_token stop,
                 HistoryServiceOptions options = {});
  // Blocks until every queued request was performed (see contract 6).
  ~HistoryService() override;
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  // IHistoryService
  void historyEntryCreated(std::string entryKey, std::int64_t serverEntryId) override;
  void historyMetadataChanged(std::string entryKey, std::unordered_map<std::string, std::string> fields) override;

  // IHomeSummaryService (see HomeSummary.h)
  void readHomeSummary(std::int32_t days, std::int32_t recentLimit,
                       std::unique_ptr<IHomeSummaryCallback> callback) override;

  // IHistoryMutationService
  void deleteEntry(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) override;
  void sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                         std::unique_ptr<IHistoryMutationCallback> callback) override;
  void updateEntryText(std::int64_t serverEntryId, std::u16string text,
                       std::unique_ptr<IHistoryMutationCallback> callback) override;

  // ISupportFeedbackService (see SupportFeedback.h): no token or a stop request sends nothing and
  // completes with false; a token that is present but empty is sent.
  void submitFeedback(std::string feedbackId, SupportFeedback feedback,
                      std::unique_ptr<ISupportFeedbackCallback> completion) override;

  // IPrivacySettingsService (see PrivacySettings.h): the settings come from "privacy.json" in the
  // clipboard directory at construction and from every answer after.
  PrivacySettingsSnapshot privacySettings() override;
  void updatePrivacySettings(std::optional<PrivacySettingChange> change,
                             std::unique_ptr<PrivacySettingsCallback> callback) override;

  // IClipboardHistoryService (see ClipboardHistory.h)
  bool setClipboardSyncEnabled(bool enabled, std::int64_t reversalRevision) override;
  // A user change turning history off clears the policy's enabled flag, sets localDisablePending
  // and raises the generation before the request is queued.
  void updateClipboardSettings(ClipboardPolicyChange change,
                               std::unique_ptr<ClipboardSnapshotCallback> callback) override;
  void savePinnedPhrase(ClipboardHistoryEntry entry, std::u16string text,
                        std::unique_ptr<ClipboardSnapshotCallback> callback) override;
  void readPinnedImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) override;
  void applyClipboardAction(ClipboardHistoryAction action, ClipboardHistoryEntry entry, std::int64_t expectedRevision,
                            std::unique_ptr<ClipboardSnapshotCallback> callback) override;

  // For the clipboard-sync runtime and the desktop widget.
  void syncClipboardPolicy(std::unique_ptr<ClipboardSnapshotCallback> callback);
  // A poll now, and another `interval` after each one began for as long as `repeat` keeps the
  // answers (see IClipboardPollRepeat): timed on the transfer thread, so at rest that thread alone
  // wakes for them. Ends by itself once the client is ending (`ended` for a poll cut short).
  void syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat> repeat, std::chrono::milliseconds interval);
  // `stillWanted` is asked right before the upload is sent.
  void uploadClipboardClip(ClipboardTransfer transfer, std::function<bool()> stillWanted,
                           std::unique_ptr<ClipboardUploadCallback> callback);
  void updateClipboardNotices(bool muted);
  // Records a captured clip on this device and, while sync is active, in the outbox.
  void queueClipboardClip(ClipboardTransfer transfer);
  // The outbox clips of `revision`, oldest first, marked as replays.
  void readOutboxClips(std::int64_t revision, std::unique_ptr<ClipboardOutboxCallback> callback);

  // IToneDataSession (see ToneDataSession.h). Tone changes and queries join the request queue;
  // the state answers from memory under the queue lock.
  ToneCatalog toneState() override;
  bool isToneSessionAvailable() override;
  ObserverConnection addObserver(std::weak_ptr<IToneObserver> observer) override;
  void submitToneChange(ToneChange change) override;
  ToneSelection toneForApp(const std::string& appId) override;
  void readToneModels(ToneQueryCallback<ToneModels> callback) override;
  void readSharedTone(std::string code, ToneQueryCallback<SharedToneResult> callback) override;
  void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>> callback) override;
  void readToneEvidence(std::int64_t ruleId, ToneQueryCallback<std::vector<ToneTextExample>> callback) override;
  void removeToneRule(std::int64_t ruleId, ToneQueryCallback<bool> callback) override;
  void toneLearningSetting(std::optional<bool> enabled, ToneQueryCallback<ToneLearningSetting> callback) override;
  void readToneExamples(std::string appId, std::string toneId,
                        ToneQueryCallback<std::vector<ToneTextExample>> callback) override;
  void shareTone(std::string appId, std::string toneId, ToneTextExample example,
                 ToneQueryCallback<ToneShareResult> callback) override;

  // Carries one request of the notes synchronisation under "/v1/notes" (see NotesExchange.h).
  void syncNotes(std::u16string method, std::string path, std::optional<std::string> body,
                 std::unique_ptr<INotesResponseCallback> callback, std::u16string contentType);

  // Reads the account's learned dictation languages (empty `codes`) or asks the backend to remove
  // `codes`; the callback gets no list when anything failed, a removed code is still listed, or
  // the token belongs to another account than the one the client was built for.
  void syncLearnedLanguages(std::vector<std::string> codes,
                            std::unique_ptr<ILearnedLanguagesResponseCallback> callback);

  // Runs `task` on the worker in queue order (for requests that complete their own callbacks).
  void runOnWorker(std::function<void()> task);

  // The normalised REST base every request path is appended to.
  const std::string& restBase() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
