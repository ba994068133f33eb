#include "App/Composition/ClipboardSyncRuntime.h"

#include <algorithm>
#include <cassert>
#include <random>
#include <sstream>
#include <utility>

#include <date/date.h>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Clipboard/ClipboardService.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {
namespace {

constexpr std::size_t uploadQueueLimit = 20;
constexpr std::size_t sentEventLimit = 512;
constexpr std::chrono::nanoseconds pollInterval{2000000000};
constexpr std::chrono::nanoseconds uploadInterval{1000000000};
constexpr std::chrono::nanoseconds freshAnswer{3000000000};
// How soon a tick looks again at a capture still being read, or at a change it could not take yet
// (another application held the clipboard, or a delivery did).
constexpr std::chrono::milliseconds retryInterval{200};
constexpr std::int64_t dayNs = 86400LL * 1000000000LL;

class HistoryServiceSyncBackend final : public IClipboardSyncBackend {
 public:
  explicit HistoryServiceSyncBackend(HistoryService& client) : client_(client) {}
  void syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat> repeat,
                                    std::chrono::milliseconds interval) override {
    client_.syncClipboardPolicyRepeating(std::move(repeat), interval);
  }
  void uploadClipboardClip(ClipboardTransfer transfer, std::function<bool()> stillWanted,
                           std::unique_ptr<ClipboardUploadCallback> callback) override {
    client_.uploadClipboardClip(std::move(transfer), std::move(stillWanted), std::move(callback));
  }
  void queueClipboardClip(ClipboardTransfer transfer) override { client_.queueClipboardClip(std::move(transfer)); }
  void readOutboxClips(std::int64_t revision, std::unique_ptr<ClipboardOutboxCallback> callback) override {
    client_.readOutboxClips(revision, std::move(callback));
  }
  void readImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) override {
    client_.readPinnedImage(std::move(entry), std::move(callback));
  }

 private:
  HistoryService& client_;
};

class WindowsClipboardSyncAccess final : public IClipboardSyncAccess {
 public:
  explicit WindowsClipboardSyncAccess(WindowsClipboardService& clipboard) : clipboard_(clipboard) {}
  std::uint32_t sequenceNumber() override { return platform::clipboard::clipboardSequenceNumber(); }
  std::optional<ClipboardTransfer> captureForSync(std::uint32_t& lastSequenceNumber,
                                                  std::future<std::optional<ClipboardTransfer>>& pending) override {
    return clipboard_.captureForSync(lastSequenceNumber, pending);
  }
  bool writeText(std::uint32_t expectedSequenceNumber, std::u16string_view text) override {
    return clipboard_.writeText(expectedSequenceNumber, text);
  }
  bool writeImage(std::uint32_t expectedSequenceNumber, std::string_view image) override {
    return clipboard_.writeImage(expectedSequenceNumber, image);
  }
  void setChangeHandler(std::function<void()> handler) override { clipboard_.setChangeHandler(std::move(handler)); }
  void scheduleChangeHandler(std::chrono::milliseconds delay) override { clipboard_.scheduleChangeHandler(delay); }
  std::function<void()> changeHandlerWaker() override { return clipboard_.changeHandlerWaker(); }

 private:
  WindowsClipboardService& clipboard_;
};

void wakeTicks(const ClipboardSyncRuntime::Mailbox& mailbox) {
  if (mailbox.wake) mailbox.wake();
}

// A poll answer as the mailbox remembers it: what every answer changes (its number, the server's
// clock) does not make it news.
std::optional<ClipboardHistorySnapshot> answerContent(const std::optional<ClipboardHistorySnapshot>& answer) {
  std::optional<ClipboardHistorySnapshot> content = answer;
  if (content) {
    content->sequence = 0;
    content->serverTime.clear();
  }
  return content;
}

// The backend client's answers, kept for the next tick; each holds the mailbox only, so an answer
// that comes after the runtime is gone touches nothing else. One repetition of polls: each tick
// that polls begins one, which lasts until an answer brings news (or it ends).
class PollRepeat final : public IClipboardPollRepeat {
 public:
  PollRepeat(std::shared_ptr<ClipboardSyncRuntime::Mailbox> box, std::uint64_t id)
      : mailbox_(std::move(box)), id_(id) {}

