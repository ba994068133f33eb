#pragma once
// What the pair capture coordinator uses of its neighbours: the observation service that binds and
// watches fields (and its events), the pair store with its request and result records, and the
// uploader told about every pair whose close the store confirmed.
//
// Contract
// 1. The observation service calls its observers on its own thread; the store calls a request's
//    callback once, on its worker, or at once on the submitting thread for a refused request
//    (status 3, empty list). The coordinator only copies and posts what it hears.
// 2. Times: steady milliseconds in observation events, Unix milliseconds in store requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Focus/TargetRecords.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Pairs/Capture/FieldObservation.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"
#include "Services/Pairs/Capture/PairRecord.h"

namespace murmurquill::pairs {

// What the observation service learned of a control it could not bind; passed on unchanged in the
// skipped-capture report.
struct PairControlDescription {
  std::int64_t controlType = 0;
  bool keyboardFocusable = false;
  bool hasTextPattern = false;
  std::int64_t valueLength = 0;
};

enum class PairObservationKind : std::int32_t {
  bound = 0,
  bindFailed = 1,
  fieldRead = 2,  // any value other than the named ones carries a `FieldRead`
  appReturned = 3,
  observationLost = 4,
  minuteTick = 5,
};

struct PairObservationEvent {
  PairObservationKind kind = PairObservationKind::fieldRead;
  std::string key;  // the field key; the pair id for an application return
  std::uint64_t fieldSequence = 0;
  FieldRead read;
  // Bound.
  std::string elementIdentity;
  std::string appBundle;
  std::optional<std::string> appName;
  std::string fieldRole;
  std::uint64_t processCreationTime = 0;
  std::string boundRole;
  // Bind failed.
  std::string reason;
  std::optional<PairControlDescription> control;
  // Application returned.
  std::int64_t returnTimeMs = 0;
  // Observation lost.
  std::optional<PairOperationFault> fault;
};

class IPairObservationObserver {
 public:
  virtual ~IPairObservationObserver() = default;
  virtual void onObservation(const PairObservationEvent& event) = 0;
};

struct PairReadWindow {
  std::optional<std::uint64_t> anchor;
  std::uint64_t budget = 0;
  friend bool operator==(const PairReadWindow&, const PairReadWindow&) = default;
};

struct PairAppReturnWatch {
  std::string pairId;
  std::uint64_t fieldSequence = 0;
  std::uint32_t processId = 0;
  std::uint64_t processCreationTime = 0;
  std::int64_t leftAtMs = 0;
};

class IPairObservationService {
 public:
  virtual ~IPairObservationService() = default;
  virtual bool isAvailable() const = 0;
  virtual ObserverConnection addObserver(const std::weak_ptr<IPairObservationObserver>& observer) = 0;
  virtual void observe(const std::string& fieldKey, std::uint64_t fieldSequence, const TargetSnapshot& target,
                       std::optional<std::uint64_t> anchor, const std::u16string& t0) = 0;
  virtual void requestRead(const std::string& fieldKey, const std::string& reason, std::int64_t delayMs) = 0;
  virtual void setReadWindow(const std::string& fieldKey, std::uint64_t fieldSequence, PairReadWindow window) = 0;
  virtual void stopObserving(const std::string& fieldKey) = 0;
  virtual void watchAppReturn(const PairAppReturnWatch& watch) = 0;
  virtual void stop() = 0;
};

enum class PairStoreOperation : std::int32_t {
  insert = 0,
  update = 1,
  close = 2,
  repairAndList = 3,  // close earlier runs' open pairs, list closed pairs not yet reported
  purge = 4,
  listRecent = 5,  // closed pairs, newest first
  flag = 6,
  markEnqueued = 7,
  markFlagEnqueued = 8,
  listUploadable = 9,  // closed pairs the uploader may still send
  recordUploadReceipt = 10,
};

enum class PairStoreStatus : std::int32_t { ok = 0, noRow = 1, unchanged = 2, failed = 3 };

inline constexpr std::uint64_t pairStoreListLimit = 50;

struct PairStoreRequest {
  std::uint64_t requestId = 0;
  PairStoreOperation operation = PairStoreOperation::insert;
  PairRecord record;
  std::int64_t requestedAtMs = 0;
  std::uint64_t listLimit = pairStoreListLimit;
};

struct PairStoreResult {
  std::uint64_t requestId = 0;
  PairStoreOperation operation = PairStoreOperation::insert;
  PairStoreStatus status = PairStoreStatus::failed;
  PairRecord record;
  std::vector<PairRecord> list;
};

class IPairStoreCallback {
 public:
  virtual ~IPairStoreCallback() = default;
  virtual void complete(PairStoreResult result) = 0;
};

class IPairCaptureStore {
 public:
  virtual ~IPairCaptureStore() = default;
  virtual void submit(PairStoreRequest request, std::unique_ptr<IPairStoreCallback> callback) = 0;
  virtual void shutdown() = 0;
};

class IPairUploadSink {
 public:
  virtual ~IPairUploadSink() = default;
  virtual void upload(const PairRecord& pair) = 0;
};

}  // namespace murmurquill::pairs
