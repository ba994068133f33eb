#include "Services/Focus/FocusService.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Services/Focus/BrowserDocumentIdentity.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/ForegroundPollSchedule.h"
#include "Services/Focus/FocusedFieldExamination.h"
#include "Services/Focus/TargetEligibility.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/uia/Automation.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace {
constexpr auto safetyPollInterval = std::chrono::milliseconds(500);
// Ten seconds without a key or button press pause the safety poll (ForegroundPollSchedule.h).
constexpr auto safetyPollQuietPeriod = std::chrono::seconds(10);
// How long a worker with nothing due waits for a message before it looks again: it only bounds
// the wait, nothing is due when it ends.
constexpr auto idleMessageWait = std::chrono::hours(24);
constexpr std::size_t browserPageQueueLimit = 64;
// A larger capture budget is waited as a day, so that the deadline stays on the clock's scale.
constexpr std::uint64_t longestBudgetMs = 86'400'000;
constexpr platform::hresult noInterface = platform::hr::noInterface;

BrowserPageReadResult pageResult(std::string reason) { return BrowserPageReadResult{std::nullopt, std::move(reason)}; }
}  // namespace

class WindowsFocusService::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(FocusServiceOptions opts) : options(std::move(opts)) {}

  std::weak_ptr<Impl> weakSelf;
  const FocusServiceOptions options;
  mutable std::mutex mutex;
  std::condition_variable readyChanged;
  ObserverList<IForegroundObserver> observers;
  std::optional<ForegroundContext> foregroundContext;
  std::thread worker;
  std::thread::id workerId;
  std::uint32_t workerThreadId = 0;
  std::shared_ptr<platform::winmsg::MessageQueue> workerQueue;
  bool ready = false;
  bool hooksInstalled = false;
  bool stopping = false;
  bool quit = false;  // the worker's WM_QUIT, read and written on the worker only
  std::deque<std::shared_ptr<CaptureRequest>> captureQueue;
  std::shared_ptr<platform::uia::Automation> automation;                         // worker only
  ForegroundPollSchedule safetyPoll{safetyPollInterval, safetyPollQuietPeriod};  // worker only
  // Set by the input-activity hooks on every press of the user, taken by each safety poll.
  std::atomic<bool> pressedSincePoll{false};
  // Set by the worker when its safety poll pauses; the first press clears it and wakes the worker.
  std::atomic<bool> safetyPollPaused{false};

  static thread_local std::weak_ptr<Impl> workerSlot;

  std::optional<ForegroundContext> foregroundContextFor(WindowHandle window) const {
    if (window == 0 || !platform::uia::isWindow(window)) return std::nullopt;
    const ApplicationIdentity identity = resolveApplicationIdentity(window);
    if (!murmurquill::isEligibleTargetWindow(window, identity, options.excludedExecutables, options.ownProcessId)) {
      return std::nullopt;
    }
    ForegroundContext context;
    context.processId = identity.processId;
    context.executablePath = identity.executablePath;
    context.displayName = identity.displayName;
    context.normalizedExecutablePath = identity.normalizedExecutablePath;
    context.appUserModelId = identity.appUserModelId;
    context.window = window;
    context.targetId = formatTargetId(identity.processId, window);
    context.appKey =
        identity.appUserModelId.empty() ? identity.normalizedExecutablePath : "app:" + identity.appUserModelId;
    context.observedAt = platform::steadyNow();
    return context;
  }

  bool isOwnToolWindow(WindowHandle window) const { return murmurquill::isOwnToolWindow(window, options.ownProcessId); }

  void updateForeground(WindowHandle window) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    auto candidate = foregroundContextFor(window);
    std::unique_lock lock(mutex);
    if (stopping) return;
    if (!candidate) {
      if (isOwnToolWindow(window) || isShellSurfaceWindow(window, u"")) return;  // the target stays
      if (!foregroundContext) return;
      foregroundContext.reset();
      lock.unlock();
      observers.notify(&IForegroundObserver::onForegroundChanged, std::optional<ForegroundContext>());
      return;
    }
    const bool changed = !foregroundContext || foregroundContext->targetId != candidate->targetId ||
                         foregroundContext->normalizedExecutablePath != candidate->normalizedExecutablePath ||
                         foregroundContext->appUserModelId != candidate->appUserModelId ||
                         foregroundContext->displayName != candidate->displayName;
    if (!changed) return;
    foregroundContext = candidate;
    std::optional<ForegroundContext> copy = foregroundContext;
    lock.unlock();
    observers.notify(&IForegroundObserver::onForegroundChanged, copy);
  }

  static void onForegroundEvent(WindowHandle) {
    auto self = workerSlot.lock();
    if (!self) return;
    const WindowHandle foreground = platform::input::foregroundWindow();
    if (foreground == 0) return;
    // Out-of-context hooks skip events of this process's own windows.
    if (auto owner = platform::input::windowThreadProcessId(foreground);
        owner && owner->processId == platform::currentProcessId()) {
      return;
    }
    noteUserActivity();
    self->updateForeground(foreground);
  }

  static void onFocusEvent(WindowHandle window, std::int32_t objectId, std::int32_t childId) {
    auto self = workerSlot.lock();
    if (!self || window == 0) return;
    const WindowHandle foreground = platform::input::foregroundWindow();
    if (foreground != 0 && (window == foreground || platform::uia::rootWindow(window) == foreground)) {
      recordFocusEvent(window, objectId, childId);
    }
  }

  void run() {
    auto self = weakSelf.lock();
    workerSlot = self;
    auto queue = platform::winmsg::MessageQueue::forCurrentThread();
    if (auto created = platform::uia::Automation::create(); created.ok()) automation = created.value;
    auto foregroundHook = platform::input::installForegroundEventHook(&Impl::onForegroundEvent);
    auto focusHook = platform::uia::installFocusEventHook(&Impl::onFocusEvent);
    setFocusHookActive(focusHook != nullptr);
    safetyPollPaused.store(false);
    pressedSincePoll.store(false);
    // Removed before run() returns, with no call of theirs still running, so `this` outlives them.
    std::optional<InputActivityHooks> inputActivity(std::in_place, [this, queue] { notePress(*queue); });
    {
      std::lock_guard lock(mutex);
      workerQueue = queue;
      workerThreadId = platform::currentThreadId();
      hooksInstalled = foregroundHook != nullptr;
      ready = true;
    }
    readyChanged.notify_all();

    platform::hresult subscription = noInterface;
    if (hooksInstalled && automation)
      subscription = automation->addFocusChangedHandler([](const platform::uia::Element&) {});
    const bool subscribed = platform::succeeded(subscription);
    writeRecordingDiagnostic("stage=uia_focus_subscription enabled=", subscribed, " hr=", subscription);

    if (hooksInstalled) {
      updateForeground(platform::input::foregroundWindow());
      safetyPoll.start(platform::steadyNow());
      while (!quit) {
        const auto due = safetyPoll.due();
        if (!due) {
          queue->waitAndDispatch(idleMessageWait);
          continue;
        }
        const auto slice = platform::waitSliceUntil(*due);
        if (slice.count() == 0) {
          runSafetyPoll();
          continue;
        }
        queue->waitAndDispatch(slice + std::chrono::milliseconds(1));
      }
    }
    drainCaptureRequests();
    foregroundHook.reset();
    focusHook.reset();
    setFocusHookActive(false);
    inputActivity.reset();
    if (subscribed) automation->removeFocusChangedHandler();
    automation.reset();
    {
      std::lock_guard lock(mutex);
      workerQueue.reset();
    }
    workerSlot.reset();
  }

  // Input-activity hooks (the shared input thread): a press of the user; wakes a worker whose
  // safety poll is paused.
  void notePress(platform::winmsg::MessageQueue& queue) {
    pressedSincePoll.store(true);
    if (!safetyPollPaused.exchange(false)) return;
    queue.post([weak = weakSelf] {
      if (auto self = weak.lock()) self->safetyPoll.resume(platform::steadyNow());
    });
  }

  // Worker: one safety poll, then pause it when the user has been away long enough.
  void runSafetyPoll() {
    updateForeground(platform::input::foregroundWindow());
    safetyPoll.polled(platform::steadyNow(), pressedSincePoll.exchange(false));
    if (!safetyPoll.paused()) return;
    safetyPollPaused.store(true);
    // A press between the exchange above and the store saw the poll running and woke nobody.
    if (pressedSincePoll.load() && safetyPollPaused.exchange(false)) safetyPoll.resume(platform::steadyNow());
  }

  void drainCaptureRequests();
  std::optional<TargetSnapshot> captureOnWorker(CaptureRequest& request);
  void runPageRead(CaptureRequest& request, const TargetSnapshot& snapshot) {
    BrowserPageReadResult result = pageResult("worker_failed");
    try {
      result = readBrowserPage(snapshot, request.elementHint,
                               options.sourcePageCollapseDomains ? &*options.sourcePageCollapseDomains : nullptr);
    } catch (...) {
      // The default answer stands.
    }
    request.browserPagePromise.set_value(std::move(result));
  }
};

