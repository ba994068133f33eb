#pragma once
// The coordinator's state and its handlers, shared by the coordinator's source files only. Every
// member runs on the coordinator's executor.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Pairs/Capture/FieldCloseTracker.h"
#include "Services/Pairs/Capture/PairCaptureCoordinator.h"
#include "Services/Pairs/Capture/PairMutation.h"
#include "Services/Pairs/Capture/PairOwnershipTracker.h"

namespace murmurquill::pairs {

struct StoreCallbackGate {
  std::mutex mutex;
  std::weak_ptr<PairCaptureCoordinator> coordinator;
  ISerialExecutor* executor = nullptr;
  bool open = true;
};

struct PairCaptureCoordinator::State {
  struct Verification {
    std::string status;
    std::optional<std::string> reason;
  };

  struct Pair;

  struct PendingInsertion {
    DictationObservationContext identity;
    TargetSnapshot target;
    bool hasDetails = false;
    std::u16string t0;
    std::uint64_t autoSuffixLength = 0;
    std::optional<std::u16string> preContext;
    std::optional<std::u16string> postContext;
    std::optional<bool> fieldWasEmpty;
    std::optional<std::uint64_t> anchor;
    std::optional<std::u16string> stagedText;
    std::optional<TextSpan> stagedRange;
    std::int64_t detailsMs = 0;
    bool outcomeKnown = false;
    std::int64_t finishedMs = 0;
    std::int64_t finishedSystemTicks = 0;
    std::int32_t resultCode = 0;
    std::string fieldKey;
    std::shared_ptr<Pair> pair;
    std::string skipReason;
    std::string skipDetail;
    std::vector<std::optional<PairReadback>> readbacks;
    bool verificationReceived = false;
    std::optional<Verification> verification;
    std::optional<PairControlDescription> control;
    std::int64_t announcedMs = 0;
  };

  struct PendingEdit {
    std::string session;
    std::u16string selected;
    std::u16string replacement;
    std::int64_t preparedMs = 0;
    std::int64_t appliedMs = 0;
    bool applied = false;
  };

  struct DeferredClose {
    CloseRequest request;
    std::optional<CloseRequest> candidate;
    std::int64_t value = 0;
    std::int64_t unixMs = 0;
  };

  struct Field {
    std::string key;
    std::string elementIdentity;
    std::uint64_t processCreationTime = 0;
    std::uint64_t sequence = 0;
    TargetSnapshot target;
    std::string appBundle = "unknown";
    std::optional<std::string> appName;
    std::string fieldRole = "unknown";
    std::string boundRole;
    FieldCloseTracker closeTracker;
    PairOwnershipTracker ownership;
    std::vector<std::shared_ptr<Pair>> pairs;
    std::optional<std::int64_t> lastReadingStart;
    std::uint64_t readingSequence = 0;
    std::vector<FieldRead> pendingReads;
    bool overflow = false;
    std::optional<std::int64_t> lastKeyMs;
    std::optional<DeferredClose> deferredClose;
    std::optional<PendingEdit> pendingEdit;
    std::string lastAppliedEdit;
    std::vector<std::u16string> recentTexts;
    std::optional<std::u16string> lastValueText;
    bool userEdited = false;
    bool recentArmed = false;
  };

  struct Pair {
    PairRecord record;
    DictationObservationContext identity;
    TargetSnapshot target;
    std::int64_t openedMs = 0;
    std::int64_t insertionStartMs = 0;
    bool stored = false;
    bool failed = false;
    bool closed = false;
    bool closeSubmitted = false;
    bool closedByTermination = false;
    std::string fieldKey;
    std::map<std::string, std::uint64_t> counterBaseline;
    std::optional<std::u16string> stagedText;
    bool stagedPresent = true;
    bool wholeField = false;
    std::optional<std::uint64_t> anchor;
    bool settled = false;
    std::optional<std::string> capturedElement;
  };

  struct LeftAppEntry {
    PairRecord record;
    std::string pairId;
    std::uint64_t fieldSequence = 0;
    std::uint32_t processId = 0;
    std::uint64_t processCreationTime = 0;
    std::int64_t leftAtMs = 0;
  };

