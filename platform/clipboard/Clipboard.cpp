/*
 * Models a Windows-style clipboard inside the process: one shared State holds the formats, the
 * owner window and the thread that has the clipboard open. A writer opens, empties, sets formats
 * and closes; the close posts the change to the listeners' queues. A format may be stored without
 * data, and then the first read sends a render message to the owner, whose procedure supplies the
 * data through the same set call. Because procedures call back into these functions, messages go
 * out with the state mutex released, and whatever was looked up before is looked up again
 * afterwards. The test control at the end plays other applications on the same state.
 */
#include "platform/clipboard/Clipboard.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/clipboard/ForeignOwnerWindow.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::clipboard {

// Shared by the OwnerWindow handle, the window registry and tasks already posted, so it can
// outlive the handle. A detached window stays registered but its procedure is no longer started; a
// destroyed one is also out of the registry.
struct OwnerWindow::Impl {
  WindowId id = 0;
  std::uint32_t processId = 0;
  std::u16string className;
  std::u16string title;
  std::weak_ptr<winmsg::MessageQueue> queue;  // empty for windows whose procedure runs inline
  std::thread::id thread;
  bool runsInline = false;
  Procedure procedure;
  std::atomic<bool> detached{false};
  std::atomic<bool> destroyed{false};
  std::mutex timerMutex;
  std::map<std::uint64_t, std::uint64_t> timers;  // the window's timer id -> its queue's timer

  // Swaps the map out under the lock so that the queue is called without timerMutex held. A second
  // call finds an empty map and does nothing.
  void stopTimers() {
    std::map<std::uint64_t, std::uint64_t> armed;
    {
      std::lock_guard lock(timerMutex);
      armed.swap(timers);
    }
    auto owning = queue.lock();
    if (!owning) return;
    for (const auto& [id, queueTimer] : armed) owning->stopTimer(queueTimer);
  }
};

struct ClipboardListener::Impl {
  std::weak_ptr<winmsg::MessageQueue> queue;
  std::function<void()> listener;
  std::atomic<bool> active{true};
};