thread_local std::weak_ptr<WindowsFocusService::Impl> WindowsFocusService::Impl::workerSlot;

void WindowsFocusService::Impl::drainCaptureRequests() {
  std::deque<std::shared_ptr<CaptureRequest>> requests;
  {
    std::lock_guard lock(mutex);
    requests.swap(captureQueue);
  }
  for (const auto& request : requests) {
    if (request->pageReadSnapshot) {
      runPageRead(*request, *request->pageReadSnapshot);
      continue;
    }
    std::optional<TargetSnapshot> snapshot;
    try {
      snapshot = captureOnWorker(*request);
    } catch (...) {
      continue;  // abandoned: a waiter sees the broken promise
    }
    const bool readPage = snapshot && options.readBrowserDocuments && isBrowserProcess(snapshot->application);
    if (readPage) snapshot->browserPage = request->browserPagePromise.get_future().share();
    std::optional<TargetSnapshot> pageSnapshot = readPage ? snapshot : std::nullopt;
    request->snapshotPromise.set_value(std::move(snapshot));
    if (pageSnapshot) runPageRead(*request, *pageSnapshot);
  }
}

std::optional<TargetSnapshot> WindowsFocusService::Impl::captureOnWorker(CaptureRequest& request) {
  WindowHandle window = platform::input::foregroundWindow();
  if (isOwnToolWindow(window) || isShellSurfaceWindow(window, u"")) {
    std::lock_guard lock(mutex);
    if (foregroundContext && foregroundContext->targetId == request.expectedTargetId)
      window = foregroundContext->window;
  }
  const auto context = foregroundContextFor(window);
  if (!context || context->targetId != request.expectedTargetId) return std::nullopt;
  const platform::uia::ScopedAnsweredWaitAccount account(request.answeredWait);
  const bool allowContext = !options.isCaptureAllowed || options.isCaptureAllowed();
  FocusedFieldCapture capture = inspectFocusedField(automation, window, request.sessionId, *context, allowContext);
  request.elementHint = capture.reportedRuntimeId;
  const auto rules = applyApplicationRules(context->executablePath, capture.traits.editability, capture.descriptor);
  capture.traits.preferCopySelection = rules.preferCopySelection;
  capture.traits.editConfirmation = rules.editConfirmation;
  capture.traits.acceptAppCopy = rules.acceptAppCopy;

  TargetSnapshot snapshot;
  snapshot.sessionId = request.sessionId;
  snapshot.requestTime = request.requestTime;
  snapshot.application = context->identity();
  snapshot.window = context->window;
  snapshot.targetId = context->targetId;
  snapshot.elementKey = capture.elementKey;
  snapshot.traits = capture.traits;
  snapshot.text = capture.text;
  snapshot.selection = capture.selection;
  snapshot.descriptor = capture.descriptor;
  snapshot.nativeFocus = capture.nativeFocus;
  snapshot.hostedEditor = capture.hostedEditor;
  snapshot.manualRequired =
      (snapshot.traits.editability != Editability::editable && !snapshot.traits.acceptsKeyboard) ||
      !snapshot.elementKey;

  std::string policyReason = "not_needed";
  const bool browser = isBrowserProcess(snapshot.application);
  bool textEventTarget = false;
  if (!snapshot.elementKey && snapshot.nativeFocus && browser &&
      isDocsTextEventTarget(automation, window, *snapshot.nativeFocus, capture.runtimeId)) {
    snapshot.elementKey = "uia:" + capture.runtimeId;
    textEventTarget = true;
  }
  if ((capture.focusedOffscreenInput || textEventTarget) && snapshot.elementKey && browser) {
    if (auto id = browserDocumentId(snapshot, &policyReason)) {
      if (textEventTarget) {
        snapshot.traits.editability = Editability::editable;
        snapshot.manualRequired = false;
      }
      snapshot.documentId = *id;
      snapshot.selection.reset();
      snapshot.text = FieldTextCapture{};
      snapshot.traits.canReadSelection = false;
      snapshot.traits.preferCopySelection = true;
      snapshot.traits.editConfirmation = 1;
    } else if (textEventTarget) {
      snapshot.elementKey.reset();
      snapshot.manualRequired = true;
    }
  }
  const std::string session = formatUuid(request.sessionId);
  writeRecordingDiagnostic(
      "stage=edit_capture session=", session, " target_available=", snapshot.elementKey.has_value(),
      " uia_selection=", snapshot.selection.has_value(), " can_read_selection=", snapshot.traits.canReadSelection,
      " selection_policy=", snapshot.documentId ? "clipboard_document" : "uia",
      " selection_policy_reason=", policyReason);
  writeRecordingDiagnostic(
      "stage=dictation_target_capture session=", session, " manual_required=", snapshot.manualRequired,
      " editability=", static_cast<std::int32_t>(snapshot.traits.editability),
      " accepts_keyboard=", snapshot.traits.acceptsKeyboard, " native_context=", snapshot.nativeFocus.has_value(),
      " focus_tracking=", snapshot.nativeFocus && snapshot.nativeFocus->trackingAvailable,
      " focus_sequence=", snapshot.nativeFocus ? snapshot.nativeFocus->focusSequence : std::uint64_t{0});
  if (!snapshot.hostedEditor) return snapshot;
  if (platform::input::foregroundWindow() == window && snapshot.nativeFocus &&
      sameNativeFocus(*snapshot.nativeFocus, readNativeFocusState(window))) {
    return snapshot;
  }
  return std::nullopt;
}