  State(PairCaptureCoordinator& owner, ISerialExecutor& executor, IPairObservationService& observation,
        IPairCaptureStore& store, IPairCaptureTelemetry& telemetry, PairCaptureContext context,
        IPairUploadSink* uploader);

  // Dictations and edits (the coordinator's own source).
  void handleTextMutation(const PairMutation& m);
  void handleObservation(const PairObservationEvent& e);
  void openPair(const std::string& key);
  void reportCaptureSkip(const std::string& key, const std::string& reason, std::string detail);
  void abandonInsertion(const std::string& key);
  void expireStaleInsertions();
  void dropFieldIfEmpty(const std::string& key);
  std::shared_ptr<Field> makeField(const std::string& key, const TargetSnapshot& target, const PendingInsertion& p);

  // Readings and voice edits.
  void processFieldRead(Field& field, FieldRead r);
  void runPendingReads(Field& field);
  void runAllPendingReads();
  void trimPendingReads(Field& field, std::uint64_t extra);
  void applyVerificationReadback(Pair& pair, const PairReadback& readback);
  void updateReadWindow(Field& field);
  void prepareVoiceEdit(Field& field, const PairMutation& m);
  void editApplied(Field& field, const PairMutation& m);
  void editVerified(Field& field, const PairMutation& m);
  void applyVoiceEdit(Field& field, const std::string& session, const std::u16string& selected,
                      const std::u16string& replacement, std::optional<FieldReading> reading);
  bool isAwaitingNestedInsertion(const Field& field) const;
  void filterRestoredDraft(Field& field, FieldReading& reading);
  // `canonicalReading`: the canonical form of the reading's text, as the reading's handling has it.
  void checkStagedTexts(Field& field, const FieldReading& reading, const std::u16string& canonicalReading);
  void rememberRecentText(Field& field, const std::u16string& text);
  void forgetRecentTextsContaining(Field& field, const std::u16string& text);

  // Closing, suspension and loss.
  void closeField(const std::shared_ptr<Field>& field, const CloseRequest& request,
                  const std::optional<CloseRequest>& candidate, std::int64_t value);
  void runDeferredClose(const std::string& fieldKey);
  void suspendAndCloseAll(const std::string& reason);
  void observationLost(const PairObservationEvent& e);
  void appReturned(const PairObservationEvent& e);
  void expireLeftAppEntries();

  // Storage and reporting.
  void submitToStore(PairStoreOperation operation, PairRecord record);
  void storeResult(const PairStoreResult& result);
  void finishPairStorage(const std::shared_ptr<Pair>& pair);
  void reportClosedPair(PairRecord record);
  void requestMaintenance();
  void rememberRejected(const std::string& id);

  std::shared_ptr<Field> fieldOf(const std::string& key) const;
  PairSkipDetails skipDetails(const PendingInsertion& p, const std::string& detail) const;

  PairCaptureCoordinator& owner;
  ISerialExecutor& executor;
  IPairObservationService* observation;
  IPairCaptureStore& store;
  IPairCaptureTelemetry& telemetry;
  PairCaptureContext context;
  IPairUploadSink* uploader;
  std::shared_ptr<StoreCallbackGate> gate;
  std::set<std::string> rejectedIds;
  std::map<std::string, PendingInsertion> pending;
  std::map<std::string, std::shared_ptr<Field>> fields;
  std::map<std::string, std::shared_ptr<Pair>> livePairs;
  std::map<std::string, LeftAppEntry> leftApp;
  std::uint64_t nextFieldSequence = 1;
  std::uint64_t nextRequestId = 1;
  bool suspended = false;
  std::optional<std::int64_t> lastMaintenanceMs;
};

std::unique_ptr<IPairStoreCallback> makeStoreCallback(std::weak_ptr<StoreCallbackGate> gate);
// The application key of a target: the last part of its image path, or "unknown".
std::string appBundleOf(const TargetSnapshot& target);
std::int64_t pairSteadyMs();
std::int64_t pairUnixMs();
// Canonical forms that never throw; nothing for text that is not well formed.
std::optional<std::u16string> lowerCanonicalOf(std::u16string_view text);
bool containsCanonically(std::u16string_view haystack, std::u16string_view needle);

}  // namespace murmurquill::pairs