namespace {

constexpr win32Error notFound = 1168;
constexpr auto messageTimeout = std::chrono::seconds(5);
// How long an owner window that took a message may work on it: rendering a large copy that lives
// in another program (10 MB through the X clipboard) takes seconds on a busy machine, and the
// owner's own reads give up on a program that falls silent.
constexpr auto handlingLimit = std::chrono::seconds(60);

// Null data means the format is offered but not rendered yet.
struct Entry {
  Format format = 0;
  DataHandle data;
};

struct State {
  std::mutex mutex;
  std::map<WindowId, std::shared_ptr<OwnerWindow::Impl>> windows;
  WindowId nextWindow = 0x20010;
  std::vector<Entry> entries;
  WindowId owner = 0;
  // Zero is a valid opener, so whether the clipboard is open is told by openThread and not by this
  // field.
  WindowId opener = 0;
  std::optional<std::thread::id> openThread;
  // Another application that holds the clipboard open only until then (platform steady clock).
  std::optional<std::chrono::steady_clock::time_point> heldUntil;
  ManualClock* sleepClock = nullptr;
  // Messages to an owner window that its thread did not answer within the time-out.
  std::size_t unansweredMessages = 0;
  // Set by emptying and by setting formats, and cleared on close, so one session gives one round
  // of notifications however many formats it sets.
  bool changed = false;
  std::uint32_t sequence = 1;
  // Formats being asked of the owner right now. It is a multiset because requests for the same
  // format can overlap, and each removes just its own mark.
  std::multiset<Format> rendering;
  std::map<std::u16string, Format> registered;  // lower-cased name -> id
  std::map<Format, std::u16string> names;
  Format nextFormat = 0xC000;
  bool failAllocations = false;
  std::set<Format> failDuplication;
  std::vector<std::weak_ptr<ClipboardListener::Impl>> listeners;
};

State& state() {
  static State* s = new State();  // windows may be destroyed during static destruction
  return *s;
}

// Per thread, so a failure on one thread does not show on another. Some functions, such as
// allocateClipboardData and registerClipboardFormat, leave it untouched on success, so it tells
// nothing about them unless it was cleared first.
thread_local win32Error threadLastError = 0;

// The caller must hold s.mutex. Opening belongs to a thread, not to a window.
bool openedHereLocked(const State& s) { return s.openThread && *s.openThread == std::this_thread::get_id(); }

// Sends a message to a clipboard window (contract 7); nullopt when the window is gone, detached
// or did not answer in time.
std::optional<std::intptr_t> sendToWindow(WindowId window, std::uint32_t message, std::uint64_t wParam) {
  // Callers must not hold s.mutex: it is not recursive, and the procedure may call
  // setClipboardData, which locks it. This reference keeps the window's data alive once the lock
  // is gone.
  std::shared_ptr<OwnerWindow::Impl> impl;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return std::nullopt;
    impl = it->second;
  }
  if (impl->detached.load() || impl->destroyed.load()) return std::nullopt;
  // A window of the calling thread is called directly, since waiting for a task in the thread's
  // own queue would block the very thread that has to run it.
  if (impl->runsInline || impl->thread == std::this_thread::get_id()) {
    return impl->procedure(impl->id, message, wParam);
  }
  auto queue = impl->queue.lock();
  if (!queue) return std::nullopt;
  // The promises are shared with the task because it may run after this function has timed out and
  // returned.
  auto answer = std::make_shared<std::promise<std::intptr_t>>();
  auto taken = std::make_shared<std::promise<void>>();
  auto future = answer->get_future();
  auto takenFuture = taken->get_future();
  queue->post([impl, message, wParam, answer, taken] {
    // Signalled before the procedure starts, so a slow procedure is measured against the longer
    // limit. In the worst case the sender waits about 5 + 60 = 65 seconds.
    taken->set_value();
    std::intptr_t result = 0;
    // Checked again because the window may have been detached or destroyed while the message was
    // queued; the sender then gets 0.
    if (!impl->detached.load() && !impl->destroyed.load()) result = impl->procedure(impl->id, message, wParam);
    answer->set_value(result);
  });
  // A window whose thread does not take the message in time counts as hung; one that took it is
  // waited for while it works, as a hung-or-not send does.
  if (takenFuture.wait_for(messageTimeout) != std::future_status::ready ||
      future.wait_for(handlingLimit) != std::future_status::ready) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Giving up does not withdraw the message; it may still be handled later, with nobody reading
    // the answer.
    ++s.unansweredMessages;
    return std::nullopt;
  }
  return future.get();
}

// Runs on the window's own thread.
void destroyOnThread(const std::shared_ptr<OwnerWindow::Impl>& impl) {
  if (impl->destroyed.load()) return;
  auto& s = state();
  // An owner that goes away gets a last chance to supply the formats it only promised. This is
  // found out under the lock, but the procedure must run without it.
  bool ownsUnrendered = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.owner == impl->id) {
      ownsUnrendered = std::any_of(s.entries.begin(), s.entries.end(), [](const Entry& e) { return !e.data; });
    }
  }
  // No format is marked as rendering here, so unless a read is under way the procedure has to open
  // the clipboard itself before its data is accepted.
  if (ownsUnrendered && !impl->detached.load()) impl->procedure(impl->id, wmRenderAllFormats, 0);
  std::lock_guard lock(s.mutex);
  // The owner is checked again because the procedure ran unlocked. Formats still without data are
  // dropped, as nobody is left to render them; rendered ones stay. With text rendered and a bitmap
  // still null, the text survives and the clipboard has no owner.
  if (s.owner == impl->id) {
    std::erase_if(s.entries, [](const Entry& e) { return !e.data; });
    s.owner = 0;
  }
  impl->destroyed.store(true);
  s.windows.erase(impl->id);
  // Takes timerMutex while s.mutex is held, so code that holds timerMutex must not lock the state.
  impl->stopTimers();
}