WindowsFocusService::WindowsFocusService(FocusServiceOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->weakSelf = impl_;
}

WindowsFocusService::~WindowsFocusService() { stop(); }

void WindowsFocusService::start() {
  std::unique_lock lock(impl_->mutex);
  if (impl_->worker.joinable()) return;
  impl_->ready = false;
  impl_->hooksInstalled = false;
  impl_->stopping = false;
  try {
    impl_->worker = platform::startThread(platform::ThreadRole::worker, [impl = impl_] {
      impl->quit = false;
      impl->run();
    });
  } catch (const std::system_error&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  impl_->workerId = impl_->worker.get_id();
  impl_->readyChanged.wait(lock, [&] { return impl_->ready; });
  if (impl_->hooksInstalled) return;
  lock.unlock();
  stop();
  throw std::runtime_error("Unable to install foreground WinEvent hooks");
}

void WindowsFocusService::stop() {
  std::unique_lock lock(impl_->mutex);
  if (impl_->worker.joinable()) {
    impl_->stopping = true;
    impl_->foregroundContext.reset();
    auto queue = impl_->workerQueue;
    lock.unlock();
    if (queue) {
      queue->post([impl = impl_.get()] { impl->quit = true; });
    }
    if (std::this_thread::get_id() != impl_->workerId) {
      impl_->worker.join();
    } else {
      impl_->worker.detach();  // a worker cannot join itself; it ends after this message
    }
    lock.lock();
    impl_->workerThreadId = 0;
  }
  lock.unlock();
  impl_->observers.close();
}

ObserverConnection WindowsFocusService::addObserver(const std::weak_ptr<IForegroundObserver>& observer) {
  return impl_->observers.add(observer);
}

std::optional<ForegroundContext> WindowsFocusService::currentForeground() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->foregroundContext;
}