  bool beginning() override {
    ClipboardSyncRuntime::PollStart poll;
    poll.at = platform::steadyNow();
    // Under the lock, which the runtime's end takes before its clipboard may go: the clipboard's
    // own lock is taken inside it, never the other way round.
    std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->repetition != id_) return false;
    if (mailbox_->sequenceNumber) poll.sequenceNumber = mailbox_->sequenceNumber();
    if (mailbox_->policy) poll.generation = mailbox_->policy->generation.load();
    mailbox_->current = poll;
    lastAnswered_ = false;
    return true;
  }

  bool answered(std::optional<ClipboardHistorySnapshot> result, bool willRepeat) override {
    bool wake = true;
    {
      std::optional<ClipboardHistorySnapshot> content = answerContent(result);
      std::lock_guard lock(mailbox_->mutex);
      // An answer of a repetition already over (the runtime is gone) is dropped.
      if (mailbox_->repetition != id_) return false;
      // At rest every poll brings the same state. Where the client polls again by itself, the
      // answer is kept for whichever tick comes next and the polls go on without the UI thread;
      // elsewhere it is taken by the tick already armed (the next poll's), so the UI thread wakes
      // once per poll instead of twice. Anything new, a failure after an answer included, is
      // taken at once.
      const bool news = !mailbox_->answered || content != mailbox_->lastAnswer;
      mailbox_->answered = true;
      mailbox_->lastAnswer = std::move(content);
      if (!news && willRepeat) {
        mailbox_->carrying = true;
        mailbox_->keptArrived = true;
        mailbox_->kept = std::move(result);
        mailbox_->keptPoll = mailbox_->current;
        mailbox_->keptAt = platform::steadyNow();
        lastAnswered_ = true;
        return true;
      }
      mailbox_->repetition = 0;
      mailbox_->carrying = false;
      mailbox_->snapshot = std::move(result);
      mailbox_->snapshotPoll = mailbox_->current;
      mailbox_->snapshotArrived = true;
      wake = news || !mailbox_->tickArmed;
    }
    if (wake) wakeTicks(*mailbox_);
    return false;
  }

  void ended() override {
    {
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->repetition != id_) return;
      mailbox_->repetition = 0;
      mailbox_->carrying = false;
      mailbox_->repetitionEnded = true;
      mailbox_->endedAfterAnswer = lastAnswered_;
    }
    wakeTicks(*mailbox_);
  }

 private:
  std::shared_ptr<ClipboardSyncRuntime::Mailbox> mailbox_;
  const std::uint64_t id_;
  // The poll that began last was answered (and kept): the repetition ended between two polls.
  // Guarded by the mailbox's lock.
  bool lastAnswered_ = false;
};

struct UploadAnswer final : ClipboardUploadCallback {
  explicit UploadAnswer(std::shared_ptr<ClipboardSyncRuntime::Mailbox> box) : mailbox(std::move(box)) {}
  void onResult(ClipboardUploadResult result) override {
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->uploadResult = result;
    }
    wakeTicks(*mailbox);
  }
  std::shared_ptr<ClipboardSyncRuntime::Mailbox> mailbox;
};

struct OutboxAnswer final : ClipboardOutboxCallback {
  explicit OutboxAnswer(std::shared_ptr<ClipboardSyncRuntime::Mailbox> box) : mailbox(std::move(box)) {}
  void onResult(std::vector<ClipboardTransfer> result) override {
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->outboxClips = std::move(result);
    }
    wakeTicks(*mailbox);
  }
  std::shared_ptr<ClipboardSyncRuntime::Mailbox> mailbox;
};

struct ImageAnswer final : ClipboardImageCallback {
  ImageAnswer(std::shared_ptr<ClipboardSyncRuntime::Mailbox> box, ClipboardSyncRuntime::ImageDelivery d)
      : mailbox(std::move(box)), delivery(std::move(d)) {}
  void onResult(std::string result) override {
    delivery.bytes = std::move(result);
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->imageDeliveries.push_back(std::move(delivery));
    }
    wakeTicks(*mailbox);
  }
  std::shared_ptr<ClipboardSyncRuntime::Mailbox> mailbox;
  ClipboardSyncRuntime::ImageDelivery delivery;
};

// A version-4 id from the system's random device, one draw per byte.
std::string newTransferId() {
  std::random_device device;
  UuidBytes bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device() & 0xffU);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0fU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3fU) | 0x80U);
  return formatUuid(bytes);
}

std::string formatTimeText(std::int64_t unixNs) {
  const std::int64_t ms = unixNs >= 0 ? unixNs / 1000000 : -((-unixNs + 999999) / 1000000);
  const date::sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(ms)};
  return date::format("%FT%T", time) + "Z";
}