// Must run on the thread that is to own the window, since that thread's id and queue are recorded.
// An inline window gets no queue, so setTimer fails for it. The registry keeps the window until it
// is destroyed, even if the handle is gone.
std::shared_ptr<OwnerWindow::Impl> registerWindow(std::u16string_view className, std::u16string_view title,
                                                  OwnerWindow::Procedure procedure, std::uint32_t processId,
                                                  bool runsInline) {
  auto impl = std::make_shared<OwnerWindow::Impl>();
  impl->processId = processId;
  impl->className = std::u16string(className);
  impl->title = std::u16string(title);
  impl->thread = std::this_thread::get_id();
  impl->runsInline = runsInline;
  if (!runsInline) impl->queue = winmsg::MessageQueue::forCurrentThread();
  impl->procedure = std::move(procedure);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  impl->id = s.nextWindow;
  // Ids are handed out in steps of 0x10 and not reused: 0x20010, then 0x20020, and so on.
  s.nextWindow += 0x10;
  s.windows[impl->id] = impl;
  return impl;
}

}  // namespace

win32Error lastClipboardError() noexcept { return threadLastError; }
void setLastClipboardError(win32Error error) noexcept { threadLastError = error; }

DataHandle allocateClipboardData(std::size_t bytes) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.failAllocations) {
    threadLastError = win32::notEnoughMemory;
    return nullptr;
  }
  auto data = std::make_shared<Data>();
  // The new bytes are zero.
  data->bytes.resize(bytes);
  return data;
}

DataHandle duplicateClipboardData(Format format, const DataHandle& data) {
  if (!data) {
    threadLastError = win32::invalidParameter;
    return nullptr;
  }
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failDuplication.count(format) != 0) {
      threadLastError = win32::notEnoughMemory;
      return nullptr;
    }
  }
  // A new object, so the caller can change its bytes without touching the source, which may be the
  // one stored on the clipboard.
  return std::make_shared<Data>(*data);
}

DataHandle createBitmap(std::int32_t width, std::int32_t height, std::span<const std::byte> bgraRows) {
  // The size must match exactly at four bytes per pixel: 2 x 3 needs 24 bytes. The sign is tested
  // first because a negative number would turn into a huge one in the cast to size_t.
  if (width <= 0 || height <= 0 ||
      bgraRows.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    threadLastError = win32::invalidParameter;
    return nullptr;
  }
  auto bitmap = std::make_shared<Data>();
  bitmap->bytes.assign(bgraRows.begin(), bgraRows.end());
  bitmap->bitmap = BitmapObject{width, height};
  return bitmap;
}

std::optional<BitmapObject> bitmapObjectOf(const DataHandle& handle) {
  if (!handle || !handle->bitmap) return std::nullopt;
  return handle->bitmap;
}

DataHandle copyBitmapAsDibSection(const DataHandle& handle) {
  if (!handle || !handle->bitmap) {
    threadLastError = win32::invalidParameter;
    return nullptr;
  }
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failAllocations) {
      threadLastError = win32::notEnoughMemory;
      return nullptr;
    }
  }
  return std::make_shared<Data>(*handle);
}

OwnerWindow::OwnerWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Waits up to five seconds for the window's thread. If that is not enough, detaching keeps the
// procedure from being started again, and the queued destruction later cleans up without asking it
// to render.
OwnerWindow::~OwnerWindow() {
  if (!destroy(messageTimeout)) detach();
}

WindowId OwnerWindow::id() const noexcept { return impl_->id; }

bool OwnerWindow::destroy(std::chrono::milliseconds timeout) {
  if (impl_->destroyed.load()) return true;
  if (impl_->runsInline || impl_->thread == std::this_thread::get_id()) {
    destroyOnThread(impl_);
    return true;
  }
  auto queue = impl_->queue.lock();
  if (!queue) {
    destroyOnThread(impl_);  // the thread and its queue are gone: nothing can answer any more
    return true;
  }
  // Shared with the task, which may finish after the wait below has timed out. False therefore
  // means "not yet": the destruction stays queued.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  queue->post([impl = impl_, done] {
    destroyOnThread(impl);
    done->set_value();
  });
  return future.wait_for(timeout) == std::future_status::ready;
}

