#include "Services/Pairs/Observation/WindowsPairObservationService.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Services/Focus/TargetEligibility.h"
#include "Services/Focus/UiaFieldReader.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Hotkeys/Shortcuts/KeyboardLayoutProbe.h"
#include "Services/Pairs/Capture/FieldCloseTracker.h"
#include "Services/Pairs/Capture/PollCadence.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/input/Input.h"
#include "platform/uia/DesktopWindows.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::pairs {
namespace {

namespace input = platform::input;
namespace uia = platform::uia;

constexpr std::uint32_t wmKeyDown = 0x100;
constexpr std::uint32_t wmSysKeyDown = 0x104;
constexpr std::uint32_t mouseDowns[] = {0x201, 0x204, 0x207, 0x20A, 0x20B, 0x20E};
constexpr std::uint32_t vkShift = 0x10, vkControl = 0x11, vkMenu = 0x12, vkRMenu = 0xA5;
constexpr std::int64_t returnWatchLimitMs = 600000;
constexpr std::size_t maxAltGrLayouts = 16;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow().time_since_epoch()).count();
}

std::atomic<std::uint64_t> serviceCounter{0};

// Taskbar, menus, input-method windows and the shell's own surfaces: passing through them is not
// leaving the field's application.
bool isShellOrImeWindow(WindowHandle window) {
  if (window == 0) return false;
  if (isOwnToolWindow(window, 0)) return true;
  static const std::u16string classes[] = {u"#32768",
                                           u"Shell_TrayWnd",
                                           u"Shell_SecondaryTrayWnd",
                                           u"IME",
                                           u"MSCTFIME UI",
                                           u"CiceroUIWndFrame",
                                           u"Microsoft.IME.UIManager.CandidateWindow.Host"};
  const auto name = uia::windowClassName(window, 64);
  if (std::find(std::begin(classes), std::end(classes), name) != std::end(classes)) return true;
  const auto owner = input::windowThreadProcessId(window);
  if (!owner) return false;
  return isShellHostProcess(uia::processImagePath(owner->processId));
}

bool isSecureInputDesktop() { return !input::inputDesktopIsThreadDesktop(); }

std::uint32_t processOf(WindowHandle window) {
  const auto owner = input::windowThreadProcessId(window);
  return owner ? owner->processId : 0;
}

FieldReading readingOf(const FieldReadResult& r) {
  FieldReading reading;
  reading.status =
      r.placeholderDetected && r.status != FieldReadStatus::notRead ? 2 : static_cast<std::int32_t>(r.status);
  reading.text = r.text;
  reading.startMs = r.startedMs;
  reading.endMs = r.observedMs;
  if (!r.complete) reading.windowOffset = r.textOffset;
  reading.totalLength = r.sourceLength;
  reading.completeRead = r.complete;
  reading.reason = r.purpose;
  reading.readPath = r.method;
  reading.elementRole = r.readerControlTypeName;
  reading.rebind = r.rebound;
  reading.elementIdentity = r.identityKey;
  if (r.selection) reading.caret = TextSelection{r.selection->first, r.selection->second};
  reading.matchedElement = r.capturedElementBound;
  reading.statusReason = r.reason;
  return reading;
}

struct BoundField {
  std::uint64_t sequence = 0;
  TargetSnapshot target;
  std::optional<std::uint64_t> anchor;
  std::u16string t0;
  std::optional<std::uint64_t> processStart;  // the target process's creation time at the bind
  bool focused = false;
  bool left = false;
  bool polling = false;
  PollCadence cadence;
  std::int64_t lastRead = 0;
  std::optional<PairReadWindow> pendingWindow;
};

struct ReadRequest {
  std::string key;
  std::string reason;
  std::int64_t dueMs = 0;
  std::int64_t tag = 0;
};

struct BindRequest {
  std::string key;
  std::uint64_t sequence = 0;
  TargetSnapshot target;
  std::optional<std::uint64_t> anchor;
  std::u16string t0;
};

}  // namespace

