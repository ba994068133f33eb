#pragma once
// The cross-device clipboard of the signed-in runtime: clips the user copies here are queued and
// uploaded through the backend client, the account's clipboard state is polled every two seconds
// into the shared presentation, and a clip another device of the account has just copied is
// written into the local clipboard when that cannot overwrite something the user copied meanwhile.
//
// Contract
// 1. Everything runs on the UI thread, in the clipboard's change handler that `start` installs;
//    the backend client's answers go only into the mailbox and wake the next tick, so a tick never
//    waits for the network. A tick runs when the clipboard changed, when an answer came, and at the
//    deadline of the next step due (the next poll or upload; 200 ms retries while a capture or a
//    change waits for the clipboard or for a delivery); with none due it does not run. Polls whose
//    answers bring nothing new go on by themselves from the backend client's transfer thread
//    (`syncClipboardPolicyRepeating`): the mailbox keeps such an answer without waking a tick, and
//    the UI thread keeps no poll deadline until an answer brings news or the repetition ends; the
//    next tick, whatever wakes it, takes the last answer kept before anything newer. A tick that
//    throws still arms the next deadline, and its failure is logged once per run of failures.
// 2. At most one poll and one upload are in flight; uploads start at most once a second; at most
//    20 clips wait for upload and 512 analytics event ids are remembered.
// 3. Destruction stops the timer, ends the clipboard session in the shared policy (uploads still
//    queued in the backend client refuse to run) and detaches the presentation. Callbacks that
//    arrive later only touch the mailbox they hold.
// 4. Clip contents never reach a log line or an analytics property.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/ClipboardHistoryPresentation.h"
#include "Services/Backend/ClipboardRuntimePolicy.h"
#include "Services/Backend/SettingsCompletion.h"
#include "Services/Clipboard/ClipboardTransfer.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class HistoryService;
class IMetrics;
class TextInjectionService;
class WindowsClipboardService;

// What the desktop widget hears of the clipboard sync; called on the UI thread.
class IClipboardWidgetObserver {
 public:
  virtual ~IClipboardWidgetObserver() = default;
  virtual void onClipboardHistoryChanged() = 0;
  virtual void onClipboardTransferPending() = 0;
  virtual void onClipboardContentDelivered(const std::string& sourcePlatform) = 0;
};

// The backend client's clipboard requests as the sync uses them; each answers once on the
// client's worker.
class IClipboardSyncBackend {
 public:
  virtual ~IClipboardSyncBackend() = default;
  // A poll, repeated by the client as IClipboardPollRepeat says.
  virtual void syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat> repeat,
                                            std::chrono::milliseconds interval) = 0;
  virtual void uploadClipboardClip(ClipboardTransfer transfer, std::function<bool()> stillWanted,
                                   std::unique_ptr<ClipboardUploadCallback> callback) = 0;
  // Adds a clip captured here to the account's outbox.
  virtual void queueClipboardClip(ClipboardTransfer transfer) = 0;
  virtual void readOutboxClips(std::int64_t revision, std::unique_ptr<ClipboardOutboxCallback> callback) = 0;
  virtual void readImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) = 0;
};

// The system clipboard as the sync uses it (see WindowsClipboardService).
class IClipboardSyncAccess {
 public:
  virtual ~IClipboardSyncAccess() = default;
  virtual std::uint32_t sequenceNumber() = 0;  // any thread
  virtual std::optional<ClipboardTransfer> captureForSync(std::uint32_t& lastSequenceNumber,
                                                          std::future<std::optional<ClipboardTransfer>>& pending) = 0;
  virtual bool writeText(std::uint32_t expectedSequenceNumber, std::u16string_view text) = 0;
  virtual bool writeImage(std::uint32_t expectedSequenceNumber, std::string_view image) = 0;
  // The handler runs after each change of the clipboard, at the deadline `scheduleChangeHandler`
  // set last, and when the waker is called (any thread).
  virtual void setChangeHandler(std::function<void()> handler) = 0;
  virtual void scheduleChangeHandler(std::chrono::milliseconds delay) = 0;
  virtual std::function<void()> changeHandlerWaker() = 0;
};

std::unique_ptr<IClipboardSyncBackend> clipboardSyncBackendOf(HistoryService& client);
std::unique_ptr<IClipboardSyncAccess> clipboardSyncAccessOf(WindowsClipboardService& clipboard);

// What the receive path remembers of the previous answered poll.
struct ClipboardReceiveCursor {
  std::int64_t revision = 0;
  std::int64_t highestSequence = 0;
  std::string serverTime;
  std::chrono::steady_clock::time_point observedAt{};