// Does not wait for the window's thread. The window stays registered and may still be the
// clipboard owner, but messages to it come back unanswered at once, so its unrendered formats
// yield no data.
void OwnerWindow::detach() noexcept {
  impl_->detached.store(true);
  try {
    impl_->stopTimers();
  } catch (...) {
    // The window is already marked detached, so a timer left armed here finds it gone and does nothing.
  }
}

bool OwnerWindow::setTimer(std::uint64_t timerId, std::chrono::milliseconds interval) {
  auto queue = impl_->queue.lock();
  // Works only on the window's own thread, and only for a window with a live queue.
  if (!queue || impl_->destroyed.load() || impl_->detached.load() || impl_->thread != std::this_thread::get_id()) {
    threadLastError = invalidWindowHandle;
    return false;
  }
  // The timer holds a weak reference so that an armed timer does not keep the window's data alive.
  std::weak_ptr<Impl> weak = impl_;
  // Like the system's, a window timer never fires sooner than 10 ms apart.
  const auto queueTimer = queue->startTimer(std::max(interval, std::chrono::milliseconds(10)), [weak, timerId] {
    auto impl = weak.lock();
    if (impl && !impl->detached.load() && !impl->destroyed.load()) impl->procedure(impl->id, wmTimer, timerId);
  });
  // Reusing a timer id replaces the earlier timer. The map is updated under the lock, and the old
  // queue timer is stopped after it is released.
  std::optional<std::uint64_t> replaced;
  {
    std::lock_guard lock(impl_->timerMutex);
    if (auto it = impl_->timers.find(timerId); it != impl_->timers.end()) replaced = it->second;
    impl_->timers[timerId] = queueTimer;
  }
  if (replaced) queue->stopTimer(*replaced);
  threadLastError = win32::success;
  return true;
}

// Forgets the id first and then stops the queue's timer, so a second call with the same id returns
// false.
bool OwnerWindow::killTimer(std::uint64_t timerId) {
  std::optional<std::uint64_t> armed;
  {
    std::lock_guard lock(impl_->timerMutex);
    if (auto it = impl_->timers.find(timerId); it != impl_->timers.end()) {
      armed = it->second;
      impl_->timers.erase(it);
    }
  }
  auto queue = impl_->queue.lock();
  if (!armed || !queue) {
    threadLastError = invalidWindowHandle;
    return false;
  }
  queue->stopTimer(*armed);
  threadLastError = win32::success;
  return true;
}

// Differs from createOwnerWindow in carrying a caller-chosen process id and no title. Messages
// still go through the creating thread's queue.
std::unique_ptr<OwnerWindow> createForeignOwnerWindow(std::u16string_view className, OwnerWindow::Procedure procedure,
                                                      std::uint32_t processId) {
  if (className.empty() || !procedure) {
    threadLastError = win32::invalidParameter;
    return nullptr;
  }
  threadLastError = win32::success;
  return std::make_unique<OwnerWindow>(registerWindow(className, u"", std::move(procedure), processId, false));
}

std::unique_ptr<OwnerWindow> createOwnerWindow(std::u16string_view className, std::u16string_view title,
                                               OwnerWindow::Procedure procedure) {
  if (className.empty() || !procedure) {
    threadLastError = win32::invalidParameter;
    return nullptr;
  }
  threadLastError = win32::success;
  return std::make_unique<OwnerWindow>(
      registerWindow(className, title, std::move(procedure), currentProcessId(), false));
}