struct WindowsPairObservationService::State : IWindowsPairReadSignal, std::enable_shared_from_this<State> {
  ObserverList<IPairObservationObserver> observers;
  OperationObserver operationObserver;
  mutable std::mutex lock;
  std::condition_variable work;
  std::condition_variable lifecycle;
  std::map<std::string, BoundField> fields;
  std::deque<BindRequest> binds;
  std::deque<ReadRequest> reads;
  std::set<std::string> released;
  std::map<std::uint32_t, PairAppReturnWatch> returnWatches;
  WindowHandle lastForeground = 0;
  bool stopRequested = false;
  bool workerExited = false;
  std::atomic<bool> failed{false};
  const std::uint64_t serviceNumber = ++serviceCounter;
  std::int64_t operationStart = 0;  // 0: none running
  const char* operationName = "idle";
  std::uint32_t operationPid = 0;
  std::string operationApp;

  // Watch thread.
  std::shared_ptr<platform::winmsg::MessageQueue> watchQueue;
  // Whether each keyboard layout seen in front types characters with Ctrl+Alt; the watch thread's
  // alone (the tick probes a new layout, the keyboard hook reads the answer).
  std::map<platform::input::KeyboardLayout, bool> altGrLayouts;
  std::atomic<bool> watchQuit{false};
  std::uint64_t tickTimer = 0;  // under `lock`
  std::unique_ptr<input::Hook> keyboardHook;
  std::unique_ptr<input::Hook> mouseHook;
  std::unique_ptr<uia::FocusEventHook> focusHook;
  std::unique_ptr<input::Hook> foregroundHook;
  bool foregroundHookWanted = false;  // under `lock`

  void publish(const std::vector<PairObservationEvent>& events) noexcept {
    try {
      for (const auto& e : events) observers.notify(&IPairObservationObserver::onObservation, e);
    } catch (...) {
      // Only a failed snapshot allocation gets here: the events are lost, the service goes on.
    }
  }

  static PairObservationEvent fieldEvent(const std::string& key, std::uint64_t sequence, FieldReadKind kind,
                                         std::int64_t time) {
    PairObservationEvent e;
    e.kind = PairObservationKind::fieldRead;
    e.key = key;
    e.fieldSequence = sequence;
    e.read.kind = kind;
    e.read.time = time;
    return e;
  }

  // Under `lock`. At most one waiting read per key and reason ("reconcile" also per tag).
  void enqueueRead(const std::string& key, const std::string& reason, std::int64_t due, std::int64_t tag) {
    for (auto& r : reads) {
      if (r.key == key && r.reason == reason && (reason != "reconcile" || r.tag == tag)) {
        r.dueMs = std::min(r.dueMs, due);
        return;
      }
    }
    reads.push_back({key, reason, due, tag});
  }

  // Under `lock`: the tick runs while a field is bound or an operation runs.
  void ensureTicking() {
    if (tickTimer != 0 || !watchQueue || watchQuit) return;
    std::weak_ptr<State> weak = weak_from_this();
    tickTimer = watchQueue->startTimer(pairWatchTick, [weak] {
      auto self = weak.lock();
      if (!self) return;
      try {
        self->onTick();
      } catch (...) {
        // One failed tick is dropped; the next one runs as usual.
      }
    });
  }

  // IWindowsPairReadSignal: the field's own change notification (any thread).
  void onFieldSignal(const std::string& key, bool) override {
    {
      std::lock_guard guard(lock);
      if (stopRequested || failed || !fields.contains(key)) return;
      enqueueRead(key, "notification", nowMs(), 0);
    }
    work.notify_all();
  }

  // ---- worker ------------------------------------------------------------------------------

  bool beginOperation(const char* name, std::uint32_t pid, const std::string& app) {
    std::lock_guard guard(lock);
    if (stopRequested || failed) return false;
    operationName = name;
    operationPid = pid;
    operationApp = app;
    operationStart = std::max<std::int64_t>(nowMs(), 1);
    ensureTicking();
    return true;
  }
  void endOperation() {
    std::lock_guard guard(lock);
    operationStart = 0;
  }
  void told(std::string_view step) {
    if (operationObserver) operationObserver(step);
  }