// Times of the server and of our own captures are compared as instants; a text that does not
// parse falls back to its bytes.
int compareTimes(const std::string& a, const std::string& b) {
  const auto left = parseClipboardTimeMs(a);
  const auto right = parseClipboardTimeMs(b);
  if (left && right) return *left < *right ? -1 : (*left > *right ? 1 : 0);
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string_view normalisedPlatform(std::string_view platform) {
  if (platform == "mac" || platform == "ios" || platform == "android" || platform == "windows") return platform;
  return "unknown";
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::unique_ptr<IClipboardSyncBackend> clipboardSyncBackendOf(HistoryService& client) {
  return std::make_unique<HistoryServiceSyncBackend>(client);
}

std::unique_ptr<IClipboardSyncAccess> clipboardSyncAccessOf(WindowsClipboardService& clipboard) {
  return std::make_unique<WindowsClipboardSyncAccess>(clipboard);
}

std::optional<std::int64_t> parseClipboardTimeMs(std::string_view text) {
  if (text.size() < 19 || text.size() > 40) return std::nullopt;
  std::string value(text);
  std::string zone;
  // The zone is whatever follows the seconds and their fraction.
  std::size_t end = 19;
  if (end < value.size() && value[end] == '.') {
    ++end;
    while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  }
  zone = value.substr(end);
  value.resize(end);
  std::istringstream in(value);
  date::sys_time<std::chrono::microseconds> time;
  in >> date::parse("%FT%T", time);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  const auto ymd = date::year_month_day(date::floor<date::days>(time));
  if (!ymd.ok() || ymd.year() < date::year(1970) || ymd.year() > date::year(9999)) return std::nullopt;
  std::int64_t offsetMinutes = 0;
  if (!zone.empty() && zone != "Z" && zone != "z") {
    const char sign = zone[0];
    std::string digits = zone.substr(1);
    if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
    if ((sign != '+' && sign != '-') || digits.size() != 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const int hours = std::stoi(digits.substr(0, 2));
    const int minutes = std::stoi(digits.substr(2, 2));
    if (hours > 23 || minutes > 59) return std::nullopt;
    offsetMinutes = (sign == '+' ? 1 : -1) * (hours * 60 + minutes);
  }
  const std::int64_t ms = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
  return ms - offsetMinutes * 60000;
}

std::optional<ClipboardHistoryEntry> ClipboardReceiveCursor::advance(std::optional<ClipboardReceiveCursor>& cursor,
                                                                     const ClipboardHistorySnapshot& state,
                                                                     std::chrono::steady_clock::time_point now,
                                                                     std::chrono::steady_clock::time_point capturedAt,
                                                                     bool clipboardUnchanged) {
  if (!state.enabled || !state.dataSyncEnabled) {
    cursor.reset();
    return std::nullopt;
  }
  const std::optional<ClipboardReceiveCursor> previous = cursor;
  std::int64_t highest = previous && previous->revision == state.revision ? previous->highestSequence : 0;
  for (const auto& entry : state.entries) highest = std::max(highest, entry.cloudId);
  cursor = ClipboardReceiveCursor{state.revision, highest, state.serverTime, now};
  if (!previous || !clipboardUnchanged || state.revision != previous->revision ||
      !(capturedAt < previous->observedAt) || now < previous->observedAt || now - previous->observedAt > freshAnswer ||
      state.serverTime.empty() || compareTimes(state.serverTime, previous->serverTime) < 0) {
    return std::nullopt;
  }
  const ClipboardHistoryEntry* best = nullptr;
  for (const auto& entry : state.entries) {
    if (entry.pinned || entry.replay || entry.cloudId <= previous->highestSequence) continue;
    if (entry.deviceId == state.deviceId) continue;
    if (compareTimes(entry.receivedAt, previous->serverTime) < 0) continue;
    if (!best || entry.cloudId > best->cloudId) best = &entry;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::shared_ptr<ClipboardSyncRuntime> ClipboardSyncRuntime::create(ClipboardSyncServices services) {
  return std::shared_ptr<ClipboardSyncRuntime>(new ClipboardSyncRuntime(std::move(services)));
}

ClipboardSyncRuntime::ClipboardSyncRuntime(ClipboardSyncServices services)
    : backend_(services.backend),
      clipboard_(services.clipboard),
      deliveryBusy_(std::move(services.deliveryBusy)),
      policy_(std::move(services.policy)),
      metrics_(services.metrics),
      widgetObservers_(std::make_shared<ObserverList<IClipboardWidgetObserver>>()),
      mailbox_(std::make_shared<Mailbox>()),
      presentation_(std::make_shared<ClipboardHistoryPresentation>()) {
  if (!policy_) policy_ = std::make_shared<ClipboardRuntimePolicy>();
  mailbox_->wake = clipboard_.changeHandlerWaker();
  mailbox_->sequenceNumber = [&clipboard = clipboard_] { return clipboard.sequenceNumber(); };
  mailbox_->policy = policy_;
}

ClipboardSyncRuntime::~ClipboardSyncRuntime() {
  // The presentation outlives the runtime in the pages that hold it: it empties, and its listener
  // hears that once more before it is let go.
  std::function<void()> listener = std::exchange(presentation_->listener, nullptr);
  presentation_->invalidate(std::max(presentation_->current.generation, policy_->generation.load()) + 1);
  presentation_->detach();
  if (listener) {
    try {
      listener();
    } catch (...) {
      // The session is ending: a listener that throws must not keep it from ending.
    }
  }
  policy_->sessionEnded = true;
  ++policy_->generation;
  {
    // The polls that go on by themselves stop at their next step, before the clipboard whose
    // sequence number they read may go.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->repetition = 0;
    mailbox_->carrying = false;
  }
  clipboard_.setChangeHandler({});
  widgetObservers_->close();
}

void ClipboardSyncRuntime::start() {
  lastSequenceNumber_ = clipboard_.sequenceNumber();
  clipboard_.setChangeHandler([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->tick();
  });
  // The first poll goes at once.
  clipboard_.scheduleChangeHandler(std::chrono::milliseconds(0));
}

ObserverConnection ClipboardSyncRuntime::addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver> observer) {
  return widgetObservers_->add(observer);
}

bool ClipboardSyncRuntime::isSyncActive() const {
  return !presentation_->switchOffPending() && policy_->enabled.load() && state_.enabled;
}

void ClipboardSyncRuntime::resetDelivery() {
  cursor_.reset();
  ++deliveryNumber_;
  for (auto& transfer : uploadQueue_) transfer.replay = true;
}

std::int64_t ClipboardSyncRuntime::serverNowNs() const {
  if (!serverTimeKnown_) return platform::systemTimeUnixTicks() * 100;
  return serverTimeTicks_ * 100 +
         std::chrono::duration_cast<std::chrono::nanoseconds>(platform::steadyNow() - serverTimeObservedAt_).count();
}

std::string ClipboardSyncRuntime::serverTimeText(std::int64_t offsetNs) const {
  return formatTimeText(serverNowNs() - offsetNs);
}

void ClipboardSyncRuntime::checkThread() {
  // The first call names the thread: the clipboard timer's, or a page's on the same UI thread.
  if (thread_ == std::thread::id{}) thread_ = std::this_thread::get_id();
  assert(thread_ == std::this_thread::get_id() && "the clipboard runtime is used on its UI thread only");
}

void ClipboardSyncRuntime::tick() {
  checkThread();
  const TimePoint now = platform::steadyNow();
  // The clipboard's timer is one-shot and only a tick arms it again: a pass that throws (a
  // listener, an observer, the analytics, a backend or clipboard call) must still arm the next
  // one, or the sync would stop for the rest of the session.
  TickFacts facts;
  bool failed = false;
  try {
    runTick(now, facts);
  } catch (...) {
    failed = true;
    noteTickFailure("pass");
  }
  try {
    scheduleNextTick(now, facts.deliveryBusy, facts.deliveriesHeld, failed);
  } catch (...) {
    failed = true;
    noteTickFailure("schedule");
    try {
      clipboard_.scheduleChangeHandler(std::chrono::duration_cast<std::chrono::milliseconds>(pollInterval));
    } catch (...) {
      // Nothing is left to arm the timer with; the next clipboard change or answer wakes a tick.
    }
  }
  if (!failed) tickFailing_ = false;
}

void ClipboardSyncRuntime::noteTickFailure(std::string_view where) {
  // Once per run of failing ticks: a cause that stays would otherwise write a line every 200 ms.
  // The kind only: an exception's text may carry a clip's content.
  if (tickFailing_) return;
  tickFailing_ = true;
  writeRecordingDiagnostic("stage=clipboard_sync_tick_failed at=", where, " reason=", platform::currentExceptionKind());
}

void ClipboardSyncRuntime::runTick(TimePoint now, TickFacts& facts) {
  const std::uint64_t generation = policy_->generation.load();
  if (generation != seenGeneration_) {
    presentation_->invalidate(generation);
    widgetObservers_->notify(&IClipboardWidgetObserver::onClipboardHistoryChanged);
    seenGeneration_ = generation;
    cursor_.reset();
    uploadQueue_.clear();
    lastSequenceNumber_ = clipboard_.sequenceNumber();
  }
  const bool busy = deliveryBusy_ && deliveryBusy_();
  facts.deliveryBusy = busy;
  const bool active = isSyncActive();
  if (active && !busy) {
    captureLocalClipboard(now);
  } else if (!active) {
    // What is copied while sync is off is never picked up later.
    lastSequenceNumber_ = clipboard_.sequenceNumber();
  }

  bool snapshotArrived = false;
  bool deliveriesHeld = false;
  std::optional<ClipboardHistorySnapshot> snapshot;
  PollStart snapshotPoll;
  bool keptArrived = false;
  std::optional<ClipboardHistorySnapshot> kept;
  PollStart keptPoll;
  TimePoint keptAt{};
  bool repetitionEnded = false;
  bool endedAfterAnswer = false;
  PollStart endedPoll;
  std::optional<ClipboardUploadResult> uploadResult;
  std::deque<ImageDelivery> deliveries;
  {
    std::lock_guard lock(mailbox_->mutex);
    // From here until this tick arms the next one, an answer wakes a tick of its own.
    mailbox_->tickArmed = false;
    snapshotArrived = std::exchange(mailbox_->snapshotArrived, false);
    snapshot = std::exchange(mailbox_->snapshot, std::nullopt);
    snapshotPoll = mailbox_->snapshotPoll;
    keptArrived = std::exchange(mailbox_->keptArrived, false);
    kept = std::exchange(mailbox_->kept, std::nullopt);
    keptPoll = mailbox_->keptPoll;
    keptAt = mailbox_->keptAt;
    repetitionEnded = std::exchange(mailbox_->repetitionEnded, false);
    endedAfterAnswer = std::exchange(mailbox_->endedAfterAnswer, false);
    endedPoll = mailbox_->current;
    pollsCarried_ = mailbox_->carrying;
    uploadResult = std::exchange(mailbox_->uploadResult, std::nullopt);
    if (!busy) deliveries.swap(mailbox_->imageDeliveries);
    deliveriesHeld = !mailbox_->imageDeliveries.empty();
    facts.deliveriesHeld = deliveriesHeld;
    const bool acceptOutbox = isSyncActive() && policy_->syncActive.load();
    for (auto clip = mailbox_->outboxClips.rbegin(); clip != mailbox_->outboxClips.rend(); ++clip) {
      if (!acceptOutbox || uploadQueue_.size() >= uploadQueueLimit || clip->revision != state_.revision) continue;
      const bool queued = std::any_of(uploadQueue_.begin(), uploadQueue_.end(),
                                      [&](const ClipboardTransfer& t) { return t.transferId == clip->transferId; });
      if (!queued) uploadQueue_.push_front(std::move(*clip));
    }
    mailbox_->outboxClips.clear();
  }

  if (uploadResult) {
    uploadInFlight_ = false;
    if (!uploadQueue_.empty() && uploadQueue_.front().transferId == uploadId_) {
      if (*uploadResult == ClipboardUploadResult::RetryLater) {
        for (auto& transfer : uploadQueue_) transfer.replay = true;
        cursor_.reset();
      } else {
        uploadQueue_.pop_front();
      }
    }
    if (isSyncActive() && uploadGeneration_ == seenGeneration_) {
      recordSyncResult(uploadId_, "upload", *uploadResult == ClipboardUploadResult::Uploaded, uploadKind_, "windows",
                       uploadReplay_);
    }
  }

  // An answer kept while the polls went on by themselves comes before the one that ended them.
  if (keptArrived) takeAnswer(std::move(kept), keptPoll, keptAt, busy);
  if (snapshotArrived) {
    pollInFlight_ = false;
    nextPollAt_ = snapshotPoll.at + pollInterval;
    takeAnswer(std::move(snapshot), snapshotPoll, now, busy);
  } else if (repetitionEnded && !pollsCarried_) {
    // The client could not go on polling: the next poll is this thread's. A poll of it left
    // unanswered is made again at once; after an answer it kept, the next is due when the
    // client's own would have been (its next poll could not be timed, say a thread start was
    // refused), so a cause that stays is met at the poll's pace, not in a loop of polls.
    pollInFlight_ = false;
    nextPollAt_ = endedAfterAnswer ? endedPoll.at + pollInterval : now;
  }

  for (auto& delivery : deliveries) {
    // One delivery that throws does not take the others, already out of the mailbox, with it.
    try {
      deliverImage(delivery);
    } catch (...) {
      noteTickFailure("image_delivery");
    }
  }

  if (!pollInFlight_ && !(now < nextPollAt_)) {
    nextPollAt_ = now + pollInterval;
    pollInFlight_ = true;
    const std::uint64_t repetition = ++repetitions_;
    {
      std::lock_guard lock(mailbox_->mutex);
      mailbox_->repetition = repetition;
      mailbox_->carrying = false;
    }
    try {
      backend_.syncClipboardPolicyRepeating(std::make_shared<PollRepeat>(mailbox_, repetition),
                                            std::chrono::duration_cast<std::chrono::milliseconds>(pollInterval));
    } catch (...) {
      // No answer comes for a request that was not made: the next poll is due at its interval.
      pollInFlight_ = false;
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->repetition == repetition) mailbox_->repetition = 0;
      throw;
    }
  }
  upload(now);
}

void ClipboardSyncRuntime::scheduleNextTick(TimePoint now, bool deliveryBusy, bool deliveriesHeld, bool afterFailure) {
  std::optional<TimePoint> due;
  const auto consider = [&](TimePoint at) {
    if (!due || at < *due) due = at;
  };
  // While the poll is out the tick still comes at the next poll's time, to take an answer that
  // brought no news (see `PollAnswer`); an answer not in by then wakes a tick itself.
  // Polls that go on by themselves need no deadline here.
  if (!pollsCarried_ && (!pollInFlight_ || now < nextPollAt_)) consider(nextPollAt_);
  if (!uploadInFlight_ && !uploadQueue_.empty() && isSyncActive() && policy_->syncActive.load() && cursor_) {
    consider(nextUploadAt_);
  }
  const bool changeNotTaken = isSyncActive() && clipboard_.sequenceNumber() != lastSequenceNumber_;
  if (pendingCapture_.valid() || changeNotTaken || (deliveryBusy && deliveriesHeld)) consider(now + retryInterval);
  // A pass that failed may not have got as far as what it was due to do: it is tried again at the
  // timer's own pace, never at once, so a fault that stays cannot spin the UI thread.
  if (afterFailure) consider(now + retryInterval);
  if (due) {
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    clipboard_.scheduleChangeHandler(std::max(delay, afterFailure ? retryInterval : std::chrono::milliseconds(0)));
  }
  // Only once the timer is armed may an answer leave itself to it.
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->tickArmed = due.has_value();
}

void ClipboardSyncRuntime::upload(TimePoint now) {
  if (!isSyncActive() || !policy_->syncActive.load() || !cursor_ || uploadInFlight_ || uploadQueue_.empty() ||
      now < nextUploadAt_) {
    return;
  }
  const ClipboardTransfer& front = uploadQueue_.front();
  const std::string cutoff = serverTimeText(dayNs);
  if (front.revision != state_.revision || compareTimes(front.capturedAt, cutoff) <= 0) {
    uploadQueue_.pop_front();
    return;
  }
  uploadInFlight_ = true;
  uploadId_ = front.transferId;
  uploadKind_ = front.kind;
  uploadGeneration_ = seenGeneration_;
  uploadReplay_ = front.replay;
  nextUploadAt_ = now + uploadInterval;
  try {
    backend_.uploadClipboardClip(
        front,
        [policy = policy_, generation = uploadGeneration_] {
          return !policy->sessionEnded.load() && policy->enabled.load() && policy->syncActive.load() &&
                 policy->generation.load() == generation;
        },
        std::make_unique<UploadAnswer>(mailbox_));
  } catch (...) {
    // The clip stays queued and is tried again at the next upload time.
    uploadInFlight_ = false;
    throw;
  }
}

void ClipboardSyncRuntime::deliverImage(ImageDelivery& delivery) {
  const ClipboardHistorySnapshot& target = delivery.fromSync ? state_ : presentation_->current;
  const bool wanted = isSyncActive() && (!delivery.fromSync || policy_->syncActive.load()) &&
                      delivery.deliveryNumber == deliveryNumber_ && delivery.generation == policy_->generation.load() &&
                      delivery.revision == target.revision &&
                      std::any_of(target.entries.begin(), target.entries.end(),
                                  [&](const ClipboardHistoryEntry& entry) { return entry.id == delivery.entryId; });
  if (!wanted) {
    if (delivery.completion) delivery.completion(false);
    return;
  }
  const bool written = clipboard_.writeImage(delivery.expectedSequenceNumber, delivery.bytes);
  if (delivery.fromSync) {
    recordSyncResult(delivery.entryId, "content_received", !delivery.bytes.empty(), "image", delivery.sourcePlatform,
                     false);
    recordSyncResult(delivery.entryId, "system_clipboard_written", written, "image", delivery.sourcePlatform, false);
  }
  if (delivery.completion) delivery.completion(written);
  if (written) {
    lastSequenceNumber_ = clipboard_.sequenceNumber();
    if (delivery.fromSync && !notificationsMuted()) {
      widgetObservers_->notify(&IClipboardWidgetObserver::onClipboardContentDelivered, delivery.sourcePlatform);
    }
  }
}

void ClipboardSyncRuntime::takeAnswer(std::optional<ClipboardHistorySnapshot> snapshot, const PollStart& poll,
                                      TimePoint now, bool deliveryBusy) {
  pollStartedAt_ = poll.at;
  sequenceNumberAtPoll_ = poll.sequenceNumber;
  generationAtPoll_ = poll.generation;
  if (snapshot && generationAtPoll_ == seenGeneration_) {
    accept(std::move(*snapshot), now, deliveryBusy);
    return;
  }
  if (!snapshot && generationAtPoll_ == seenGeneration_ && !presentation_->hasSnapshot && !presentation_->loadFailed) {
    presentation_->loadFailed = true;
    if (presentation_->listener) presentation_->listener();
  }
  resetDelivery();
}

void ClipboardSyncRuntime::accept(ClipboardHistorySnapshot snapshot, TimePoint now, bool deliveryBusy) {
  const bool wasEnabled = state_.enabled;
  state_ = std::move(snapshot);
  if (!state_.serverTime.empty()) {
    if (const auto ms = parseClipboardTimeMs(state_.serverTime)) {
      serverTimeTicks_ = *ms * 10000;
      serverTimeKnown_ = true;
      serverTimeObservedAt_ = pollStartedAt_;
    }
  }
  presentation_->update(state_);
  const bool active = isSyncActive();
  if (active && policy_->syncActive.load()) {
    if (!wasEnabled) {
      lastSequenceNumber_ = clipboard_.sequenceNumber();
      backend_.readOutboxClips(state_.revision, std::make_unique<OutboxAnswer>(mailbox_));
    }
    if (state_.dataSyncEnabled) {
      receive(now, deliveryBusy);
    } else {
      resetDelivery();
    }
    return;
  }
  if (!active && wasEnabled) widgetObservers_->notify(&IClipboardWidgetObserver::onClipboardHistoryChanged);
  cursor_.reset();
  uploadQueue_.clear();
}

void ClipboardSyncRuntime::receive(TimePoint now, bool deliveryBusy) {
  const bool unchanged =
      !deliveryBusy && now - pollStartedAt_ <= freshAnswer && clipboard_.sequenceNumber() == sequenceNumberAtPoll_;
  const auto entry = ClipboardReceiveCursor::advance(cursor_, state_, now, captureStartedAt_, unchanged);
  if (!entry) return;
  ++deliveryNumber_;
  if (entry->image) {
    requestImage(*entry, sequenceNumberAtPoll_, true, nullptr);
    return;
  }
  const std::string_view kind =
      startsWith(entry->text, u"https://") || startsWith(entry->text, u"http://") ? "link" : "text";
  recordSyncResult(entry->id, "content_received", true, kind, entry->platform, false);
  const bool written = clipboard_.writeText(sequenceNumberAtPoll_, entry->text);
  recordSyncResult(entry->id, "system_clipboard_written", written, kind, entry->platform, false);
  if (written) {
    // The written clip is not captured back as the user's own copy.
    lastSequenceNumber_ = clipboard_.sequenceNumber();
    if (!notificationsMuted()) {
      widgetObservers_->notify(&IClipboardWidgetObserver::onClipboardContentDelivered, entry->platform);
    }
  }
}

std::shared_ptr<ClipboardHistoryPresentation> ClipboardSyncRuntime::presentation() {
  checkThread();
  presentation_->invalidate(policy_->generation.load());
  return presentation_;
}

bool ClipboardSyncRuntime::copyEntry(const ClipboardHistoryEntry& entry, SettingsCompletion<bool> completion,
                                     CopyOrigin origin) {
  checkThread();
  // The outcome is recorded while the runtime lives and always reaches the caller.
  auto finish = [weak = weak_from_this(), origin,
                 completion = std::make_shared<SettingsCompletion<bool>>(std::move(completion))](bool ok) {
    if (const auto self = weak.lock()) {
      MetricEvent event;
      event.name = "clipboard_action_result";
      event.properties["entry"] = std::string(origin == CopyOrigin::settings ? "settings" : "ball_menu");
      event.properties["action"] = std::string("copy");
      event.properties["result"] = std::string(ok ? "success" : "failure");
      self->metrics_.track(std::move(event));
    }
    completion->complete(ok);
  };
  if (presentation_->switchOffPending() || !policy_->enabled.load() || !state_.enabled ||
      (deliveryBusy_ && deliveryBusy_())) {
    finish(false);
    return false;
  }
  const std::uint32_t sequence = clipboard_.sequenceNumber();
  if (!entry.image) {
    // An image request still outstanding no longer applies.
    ++deliveryNumber_;
    const bool written = clipboard_.writeText(sequence, entry.text);
    // Our own write is not taken for something the user copied.
    if (written) lastSequenceNumber_ = clipboard_.sequenceNumber();
    finish(written);
    return written;
  }
  presentation_->invalidate(policy_->generation.load());
  requestImage(presentation_->currentEntry(entry), sequence, false, std::move(finish));
  return false;
}

void ClipboardSyncRuntime::requestImage(const ClipboardHistoryEntry& entry, std::uint32_t expectedSequenceNumber,
                                        bool fromSync, std::function<void(bool)> completion) {
  checkThread();
  if (!fromSync) ++deliveryNumber_;
  ImageDelivery delivery;
  delivery.expectedSequenceNumber = expectedSequenceNumber;
  delivery.generation = policy_->generation.load();
  delivery.deliveryNumber = deliveryNumber_;
  delivery.revision = fromSync ? state_.revision : presentation_->current.revision;
  delivery.sourcePlatform = entry.platform;
  delivery.entryId = entry.id;
  delivery.fromSync = fromSync;
  delivery.completion = std::move(completion);
  backend_.readImage(entry, std::make_unique<ImageAnswer>(mailbox_, std::move(delivery)));
}

void ClipboardSyncRuntime::captureLocalClipboard(TimePoint now) {
  if (pendingCapture_.valid()) {
    if (pendingCapture_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::optional<ClipboardTransfer> result;
    try {
      result = pendingCapture_.get();
    } catch (...) {
      writeRecordingDiagnostic("stage=clipboard_capture_failed dropped=capture reason=",
                               platform::currentExceptionKind());
    }
    if (result && policy_->generation.load() == captureGeneration_ && state_.revision == captureRevision_ &&
        policy_->syncActive.load() == captureDataSync_) {
      enqueueLocalTransfer(std::move(*result));
    }
  }
  std::optional<ClipboardTransfer> transfer = clipboard_.captureForSync(lastSequenceNumber_, pendingCapture_);
  if (!transfer && !pendingCapture_.valid()) return;
  captureStartedAt_ = now;
  captureTimeText_ = serverTimeText(0);
  captureGeneration_ = policy_->generation.load();
  captureRevision_ = state_.revision;
  captureDataSync_ = policy_->syncActive.load();
  // A clip copied before the first answered poll is a replay.
  captureReplay_ = !cursor_.has_value();
  if (transfer) enqueueLocalTransfer(std::move(*transfer));
}

void ClipboardSyncRuntime::enqueueLocalTransfer(ClipboardTransfer transfer) {
  transfer.transferId = newTransferId();
  transfer.revision = captureRevision_;
  transfer.capturedAt = captureTimeText_;
  transfer.replay = captureReplay_;
  backend_.queueClipboardClip(transfer);
  if (captureDataSync_) {
    if (uploadQueue_.size() >= uploadQueueLimit) uploadQueue_.pop_front();
    uploadQueue_.push_back(std::move(transfer));
  }
  if (!introSeen()) widgetObservers_->notify(&IClipboardWidgetObserver::onClipboardTransferPending);
}

void ClipboardSyncRuntime::recordSyncResult(const std::string& transferId, std::string_view stage, bool success,
                                            std::string_view contentType, std::string_view sourcePlatform,
                                            bool replay) {
  const std::string platform(normalisedPlatform(sourcePlatform));
  const std::string result = success ? "success" : "failure";
  std::string eventId = "clip-" + transferId + "-" + state_.deviceId + "-" + std::string(stage) + "-" + result;
  if (std::find(sentEventIds_.begin(), sentEventIds_.end(), eventId) != sentEventIds_.end()) return;
  if (sentEventIds_.size() >= sentEventLimit) sentEventIds_.pop_front();
  sentEventIds_.push_back(eventId);
  MetricEvent event;
  event.name = "clipboard_sync_result";
  event.properties["event_id"] = eventId;
  event.properties["$insert_id"] = eventId;
  event.properties["transfer_id"] = transferId;
  event.properties["stage"] = std::string(stage);
  event.properties["result"] = result;
  event.properties["source_platform"] = platform;
  event.properties["content_type"] = std::string(contentType);
  event.properties["delivery_mode"] = std::string(replay ? "replay" : "live");
  metrics_.track(std::move(event));
}

}  // namespace murmurquill