bool WindowsFocusService::isEligibleTargetWindow(WindowHandle window, const ApplicationIdentity& identity) const {
  return murmurquill::isEligibleTargetWindow(window, identity, impl_->options.excludedExecutables,
                                             impl_->options.ownProcessId);
}

std::optional<TargetSnapshot> WindowsFocusService::captureTarget(const std::string& expectedTargetId,
                                                                 const SessionId& sessionId,
                                                                 std::chrono::steady_clock::time_point requestTime,
                                                                 bool allowForegroundFallback) {
  if (sessionId.isNil()) return std::nullopt;
  auto request = std::make_shared<CaptureRequest>();
  request->expectedTargetId = expectedTargetId;
  request->sessionId = sessionId;
  request->requestTime = requestTime;
  auto future = request->snapshotPromise.get_future();
  std::shared_ptr<platform::winmsg::MessageQueue> queue;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->worker.joinable() || impl_->stopping) return std::nullopt;
    impl_->captureQueue.push_back(request);
    queue = impl_->workerQueue;
  }
  if (!queue) return std::nullopt;  // stays queued; the next drain answers it unread
  queue->post([weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->drainCaptureRequests();
  });
  // The budget is a deadline on the platform clock, so a test's clock decides when it runs out.
  // It is for the worker's own work: the time its automation calls waited for the field's
  // application to answer moves the deadline on, up to its own bound. Each such call is bounded
  // by its automation time-outs, and a call that timed out moves nothing, so a hung application
  // still ends the wait at the budget.
  const auto budget =
      std::chrono::milliseconds(std::min<std::uint64_t>(impl_->options.captureBudgetMs, longestBudgetMs));
  const auto begun = platform::steadyNow();
  const auto deadline = [&] {
    return begun + budget +
           std::min<std::chrono::steady_clock::duration>(request->answeredWait->waited(),
                                                         platform::uia::answeredWaitAllowance);
  };
  for (;;) {
    const auto slice = platform::waitSliceUntil(deadline());
    if (future.wait_for(slice) == std::future_status::ready) {
      try {
        return future.get();
      } catch (const std::future_error&) {
        return std::nullopt;  // the capture failed on the worker
      }
    }
    if (slice.count() == 0 && platform::waitSliceUntil(deadline()).count() == 0) break;
  }
  writeRecordingDiagnostic("stage=target_capture_failed session=", formatUuid(sessionId),
                           " reason=capture_timeout budget_ms=", impl_->options.captureBudgetMs,
                           " answered_wait_ms=",
                           std::chrono::duration_cast<std::chrono::milliseconds>(request->answeredWait->waited()).count());
  if (!allowForegroundFallback) return std::nullopt;
  const auto context = impl_->foregroundContextFor(platform::input::foregroundWindow());
  if (!context || context->targetId != expectedTargetId) return std::nullopt;
  TargetSnapshot snapshot;
  snapshot.sessionId = sessionId;
  snapshot.application = context->identity();
  snapshot.window = context->window;
  snapshot.targetId = context->targetId;
  snapshot.traits = context->traits;
  snapshot.requestTime = requestTime;
  snapshot.manualRequired = true;
  return snapshot;
}

std::shared_future<BrowserPageReadResult> WindowsFocusService::requestBrowserPage(const TargetSnapshot& snapshot,
                                                                                  const std::string& elementHint) {
  if (!impl_->options.readBrowserDocuments || !isBrowserProcess(snapshot.application) || elementHint.empty()) {
    return {};
  }
  auto request = std::make_shared<CaptureRequest>();
  request->pageReadSnapshot = snapshot;
  request->elementHint = elementHint;
  auto future = request->browserPagePromise.get_future().share();
  std::lock_guard lock(impl_->mutex);
  if (!impl_->stopping && impl_->worker.joinable() && impl_->workerQueue &&
      impl_->captureQueue.size() < browserPageQueueLimit) {
    impl_->captureQueue.push_back(request);
    impl_->workerQueue->post([weak = std::weak_ptr<Impl>(impl_)] {
      if (auto impl = weak.lock()) impl->drainCaptureRequests();
    });
    return future;
  }
  request->browserPagePromise.set_value(pageResult("worker_unavailable"));
  return future;
}

}  // namespace murmurquill