  void runWorker() {
    std::map<std::string, std::unique_ptr<UiaFieldReader>> readers;
    try {
      workerLoop(readers);
    } catch (...) {
      failAfterException();
    }
    readers.clear();
    {
      std::lock_guard guard(lock);
      workerExited = true;
    }
    writeRecordingDiagnostic("stage=pair_observation result=worker_exited service=", serviceNumber);
    lifecycle.notify_all();
  }

  // An exception out of a worker step (an automation error, a container's): the service fails for
  // good, as after a hung operation, and the worker leaves.
  void failAfterException() {
    std::vector<PairObservationEvent> events;
    {
      std::lock_guard guard(lock);
      failed = true;
      reads.clear();
      binds.clear();
      const std::int64_t elapsed = operationStart == 0 ? 0 : nowMs() - operationStart;
      writeRecordingDiagnostic("stage=pair_observation result=exception operation=", operationName,
                               " service=", serviceNumber, " target_pid=", operationPid, " app=", operationApp,
                               " elapsed_ms=", elapsed);
      PairObservationEvent e;
      e.kind = PairObservationKind::observationLost;
      e.reason = "observation_unavailable";
      e.fault = PairOperationFault{operationName, operationApp, elapsed, static_cast<std::int64_t>(serviceNumber),
                                   false};
      events.push_back(std::move(e));
      operationStart = 0;
    }
    publish(events);
  }

  void workerLoop(std::map<std::string, std::unique_ptr<UiaFieldReader>>& readers) {
    std::unique_lock guard(lock);
    for (;;) {
      const auto nextDue = [this]() -> std::optional<std::int64_t> {
        std::optional<std::int64_t> due;
        for (const auto& r : reads) due = due ? std::min(*due, r.dueMs) : r.dueMs;
        return due;
      };
      // Sleeps until something is to do; a read due later sets the only deadline.
      while (
          !(stopRequested || failed || !released.empty() || !binds.empty() || (nextDue() && *nextDue() <= nowMs()))) {
        if (const auto due = nextDue()) {
          const auto deadline = platform::steadyNow() + std::chrono::milliseconds(*due - nowMs());
          work.wait_for(guard, platform::waitSliceUntil(deadline));
        } else {
          work.wait(guard);
        }
      }
      if (stopRequested || failed) break;
      auto releasedKeys = std::exchange(released, {});
      std::optional<BindRequest> bind;
      std::optional<ReadRequest> read;
      if (!binds.empty()) {
        bind = std::move(binds.front());
        binds.pop_front();
      } else {
        const auto now = nowMs();
        for (auto it = reads.begin(); it != reads.end(); ++it) {
          if (it->dueMs <= now) {
            read = std::move(*it);
            reads.erase(it);
            break;
          }
        }
      }
      guard.unlock();
      bool proceed = true;
      for (const auto& key : releasedKeys) {
        if (!beginOperation("release", 0, {})) {
          proceed = false;
          break;
        }
        readers.erase(key);
        endOperation();
      }
      if (proceed && bind) proceed = runBind(*bind, readers);
      if (proceed && read) proceed = runRead(*read, readers);
      endOperation();
      guard.lock();
      if (!proceed) break;
    }
  }