  // The remote entry to write into the local clipboard after the poll whose answer is `state`, or
  // none. `cursor` is updated (emptied when sync is off for the account).
  static std::optional<ClipboardHistoryEntry> advance(std::optional<ClipboardReceiveCursor>& cursor,
                                                      const ClipboardHistorySnapshot& state,
                                                      std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::time_point captureStartedAt,
                                                      bool clipboardUnchanged);
};

// Milliseconds since 1970 of an ISO 8601 time ("%FT%T", an optional fraction, then "Z", an offset
// or nothing for UTC); none when it does not parse.
std::optional<std::int64_t> parseClipboardTimeMs(std::string_view text);

struct ClipboardSyncServices {
  IClipboardSyncBackend& backend;
  IClipboardSyncAccess& clipboard;
  // True while text delivery uses the clipboard.
  std::function<bool()> deliveryBusy;
  std::shared_ptr<ClipboardRuntimePolicy> policy;
  IMetrics& metrics;
};

class ClipboardSyncRuntime final : public std::enable_shared_from_this<ClipboardSyncRuntime> {
 public:
  // The services must outlive the runtime.
  static std::shared_ptr<ClipboardSyncRuntime> create(ClipboardSyncServices services);
  ~ClipboardSyncRuntime();
  ClipboardSyncRuntime(const ClipboardSyncRuntime&) = delete;
  ClipboardSyncRuntime& operator=(const ClipboardSyncRuntime&) = delete;

  // Installs the clipboard timer's handler (a weak reference to the runtime).
  void start();
  // One sync pass.
  void tick();
  // The presentation holds no unconfirmed switch-off, and the policy and the last accepted state
  // both have history on.
  bool isSyncActive() const;

  // The shared presentation, first brought up to the policy's current generation.
  std::shared_ptr<ClipboardHistoryPresentation> presentation();