bool openClipboard(WindowId opener) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A timed hold ends lazily, when another thread next tries to open. With a hold of 200 ms, an
  // attempt after 150 ms is refused and one after exactly 200 ms succeeds.
  if (s.openThread && *s.openThread != std::this_thread::get_id() && s.heldUntil && steadyNow() >= *s.heldUntil) {
    // The other application closes the clipboard when its time is up.
    s.openThread.reset();
    s.opener = 0;
    s.heldUntil.reset();
  }
  // The thread that already has the clipboard open may open it again. That just replaces the
  // opener; openings are not counted, so a single close ends them.
  if (s.openThread && *s.openThread != std::this_thread::get_id()) {
    threadLastError = win32::accessDenied;
    return false;
  }
  // Opening without a window is allowed, but emptying then leaves the clipboard without an owner,
  // so nobody can be asked to render delayed formats.
  if (opener != 0 && s.windows.count(opener) == 0) {
    threadLastError = invalidWindowHandle;
    return false;
  }
  s.openThread = std::this_thread::get_id();
  s.opener = opener;
  threadLastError = win32::success;
  return true;
}

void sleepBetweenAttempts(std::chrono::milliseconds duration) {
  // The pointer is read under the lock but the wait happens outside it, or other threads could not
  // use the clipboard meanwhile. With a manual clock set, the clock is advanced and no real time
  // is spent.
  ManualClock* clock = nullptr;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    clock = s.sleepClock;
  }
  if (clock) {
    clock->advance(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

bool closeClipboard() {
  // Listeners are collected as strong references under the lock and posted to after it is
  // released. Each runs on its own queue, not inside this call.
  std::vector<std::shared_ptr<ClipboardListener::Impl>> notify;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!openedHereLocked(s)) {
      threadLastError = clipboardNotOpen;
      return false;
    }
    s.openThread.reset();
    s.heldUntil.reset();
    s.opener = 0;
    if (s.changed) {
      s.changed = false;
      for (const auto& weak : s.listeners) {
        if (auto listener = weak.lock()) notify.push_back(listener);
      }
    }
  }
  for (const auto& listener : notify) {
    if (auto queue = listener->queue.lock()) {
      queue->post([listener] {
        // The listener may have been removed between the post and this moment.
        if (listener->active.load()) listener->listener();
      });
    }
  }
  threadLastError = win32::success;
  return true;
}

bool emptyClipboard() {
  auto& s = state();
  WindowId previousOwner = 0;
  {
    std::lock_guard lock(s.mutex);
    if (!openedHereLocked(s)) {
      threadLastError = clipboardNotOpen;
      return false;
    }
    previousOwner = s.owner;
  }
  // The previous owner hears of the loss while the entries and its ownership are still in place.
  // It is sent even if the same window is about to become owner again.
  if (previousOwner != 0) sendToWindow(previousOwner, wmDestroyClipboard, 0);
  std::lock_guard lock(s.mutex);
  s.entries.clear();
  // Ownership goes to the window named in openClipboard. Setting data does not change the owner,
  // so a writer has to empty first to become the one asked to render.
  s.owner = s.opener;
  ++s.sequence;
  s.changed = true;
  threadLastError = win32::success;
  return true;
}

DataHandle getClipboardData(Format format) {
  auto& s = state();
  WindowId owner = 0;
  {
    std::lock_guard lock(s.mutex);
    if (!openedHereLocked(s)) {
      threadLastError = clipboardNotOpen;
      return nullptr;
    }
    auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.format == format; });
    if (it == s.entries.end()) {
      threadLastError = notFound;
      return nullptr;
    }
    if (it->data) {
      threadLastError = win32::success;
      // This is the stored object itself, not a copy; duplicateClipboardData gives an independent
      // one.
      return it->data;
    }
    owner = s.owner;
    // The mark lets the owner's setClipboardData through although another thread, this one, has
    // the clipboard open.
    s.rendering.insert(format);
  }
  // The answer is ignored; what counts is whether the entry has data afterwards.
  if (owner != 0) sendToWindow(owner, wmRenderFormat, format);
  std::lock_guard lock(s.mutex);
  // Erases one mark by iterator. Erasing by value would also remove the marks of overlapping
  // requests for this format.
  if (auto r = s.rendering.find(format); r != s.rendering.end()) s.rendering.erase(r);
  // Searched again because the entries may have changed while the lock was released. If the owner
  // supplied nothing, the result is null with the error set to success, whereas a format that was
  // not offered reports notFound.
  auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.format == format; });
  threadLastError = win32::success;
  return it == s.entries.end() ? nullptr : it->data;
}