  static std::string applicationOf(const TargetSnapshot& target) {
    const auto& path = target.application.normalizedExecutablePath;
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  bool runBind(const BindRequest& bind, std::map<std::string, std::unique_ptr<UiaFieldReader>>& readers) {
    const auto app = applicationOf(bind.target);
    const auto pid = bind.target.application.processId;
    if (!beginOperation("bind", pid, app)) return false;
    auto reader = std::make_unique<UiaFieldReader>(makeUiaFieldReader());
    FieldResolveRequest request;
    request.observationLabel = bind.key;
    request.snapshot = bind.target;
    request.expectedCaretOffset = bind.anchor;
    request.expectedText = bind.t0;
    std::string category;
    const bool resolved = reader->resolveFocusedField(request, category);
    told("bind");
    if (stopRequested || failed) return false;
    PairObservationEvent e;
    e.key = bind.key;
    e.fieldSequence = bind.sequence;
    e.kind = resolved ? PairObservationKind::bound : PairObservationKind::bindFailed;
    e.appBundle = reader->classification().appBundle;
    if (!reader->classification().appName.empty()) e.appName = reader->classification().appName;
    e.fieldRole = reader->classification().fieldRole;
    if (!resolved) {
      e.reason = category.empty() ? reader->status().reason : category;
      const auto& status = reader->status();
      if (status.controlType || status.keyboardFocusable) {
        e.control =
            PairControlDescription{status.controlType.value_or(0), status.keyboardFocusable.value_or(false), false, 0};
      }
      publish({e});
      return true;
    }
    e.elementIdentity = reader->identityKey();
    e.processCreationTime = reader->processStartTime();
    e.boundRole = reader->controlTypeName();
    if (!beginOperation("focus", pid, app)) return false;
    const bool focused = reader->isForegroundUnchanged();
    told("focus");
    {
      std::lock_guard guard(lock);
      if (auto found = fields.find(bind.key); found != fields.end() && found->second.sequence == bind.sequence) {
        found->second.focused = focused;
        found->second.polling = true;
        enqueueRead(bind.key, "baseline", nowMs(), 0);
      }
    }
    if (!beginOperation("subscribe", pid, app)) return false;
    reader->subscribeChanges(std::weak_ptr<IWindowsPairReadSignal>(shared_from_this()));
    told("subscribe");
    readers[bind.key] = std::move(reader);
    publish({e});
    return true;
  }

  bool runRead(const ReadRequest& request, std::map<std::string, std::unique_ptr<UiaFieldReader>>& readers) {
    const auto found = readers.find(request.key);
    if (found == readers.end()) return true;
    std::uint64_t sequence = 0;
    std::optional<PairReadWindow> window;
    TargetSnapshot target;
    {
      std::lock_guard guard(lock);
      const auto field = fields.find(request.key);
      if (field == fields.end()) return true;
      sequence = field->second.sequence;
      window = std::exchange(field->second.pendingWindow, std::nullopt);
      target = field->second.target;
    }
    auto& reader = *found->second;
    if (!beginOperation("read", target.application.processId, applicationOf(target))) return false;
    if (window) reader.setInsertionAnchor(InsertionAnchor{window->anchor, window->budget});
    FieldReadResult result;
    const auto started = nowMs();
    reader.readFieldText(result, request.reason);
    told("read");
    const auto ended = nowMs();
    if (!beginOperation("focus", target.application.processId, applicationOf(target))) return false;
    const bool focused = reader.isForegroundUnchanged();
    const bool passingThrough = isShellOrImeWindow(input::foregroundWindow());
    told("focus");
    FieldReading reading = readingOf(result);
    if (ended - started > pairReadTimeoutMs) {
      reading.status = 3;
      reading.text.clear();
      reading.statusReason = "read_timeout";
    }
    if (reading.startMs == 0) reading.startMs = started;
    if (reading.endMs == 0) reading.endMs = ended;
    std::vector<PairObservationEvent> events;
    {
      std::lock_guard guard(lock);
      const auto field = fields.find(request.key);
      if (field == fields.end() || field->second.sequence != sequence) return true;
      const bool wasFocused = field->second.focused;
      field->second.focused = focused;
      field->second.lastRead = ended;
      updateCadence(field->second.cadence, reading);
      if (reading.statusReason == "secure_input") {
        auto e = fieldEvent(request.key, sequence, FieldReadKind::closeFor, ended);
        e.read.text = "secure_input";
        events.push_back(std::move(e));
      } else {
        if (focused && !wasFocused)
          events.push_back(fieldEvent(request.key, sequence, FieldReadKind::focusReturned, ended));
        // Said after every read that finds the focus away, not only at the change: a field the focus
        // had left before its bind was never seen focused, and its pair must still close.
        if (!focused && !passingThrough) {
          events.push_back(fieldEvent(request.key, sequence, FieldReadKind::focusLeft, ended));
        }
        auto e = fieldEvent(request.key, sequence, FieldReadKind::readFinished, reading.endMs);
        e.read.reading = std::move(reading);
        events.push_back(std::move(e));
      }
    }
    publish(events);
    return true;
  }

  // ---- watch thread ------------------------------------------------------------------------

  void runWatcher() {
    {
      // Published under the lock: callers arm the tick through it from their own threads.
      std::lock_guard guard(lock);
      watchQueue = platform::winmsg::MessageQueue::forCurrentThread();
      if (!fields.empty()) ensureTicking();
    }
    lifecycle.notify_all();
    std::weak_ptr<State> weak = weak_from_this();
    const auto heartbeat = watchQueue->startTimer(std::chrono::milliseconds(pairHeartbeatMs), [weak] {
      if (auto self = weak.lock()) self->publish({heartbeatEvent()});
    });
    while (!watchQuit) watchQueue->waitAndDispatch(std::chrono::hours(24));
    watchQueue->stopTimer(heartbeat);
    {
      std::lock_guard guard(lock);
      if (tickTimer != 0) watchQueue->stopTimer(tickTimer);
      tickTimer = 0;
    }
    removeInputHooks();
    foregroundHook.reset();
  }

  static PairObservationEvent heartbeatEvent() {
    PairObservationEvent e;
    e.kind = PairObservationKind::minuteTick;
    e.read.kind = FieldReadKind::tick;
    e.read.time = nowMs();
    return e;
  }

  void removeInputHooks() {
    mouseHook.reset();
    keyboardHook.reset();
    focusHook.reset();
  }

  // Under `lock`, watch thread: return watches, checked when the foreground changed.
  void checkReturnWatches(std::int64_t now, WindowHandle foreground, std::vector<PairObservationEvent>& events) {
    const bool changed = foreground != lastForeground;
    lastForeground = foreground;
    const auto pid = processOf(foreground);
    for (auto it = returnWatches.begin(); it != returnWatches.end();) {
      const auto& watch = it->second;
      if (now - watch.leftAtMs > returnWatchLimitMs) {
        it = returnWatches.erase(it);
        continue;
      }
      if (changed && pid != 0 && pid == watch.processId) {
        if (uia::processStartTime(pid) == std::optional<std::uint64_t>(watch.processCreationTime)) {
          PairObservationEvent e;
          e.kind = PairObservationKind::appReturned;
          e.key = watch.pairId;
          e.fieldSequence = watch.fieldSequence;
          e.returnTimeMs = now;
          e.processCreationTime = watch.processCreationTime;
          events.push_back(std::move(e));
        }
        it = returnWatches.erase(it);
        continue;
      }
      ++it;
    }
  }

  // Watch thread, like the tick: what escapes here would end the thread and the application.
  void onForegroundChanged(WindowHandle foreground) {
    try {
      told("foreground_event");
      std::vector<PairObservationEvent> events;
      {
        std::lock_guard guard(lock);
        checkReturnWatches(nowMs(), foreground, events);
        if (returnWatches.empty()) foregroundHookWanted = false;
      }
      publish(events);
    } catch (...) {
      // This change of foreground is lost; the tick checks the return watches against the
      // foreground it sees next.
    }
  }

  // Watch thread: remembers whether the layout in front types with AltGr, probing each layout once.
  void noteForegroundLayout() {
    const auto layout = foregroundKeyboardLayout();
    if (altGrLayouts.contains(layout)) return;
    if (altGrLayouts.size() >= maxAltGrLayouts) altGrLayouts.erase(altGrLayouts.begin());
    altGrLayouts.emplace(layout, layoutUsesAltGr(layout));
  }
  bool foregroundLayoutTypesWithAltGr() const {
    const auto found = altGrLayouts.find(foregroundKeyboardLayout());
    return found != altGrLayouts.end() && found->second;
  }

  void onTick() {
    told("tick");
    const auto now = nowMs();
    std::vector<PairObservationEvent> events;
    bool anyBound = false;
    {
      std::lock_guard guard(lock);
      anyBound = !fields.empty();
      if (!stopRequested && !failed && operationStart != 0 && now - operationStart > pairOperationLimitMs) {
        failed = true;
        reads.clear();
        binds.clear();
        writeRecordingDiagnostic("stage=pair_observation result=timeout operation=", operationName,
                                 " service=", serviceNumber, " target_pid=", operationPid, " app=", operationApp,
                                 " elapsed_ms=", now - operationStart);
        PairObservationEvent e;
        e.kind = PairObservationKind::observationLost;
        e.reason = "observation_unavailable";
        e.fault = PairOperationFault{operationName, operationApp, now - operationStart,
                                     static_cast<std::int64_t>(serviceNumber), true};
        events.push_back(std::move(e));
        work.notify_all();
      }
      checkReturnWatches(now, input::foregroundWindow(), events);
      if ((!anyBound && operationStart == 0) || failed) {
        if (tickTimer != 0) watchQueue->stopTimer(tickTimer);
        tickTimer = 0;
      }
    }
    publish(events);
    events.clear();
    if (!anyBound || failed) {
      removeInputHooks();
      return;
    }
    noteForegroundLayout();
    const WindowHandle foreground = input::foregroundWindow();
    const bool passingThrough = isShellOrImeWindow(foreground);
    const bool secure = isSecureInputDesktop();
    const auto foregroundPid = processOf(foreground);
    {
      std::lock_guard guard(lock);
      if (stopRequested) return;
      for (auto& [key, field] : fields) {
        events.push_back(fieldEvent(key, field.sequence, FieldReadKind::tick, now));
        const auto pid = field.target.application.processId;
        if (secure) {
          auto e = fieldEvent(key, field.sequence, FieldReadKind::closeFor, now);
          e.read.text = "secure_input";
          events.push_back(std::move(e));
        } else if (field.processStart && uia::processStartTime(pid) != field.processStart) {
          events.push_back(fieldEvent(key, field.sequence, FieldReadKind::processQuit, now));
        } else if (field.target.window != 0 && !uia::isWindow(field.target.window)) {
          events.push_back(fieldEvent(key, field.sequence, FieldReadKind::destroyed, now));
        } else if (!passingThrough && foreground != 0) {
          if (foregroundPid == pid) {
            field.left = false;
          } else if (!field.left) {
            field.focused = false;
            field.left = true;
            events.push_back(fieldEvent(key, field.sequence, FieldReadKind::otherApplication, now));
          }
        }
        if (field.polling && now - field.lastRead >= pollInterval(field.cadence, now)) {
          enqueueRead(key, "poll", now, 0);
        }
      }
    }
    work.notify_all();
    installInputHooks();
    publish(events);
  }

  void installInputHooks() {
    std::weak_ptr<State> weak = weak_from_this();
    if (!keyboardHook) {
      keyboardHook =
          input::installKeyboardHook([weak](int code, std::uint32_t message, const input::KeyboardHookEvent& e) {
            if (code != 0 || (message != wmKeyDown && message != wmSysKeyDown)) return false;
            if (auto self = weak.lock()) self->onKey(e);
            return false;
          });
    }
    if (!mouseHook) {
      mouseHook = input::installMouseHook([weak](int code, std::uint32_t message, const input::MouseHookEvent&) {
        if (code != 0 || std::find(std::begin(mouseDowns), std::end(mouseDowns), message) == std::end(mouseDowns)) {
          return false;
        }
        if (auto self = weak.lock()) self->onInputActivity(PairKeyKind::other, true);
        return false;
      });
    }
    if (!focusHook) {
      focusHook = uia::installFocusEventHook([weak](WindowHandle, std::int32_t, std::int32_t) {
        if (auto self = weak.lock()) self->onFocusEvent();
      });
    }
  }

  void onKey(const input::KeyboardHookEvent& e) {
    try {
      KeyModifiers modifiers;
      modifiers.ctrl = input::asyncKeyState(vkControl);
      modifiers.shift = input::asyncKeyState(vkShift);
      modifiers.alt = input::asyncKeyState(vkMenu);
      // Ctrl with right Alt is AltGr only on a layout that types characters with it; elsewhere it
      // is a shortcut.
      modifiers.altGr = modifiers.ctrl && modifiers.alt && input::asyncKeyState(vkRMenu) &&
                        foregroundLayoutTypesWithAltGr();
      const auto kind = classifyUserKey(e.vkCode, modifiers, e.extraInfo);
      if (kind) onInputActivity(*kind, false);
    } catch (...) {
      // The hook chain of every key press never fails because of pair capture.
    }
  }

  void onInputActivity(PairKeyKind kind, bool mouse) {
    std::vector<PairObservationEvent> events;
    {
      std::lock_guard guard(lock);
      if (stopRequested || failed) return;
      const auto now = nowMs();
      const auto foreground = input::foregroundWindow();
      for (auto& [key, field] : fields) {
        if (!mouse && !(field.focused && field.target.window == foreground)) continue;
        resetCadence(field.cadence, now);
        auto e = fieldEvent(key, field.sequence, mouse ? FieldReadKind::mouseInput : FieldReadKind::keyPress, now);
        e.read.keyKind = kind;
        events.push_back(std::move(e));
      }
    }
    publish(events);
  }

  // The focused flag stays as it was until the "focus" read finds out: keys typed meanwhile still
  // count for the field, and a focus coming back is reported once, at the change.
  void onFocusEvent() {
    try {
      told("focus_event");
      {
        std::lock_guard guard(lock);
        const auto now = nowMs();
        for (auto& [key, field] : fields) {
          resetCadence(field.cadence, now);
          enqueueRead(key, "focus", now, 0);
        }
      }
      work.notify_all();
    } catch (...) {
      // This focus change is lost, not the watch thread: the next poll reads the field anyway.
    }
  }
};

namespace {

// The state of the last service whose worker was still stuck in a target when it was shut down.
std::mutex retiringMutex;
std::weak_ptr<WindowsPairObservationService::State> retiringState;

}  // namespace

WindowsPairObservationService::WindowsPairObservationService(OperationObserver operationObserver)
    : state_(std::make_shared<State>()) {
  state_->operationObserver = std::move(operationObserver);
  {
    // A predecessor's worker still waiting on a hung target: a new worker would bind that target
    // again and hang beside it. This service stays unavailable and starts no thread.
    std::lock_guard guard(retiringMutex);
    if (const auto predecessor = retiringState.lock()) {
      std::lock_guard predecessorGuard(predecessor->lock);
      if (!predecessor->workerExited) {
        std::lock_guard own(state_->lock);
        state_->failed = true;
        state_->workerExited = true;
        return;
      }
    }
  }
  worker_ = platform::startThread(platform::ThreadRole::worker, [state = state_] { state->runWorker(); });
  try {
    watcher_ = platform::startThread(platform::ThreadRole::worker, [state = state_] { state->runWatcher(); });
  } catch (...) {
    // No service without its watcher: the worker ends before the refusal reaches the caller,
    // whose next attempt makes a new service.
    stop();
    throw;
  }
  std::unique_lock guard(state_->lock);
  state_->lifecycle.wait(guard, [this] { return state_->watchQueue != nullptr; });
}

WindowsPairObservationService::~WindowsPairObservationService() { stop(); }

bool WindowsPairObservationService::isAvailable() const {
  std::lock_guard guard(state_->lock);
  return !state_->stopRequested && !state_->failed;
}

ObserverConnection WindowsPairObservationService::addObserver(const std::weak_ptr<IPairObservationObserver>& observer) {
  return state_->observers.add(observer);
}

void WindowsPairObservationService::observe(const std::string& fieldKey, std::uint64_t fieldSequence,
                                            const TargetSnapshot& target, std::optional<std::uint64_t> anchor,
                                            const std::u16string& t0) {
  {
    std::lock_guard guard(state_->lock);
    if (!state_->stopRequested && !state_->failed) {
      BoundField field;
      field.sequence = fieldSequence;
      field.target = target;
      field.anchor = anchor;
      field.t0 = t0;
      field.processStart = uia::processStartTime(target.application.processId);
      resetCadence(field.cadence, nowMs());
      state_->fields[fieldKey] = std::move(field);
      state_->binds.push_back({fieldKey, fieldSequence, target, anchor, t0});
      state_->ensureTicking();
      state_->work.notify_all();
      return;
    }
  }
  PairObservationEvent e;
  e.kind = PairObservationKind::bindFailed;
  e.key = fieldKey;
  e.fieldSequence = fieldSequence;
  e.reason = "observation_unavailable";
  state_->publish({e});
}

void WindowsPairObservationService::requestRead(const std::string& fieldKey, const std::string& reason,
                                                std::int64_t delayMs) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopRequested || state_->failed) return;
    const auto field = state_->fields.find(fieldKey);
    if (field == state_->fields.end()) return;
    const auto now = nowMs();
    if (reason != "poll" && reason != "notification" && reason != "reconcile") resetCadence(field->second.cadence, now);
    state_->enqueueRead(fieldKey, reason, now + std::max<std::int64_t>(delayMs, 0), delayMs);
  }
  state_->work.notify_all();
}