  // Where a copy was asked for; it only chooses the analytics value.
  enum class CopyOrigin : std::int32_t { ballMenu = 0, settings = 1 };
  // Puts a history entry on the system clipboard: a text at once (true when written), an image
  // through an image request (false at once). `completion` always learns the final outcome, and
  // every copy is recorded as "clipboard_action_result". Refused while a switch-off is pending,
  // while history is off, or while text delivery holds the clipboard.
  bool copyEntry(const ClipboardHistoryEntry& entry, SettingsCompletion<bool> completion, CopyOrigin origin);
  ObserverConnection addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver> observer);
  // The widget's answers to its prompts: no more introductions, or no more delivery notices.
  void markIntroSeen() noexcept { introSeenHere_ = true; }
  void muteNotifications() noexcept { notificationsMutedHere_ = true; }
  // Fetches an image entry for writing into the clipboard at `expectedSequenceNumber`; the write
  // happens in a later tick and `completion` (may be empty) learns whether it took place.
  void requestImage(const ClipboardHistoryEntry& entry, std::uint32_t expectedSequenceNumber, bool fromSync,
                    std::function<void(bool)> completion);

  struct ImageDelivery {
    std::uint32_t expectedSequenceNumber = 0;
    std::uint64_t generation = 0;
    std::uint64_t deliveryNumber = 0;
    std::int64_t revision = 0;
    std::string sourcePlatform;
    std::string entryId;
    std::string bytes;
    bool fromSync = false;
    std::function<void(bool)> completion;
  };
  // What an answer needs of the poll it answers, as it began.
  struct PollStart {
    std::chrono::steady_clock::time_point at{};
    std::uint32_t sequenceNumber = 0;
    std::uint64_t generation = 0;
  };
  struct Mailbox {
    std::mutex mutex;
    bool snapshotArrived = false;
    std::optional<ClipboardHistorySnapshot> snapshot;
    PollStart snapshotPoll;  // the poll that `snapshot` answers
    std::optional<ClipboardUploadResult> uploadResult;
    std::deque<ImageDelivery> imageDeliveries;
    std::vector<ClipboardTransfer> outboxClips;
    // Set before the first request; has the UI thread run a tick. Called without the lock held.
    std::function<void()> wake;
    // The clipboard's sequence number and the policy's generation, read as each poll begins.
    std::function<std::uint32_t()> sequenceNumber;
    std::shared_ptr<ClipboardRuntimePolicy> policy;
    // A tick is armed and will take what arrives: an answer that repeats the last one (apart
    // from its number and the server's clock) waits for it instead of waking the UI thread.
    bool tickArmed = false;
    // The last poll answer put here, its number and server clock cleared (`answered`: one came).
    bool answered = false;
    std::optional<ClipboardHistorySnapshot> lastAnswer;
    // The repetition whose polls may go on (0: none), the poll of it now out, and whether it goes
    // on by itself (the UI thread then keeps no poll deadline).
    std::uint64_t repetition = 0;
    PollStart current;
    bool carrying = false;
    // The last answer kept while the polls went on by themselves, with its poll and arrival: it
    // brought nothing new, but the next tick still takes it (the server's clock, the freshness of
    // the receive cursor) before anything newer.
    bool keptArrived = false;
    std::optional<ClipboardHistorySnapshot> kept;
    PollStart keptPoll;
    std::chrono::steady_clock::time_point keptAt{};
    // The repetition ended without the answer of a poll it began: the UI thread polls itself.
    bool repetitionEnded = false;
    // ... after the answer of its last poll (`current`), kept: no poll of it was left out.
    bool endedAfterAnswer = false;
  };

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit ClipboardSyncRuntime(ClipboardSyncServices services);

  // What the next tick's deadline depends on, as far as a pass got.
  struct TickFacts {
    bool deliveryBusy = false;
    bool deliveriesHeld = false;
  };
  void runTick(TimePoint now, TickFacts& facts);
  void noteTickFailure(std::string_view where);
  void accept(ClipboardHistorySnapshot snapshot, TimePoint now, bool deliveryBusy);
  // A poll's answer (none: it failed), taken at `now`.
  void takeAnswer(std::optional<ClipboardHistorySnapshot> snapshot, const PollStart& poll, TimePoint now,
                  bool deliveryBusy);
  void receive(TimePoint now, bool deliveryBusy);
  void captureLocalClipboard(TimePoint now);
  void enqueueLocalTransfer(ClipboardTransfer transfer);
  void deliverImage(ImageDelivery& delivery);
  void upload(TimePoint now);
  // Arms the clipboard's deadline for the next step due after a tick at `now`, or leaves none.
  // After a pass that threw, at the earliest the timer's own 200 ms and never none.
  void scheduleNextTick(TimePoint now, bool deliveryBusy, bool deliveriesHeld, bool afterFailure);
  void recordSyncResult(const std::string& transferId, std::string_view stage, bool success,
                        std::string_view contentType, std::string_view sourcePlatform, bool replay);
  // Forgets what the receive path knew and turns every queued clip into a replay.
  void resetDelivery();
  std::int64_t serverNowNs() const;
  std::string serverTimeText(std::int64_t offsetNs) const;
  // The presentation, the request counter and the last seen sequence number are UI-thread state
  // without a lock: a call from another thread is a programming error, caught in debug builds.
  void checkThread();
  bool introSeen() const noexcept { return introSeenHere_ || state_.introSeen; }
  bool notificationsMuted() const noexcept { return notificationsMutedHere_ || state_.notificationsMuted; }

  IClipboardSyncBackend& backend_;
  IClipboardSyncAccess& clipboard_;
  std::function<bool()> deliveryBusy_;
  std::shared_ptr<ClipboardRuntimePolicy> policy_;
  IMetrics& metrics_;
  std::shared_ptr<ObserverList<IClipboardWidgetObserver>> widgetObservers_;
  std::shared_ptr<Mailbox> mailbox_;
  ClipboardHistorySnapshot state_;
  std::optional<ClipboardReceiveCursor> cursor_;
  std::deque<ClipboardTransfer> uploadQueue_;
  std::deque<std::string> sentEventIds_;
  std::string uploadId_;
  std::string uploadKind_;
  std::future<std::optional<ClipboardTransfer>> pendingCapture_;
  std::string captureTimeText_;
  std::uint64_t captureGeneration_ = 0;
  std::int64_t captureRevision_ = 0;
  bool captureDataSync_ = false;
  bool captureReplay_ = false;
  std::uint64_t uploadGeneration_ = 0;
  bool uploadReplay_ = false;
  std::int64_t serverTimeTicks_ = 0;
  bool serverTimeKnown_ = false;
  TimePoint serverTimeObservedAt_{};
  std::shared_ptr<ClipboardHistoryPresentation> presentation_;
  TimePoint nextPollAt_{};
  TimePoint nextUploadAt_{};
  TimePoint pollStartedAt_{};
  TimePoint captureStartedAt_{};
  std::uint32_t lastSequenceNumber_ = 0;
  std::uint32_t sequenceNumberAtPoll_ = 0;
  std::uint64_t seenGeneration_ = 0;
  std::uint64_t generationAtPoll_ = 0;
  std::uint64_t deliveryNumber_ = 0;
  bool pollInFlight_ = false;
  bool pollsCarried_ = false;  // the poll out goes on by itself (see Mailbox::carrying)
  std::uint64_t repetitions_ = 0;
  bool uploadInFlight_ = false;
  bool introSeenHere_ = false;
  bool notificationsMutedHere_ = false;
  bool tickFailing_ = false;  // the last tick threw; its failure is logged already
  std::thread::id thread_;
};

}  // namespace murmurquill