bool setClipboardData(Format format, DataHandle data) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.format == format; });
  // Applies just to a format that is being requested, is offered and still lacks data. This path
  // skips the check for an open clipboard and leaves sequence and changed alone, so reading a
  // delayed format does not look like a new copy.
  const bool render = s.rendering.count(format) != 0 && it != s.entries.end() && !it->data && data;
  if (render) {
    it->data = std::move(data);  // a render fills the offered format; the content is unchanged
    threadLastError = win32::success;
    return true;
  }
  if (!openedHereLocked(s)) {
    threadLastError = clipboardNotOpen;
    return false;
  }
  // An existing format is replaced in place and keeps its position in the enumeration. Null data
  // is accepted and makes the format a delayed one.
  if (it != s.entries.end()) {
    it->data = std::move(data);
  } else {
    s.entries.push_back(Entry{format, std::move(data)});
  }
  ++s.sequence;
  s.changed = true;
  threadLastError = win32::success;
  return true;
}

Format enumClipboardFormats(Format previous) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!openedHereLocked(s)) {
    threadLastError = clipboardNotOpen;
    return 0;
  }
  // A zero result with this error means the end of the list, which sets it apart from the failure
  // above.
  threadLastError = win32::success;
  if (previous == 0) return s.entries.empty() ? 0 : s.entries.front().format;
  // Formats come in the order they were first set: with A and B stored, 0 gives A, A gives B and B
  // gives 0. An unknown format also gives 0. Writing the bound as i + 1 avoids wrapping below zero
  // on an empty list.
  for (std::size_t i = 0; i + 1 < s.entries.size(); ++i) {
    if (s.entries[i].format == previous) return s.entries[i + 1].format;
  }
  return 0;
}

// Delayed formats count too, and the clipboard need not be open.
std::int32_t countClipboardFormats() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<std::int32_t>(s.entries.size());
}

bool isClipboardFormatAvailable(Format format) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return std::any_of(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.format == format; });
}

bool isClipboardFormatDelayed(Format format) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return std::any_of(s.entries.begin(), s.entries.end(),
                     [&](const Entry& e) { return e.format == format && e.data == nullptr; });
}

// Emptying and each ordinary set add one, so a copy of two formats raises it by three; a render
// adds nothing.
std::uint32_t clipboardSequenceNumber() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.sequence;
}

WindowId clipboardOwner() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.owner;
}

WindowId openClipboardWindow() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Zero stands both for a closed clipboard and for one opened without a window.
  return s.openThread ? s.opener : 0;
}

std::uint32_t clipboardWindowProcessId(WindowId window) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? 0 : it->second->processId;
}

Format registerClipboardFormat(std::u16string_view name) {
  if (name.empty()) {
    threadLastError = win32::invalidParameter;
    return 0;
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto key = asciiLower(name);
  // Names that differ only in case share an id, and the spelling registered first is the one
  // clipboardFormatName returns.
  if (auto it = s.registered.find(key); it != s.registered.end()) return it->second;
  const Format id = s.nextFormat++;
  s.registered[key] = id;
  s.names[id] = std::u16string(name);
  return id;
}

std::u16string clipboardFormatName(Format format, std::size_t bufferUnits) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.names.find(format);
  // A zero size must be caught here, because bufferUnits - 1 would wrap around and return the
  // whole name.
  if (it == s.names.end() || bufferUnits == 0) return {};
  // One unit is set aside for a terminator, so a five-unit name with a bufferUnits of 5 comes back
  // with four.
  return it->second.substr(0, bufferUnits - 1);
}

ClipboardListener::ClipboardListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Calls already posted but not started are dropped through this flag; a call in progress is not
// waited for.
ClipboardListener::~ClipboardListener() { impl_->active.store(false); }