void WindowsPairObservationService::setReadWindow(const std::string& fieldKey, std::uint64_t fieldSequence,
                                                  PairReadWindow window) {
  std::lock_guard guard(state_->lock);
  if (state_->stopRequested || state_->failed) return;
  const auto field = state_->fields.find(fieldKey);
  if (field != state_->fields.end() && field->second.sequence == fieldSequence) field->second.pendingWindow = window;
}

void WindowsPairObservationService::stopObserving(const std::string& fieldKey) {
  {
    std::lock_guard guard(state_->lock);
    state_->fields.erase(fieldKey);
    std::erase_if(state_->reads, [&](const ReadRequest& r) { return r.key == fieldKey; });
    std::erase_if(state_->binds, [&](const BindRequest& b) { return b.key == fieldKey; });
    state_->released.insert(fieldKey);
  }
  state_->work.notify_all();
}

void WindowsPairObservationService::watchAppReturn(const PairAppReturnWatch& watch) {
  bool installHook = false;
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopRequested) return;
    if (!state_->returnWatches.contains(watch.processId) && state_->returnWatches.size() >= maxPairReturnWatches)
      return;
    state_->returnWatches[watch.processId] = watch;
    installHook = !state_->foregroundHookWanted;
    state_->foregroundHookWanted = true;
  }
  if (!installHook || !state_->watchQueue) return;
  std::weak_ptr<State> weak = state_;
  state_->watchQueue->post([weak] {
    auto self = weak.lock();
    if (!self || self->foregroundHook) return;
    self->foregroundHook = input::installForegroundEventHook([weak](WindowHandle foreground) {
      if (auto state = weak.lock()) state->onForegroundChanged(foreground);
    });
  });
}

void WindowsPairObservationService::stop() {
  {
    std::lock_guard guard(state_->lock);
    state_->stopRequested = true;
    state_->reads.clear();
    state_->binds.clear();
    state_->fields.clear();
    state_->returnWatches.clear();
  }
  state_->work.notify_all();
  if (watcher_.joinable()) {
    state_->watchQuit = true;
    state_->watchQueue->post([] {});
    watcher_.join();
  }
  if (!worker_.joinable()) {
    state_->observers.close();
    return;
  }
  bool exited = false;
  {
    std::unique_lock guard(state_->lock);
    const auto deadline = platform::steadyNow() + pairWorkerStopWait;
    while (!state_->workerExited && platform::steadyNow() < deadline) {
      state_->lifecycle.wait_for(guard, platform::waitSliceUntil(deadline));
    }
    exited = state_->workerExited;
  }
  // Nobody hears of the service after it stopped, not even from a worker that answers late.
  state_->observers.close();
  // A worker stuck in a target keeps the shared state and ends when the target answers; until
  // then no new service starts a worker of its own.
  if (exited) {
    worker_.join();
  } else {
    std::lock_guard guard(retiringMutex);
    retiringState = state_;
    worker_.detach();
  }
}

}  // namespace murmurquill::pairs