std::unique_ptr<ClipboardListener> addClipboardListener(std::function<void()> listener) {
  if (!listener) return nullptr;
  auto impl = std::make_shared<ClipboardListener::Impl>();
  // The listener will run on the registering thread's queue. The state keeps just a weak
  // reference, so dropped listeners are pruned on the next registration.
  impl->queue = winmsg::MessageQueue::forCurrentThread();
  impl->listener = std::move(listener);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.listeners, [](const auto& weak) { return weak.expired(); });
  s.listeners.push_back(impl);
  return std::make_unique<ClipboardListener>(impl);
}

// ---- test control ----

namespace {
// Has its own mutex, which is released before clipboard functions are called; keep it so, as the
// render procedure takes it too.
struct ControlState {
  std::mutex mutex;
  std::map<WindowId, std::vector<OfferedFormat>> offered;
  std::vector<std::shared_ptr<OwnerWindow::Impl>> windows;
  bool holding = false;
};
ControlState& controlState() {
  static ControlState* c = new ControlState();
  return *c;
}

// What another application puts on the clipboard for one offered format: nothing for a delayed
// one, a bitmap object when the offer describes one, else a block of its bytes.
DataHandle offeredData(const OfferedFormat& offer) {
  if (offer.delayed) return nullptr;
  auto data = std::make_shared<Data>();
  data->bytes = offer.bytes;
  data->bitmap = offer.bitmap;
  return data;
}

// The sequence number, registered formats, listeners and windows survive, so tests should compare
// sequence numbers with an earlier reading and not with a fixed value.
void clearClipboardForTests() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.entries.clear();
  s.owner = 0;
  s.opener = 0;
  s.openThread.reset();
  s.heldUntil.reset();
  s.sleepClock = nullptr;
  s.unansweredMessages = 0;
  s.changed = false;
  s.rendering.clear();
  s.failAllocations = false;
  s.failDuplication.clear();
}
}  // namespace

ClipboardTestControl::ClipboardTestControl() { clearClipboardForTests(); }

ClipboardTestControl::~ClipboardTestControl() {
  auto& c = controlState();
  std::vector<std::shared_ptr<OwnerWindow::Impl>> windows;
  {
    std::lock_guard lock(c.mutex);
    windows.swap(c.windows);
    c.offered.clear();
    c.holding = false;
  }
  for (const auto& window : windows) {
    // Marked before removal so that a sender that has already looked the window up, but not yet
    // checked it, stops there.
    window->destroyed.store(true);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.windows.erase(window->id);
  }
  clearClipboardForTests();
}

WindowId ClipboardTestControl::otherApplicationWindow(std::uint32_t processId) {
  // Runs inline on the thread that reads the clipboard, and its set call is accepted through the
  // rendering mark.
  auto procedure = [](WindowId window, std::uint32_t message, std::uint64_t wParam) -> std::intptr_t {
    if (message != wmRenderFormat) return 0;
    std::optional<OfferedFormat> offer;
    {
      auto& c = controlState();
      std::lock_guard lock(c.mutex);
      for (const auto& f : c.offered[window]) {
        // The last match wins, so an offer appended by addFormats takes precedence over an earlier
        // one for the same format.
        if (f.format == wParam) offer = f;
      }
    }
    if (!offer || offer->renderFails) return 0;
    // Without this offeredData would return null again and the format would stay unrendered.
    offer->delayed = false;
    setClipboardData(offer->format, offeredData(*offer));
    return 0;
  };
  auto impl = registerWindow(u"OtherApplicationWindow", u"", procedure, processId, true);
  auto& c = controlState();
  std::lock_guard lock(c.mutex);
  c.windows.push_back(impl);
  return impl->id;
}

bool ClipboardTestControl::copy(WindowId window, const std::vector<OfferedFormat>& formats) {
  if (!openClipboard(window)) return false;
  emptyClipboard();
  {
    auto& c = controlState();
    std::lock_guard lock(c.mutex);
    // Replaces the window's earlier offers before any format is set, so a delayed one can be
    // rendered from then on.
    c.offered[window] = formats;
  }
  for (const auto& f : formats) {
    setClipboardData(f.format, offeredData(f));
  }
  closeClipboard();
  return true;
}

// Adds without emptying, so the owner stays as it was. Render requests go to that owner, so
// delayed formats are found only if the given window is the owner.
bool ClipboardTestControl::addFormats(WindowId window, const std::vector<OfferedFormat>& formats) {
  if (!openClipboard(window)) return false;
  {
    auto& c = controlState();
    std::lock_guard lock(c.mutex);
    auto& offered = c.offered[window];
    offered.insert(offered.end(), formats.begin(), formats.end());
  }
  for (const auto& f : formats) setClipboardData(f.format, offeredData(f));
  closeClipboard();
  return true;
}

// Looks without opening or rendering; null means either a missing format or one not rendered yet.
DataHandle ClipboardTestControl::currentData(Format format) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& entry : s.entries) {
    if (entry.format == format) return entry.data;
  }
  return nullptr;
}

bool ClipboardTestControl::copyText(WindowId window, std::u16string_view text) {
  return copy(window, {OfferedFormat{cfUnicodeText, unicodeTextBytes(text), false, false}});
}

PastedText ClipboardTestControl::pasteText(WindowId window) {
  // The opened flag tells a refused open apart from a clipboard that had no readable text.
  PastedText result;
  if (!openClipboard(window)) return result;
  result.opened = true;
  result.text = textOf(getClipboardData(cfUnicodeText));
  closeClipboard();
  return result;
}

// The calling thread becomes the holder, so only attempts from other threads are refused.
bool ClipboardTestControl::holdOpen(WindowId window) {
  if (!openClipboard(window)) return false;
  auto& c = controlState();
  std::lock_guard lock(c.mutex);
  c.holding = true;
  return true;
}

bool ClipboardTestControl::holdOpenFor(WindowId window, std::chrono::milliseconds duration) {
  if (!holdOpen(window)) return false;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.heldUntil = steadyNow() + duration;
  return true;
}

std::size_t ClipboardTestControl::unansweredMessages() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.unansweredMessages;
}

// The clock is not owned: it must stay valid until it is replaced or a ClipboardTestControl is
// created or destroyed, which resets it.
void ClipboardTestControl::setSleepClock(ManualClock* clock) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sleepClock = clock;
}

void ClipboardTestControl::release() {
  // Takes effect on the thread that called holdOpen, as closeClipboard refuses others.
  closeClipboard();
  auto& c = controlState();
  std::lock_guard lock(c.mutex);
  c.holding = false;
}

// Affects allocateClipboardData and copyBitmapAsDibSection; createBitmap and
// duplicateClipboardData do not look at it.
void ClipboardTestControl::failAllocations(bool fail) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failAllocations = fail;
}

void ClipboardTestControl::failDuplicationOf(Format format, bool fail) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (fail) {
    s.failDuplication.insert(format);
  } else {
    s.failDuplication.erase(format);
  }
}

std::vector<std::byte> ClipboardTestControl::unicodeTextBytes(std::u16string_view text) {
  // Room for a closing zero unit, which stays zero from the initialisation. Units are stored low
  // byte first: "Hi" becomes 48 00 69 00 00 00.
  std::vector<std::byte> bytes((text.size() + 1) * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[i * 2] = static_cast<std::byte>(text[i] & 0xFF);
    bytes[i * 2 + 1] = static_cast<std::byte>(text[i] >> 8);
  }
  return bytes;
}

std::optional<std::u16string> ClipboardTestControl::textOf(const DataHandle& data) {
  if (!data) return std::nullopt;
  std::u16string text;
  // Reads up to the first zero unit and ignores an odd last byte. The terminator is required: 48
  // 00 00 00 gives "H", while 48 00 alone gives nullopt.
  for (std::size_t i = 0; i + 1 < data->bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(std::to_integer<unsigned>(data->bytes[i]) |
                                            (std::to_integer<unsigned>(data->bytes[i + 1]) << 8));
    if (unit == 0) return text;
    text.push_back(unit);
  }
  return std::nullopt;
}

}  // namespace murmurquill::platform::clipboard
