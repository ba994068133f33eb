#include "Services/Clipboard/ClipboardService.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "Services/Clipboard/SyncCapture.h"
#include "Services/Clipboard/WindowsClipboardPayload.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Thread.h"
#include "platform/imaging/Image.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace cb = platform::clipboard;

namespace {

constexpr std::u16string_view ownerClassName = u"MurmurQuillDelayedClipboardOwner";
constexpr std::u16string_view ownerTitle = u"MurmurQuillClipboardOwner";
constexpr std::u16string_view dataProtectionMarkerName = u"EnterpriseDataProtectionId";
constexpr std::uint64_t changeTimerId = 1;
constexpr std::uint32_t dibHeaderSize = 40;
constexpr int openAttempts = 11;
// How long a staging waits for the display's selection to offer it: the bridge's thread needs one
// round trip to the X server.
constexpr auto displayExportLimit = std::chrono::milliseconds(1000);
constexpr std::u16string_view webCustomDataFormatName = u"Chromium Web Custom MIME Data Format";
constexpr std::size_t webCustomDataLimit = 1048576;

std::int64_t ticksOf(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

cb::DataHandle makeUnicodeTextHandle(std::u16string_view text) {
  auto block = cb::allocateClipboardData(text.size() * 2 + 2);
  if (!block) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) {
    block->bytes[i * 2] = static_cast<std::byte>(text[i] & 0xFF);
    block->bytes[i * 2 + 1] = static_cast<std::byte>(text[i] >> 8);
  }
  return block;
}

void putU32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
}

void putU16(std::vector<std::byte>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::byte>(value & 0xFF);
  bytes[at + 1] = static_cast<std::byte>(value >> 8);
}

// A device-independent bitmap of the picture: BITMAPINFOHEADER (negative height: rows top-down,
// 32 bits, BI_RGB) and the BGRA rows; null when the block cannot be allocated.
cb::DataHandle makeDibHandle(const platform::imaging::BgraImage& image) {
  const std::size_t pixelBytes = static_cast<std::size_t>(image.width) * image.height * 4;
  auto block = cb::allocateClipboardData(dibHeaderSize + pixelBytes);
  if (!block) return nullptr;
  auto& bytes = block->bytes;
  putU32(bytes, 0, dibHeaderSize);
  putU32(bytes, 4, image.width);
  putU32(bytes, 8, static_cast<std::uint32_t>(-static_cast<std::int32_t>(image.height)));
  putU16(bytes, 12, 1);
  putU16(bytes, 14, 32);
  putU32(bytes, 16, 0);
  putU32(bytes, 20, static_cast<std::uint32_t>(pixelBytes));
  std::memcpy(bytes.data() + dibHeaderSize, image.pixels.data(), pixelBytes);
  return block;
}

// What the last image capture left for the next one, to tell a republished picture from a new one.
struct SyncCaptureMemory {
  cb::WindowId owner = 0;
  cb::Format imageFormat = 0;
  cb::DataHandle imageHandle;  // compared by identity only
  std::uint32_t formatCount = 0;
  std::uint32_t sequenceNumber = 0;
  SharedImageHash imageHash;
};

// One clipboard state read for the sync, with the clipboard open.
struct SyncCandidate {
  std::optional<ClipboardTransfer> transfer;
  cb::Format imageFormat = 0;
  cb::DataHandle imageHandle;
  cb::DataHandle bitmapCopy;
};

bool isDataProtectionMarker(cb::Format format) {
  return format >= 0xC000 && cb::clipboardFormatName(format, 256) == dataProtectionMarkerName;
}

}  // namespace

struct WindowsClipboardService::Impl {
  // On `ownerLoop`'s thread: it offers the staged text and answers every render request.
  std::unique_ptr<cb::OwnerWindow> ownerWindow;
  std::thread ownerLoop;
  std::shared_ptr<platform::winmsg::MessageQueue> ownerLoopQueue;
  std::atomic<bool> ownerLoopStopping{false};
  // On the constructing thread (ownerThread): the change handler's timer.
  std::unique_ptr<cb::OwnerWindow> timerWindow;
  std::atomic<std::thread::id> ownerThread;
  std::mutex lock;
  std::uint64_t nextOwnershipToken = 1;
  std::atomic<std::uint64_t> stagedToken{0};
  // The process the current staging is meant for (0: any requester counts) and whether its paste
  // input went out (stageTextFor).
  std::atomic<std::uint32_t> stagedFor{0};
  std::atomic<bool> pasteSent{false};
  // Which staging was rendered and when, published as one record: a reader must never pair one
  // render's token with another render's time. Its own small lock, never the service lock, so the
  // render on the owner window's thread cannot wait for an operation that holds the clipboard.
  struct RenderRecord {
    std::uint64_t token = 0;
    std::int64_t at = 0;
  };
  mutable std::mutex renderLock;
  RenderRecord rendered;
  // The staging whose text went, after its paste input, to a process other than the target.
  std::atomic<std::uint64_t> takenUncountedToken{0};
  std::atomic<std::shared_ptr<const std::u16string>> pendingText;
  std::uint32_t ownCopySequenceNumber = 0;
  std::optional<SyncCaptureMemory> syncMemory;  // under the service lock
  std::function<void()> changeHandler;          // owner window's thread only
  std::unique_ptr<cb::ClipboardListener> changeListener;  // owner window's thread only
  std::weak_ptr<platform::winmsg::MessageQueue> ownerQueue;
  // A wake is posted to the owner's queue while none is waiting there.
  std::atomic<bool> wakePosted{false};

  void runChangeHandler() {
    if (!changeHandler) return;
    auto handler = changeHandler;  // the handler may replace itself
    handler();
  }

  // Takes the service lock; on the owner window's own thread only when it is free at once. That
  // thread answers the render and destruction notices that an operation holding the lock waits
  // for while it has the clipboard open, so waiting there would stop both.
  bool lockUnlessOwnerThread(std::unique_lock<std::mutex>& guard) {
    if (std::this_thread::get_id() == ownerThread.load()) return guard.try_lock();
    guard.lock();
    return true;
  }

  // Opens with the owner window, retrying while another application holds the clipboard.
  bool openWithRetry() {
    const cb::WindowId opener = ownerWindow ? ownerWindow->id() : 0;
    for (int attempt = 0; attempt < openAttempts; ++attempt) {
      if (attempt > 0) cb::sleepBetweenAttempts(std::chrono::milliseconds(10));
      if (cb::openClipboard(opener)) return true;
    }
    return false;
  }

  void setRendered(std::uint64_t token, std::int64_t at) {
    std::lock_guard guard(renderLock);
    rendered = RenderRecord{token, at};
  }

  RenderRecord renderedRecord() const {
    std::lock_guard guard(renderLock);
    return rendered;
  }

  void releaseStagedText() {
    stagedToken.store(0);
    pendingText.store(nullptr);
  }

  // `forTarget`: the render answers another application (or one that cannot be told), so it
  // counts as the paste's request; a render for this process itself does not.
  // True when the text went onto the clipboard.
  bool renderStagedText(cb::Format format, bool forTarget) {
    if (format != cb::cfUnicodeText) return false;
    const std::uint64_t token = stagedToken.load();
    const auto text = pendingText.load();
    if (token == 0 || !text) return false;
    const auto now = platform::steadyNow();
    auto block = makeUnicodeTextHandle(*text);
    if (!block) return false;
    if (!cb::setClipboardData(cb::cfUnicodeText, block)) return false;
    if (forTarget) setRendered(token, ticksOf(now));
    pendingText.store(nullptr);
    return true;
  }

  std::intptr_t handleMessage(cb::WindowId window, std::uint32_t message, std::uint64_t wParam) {
    try {
      switch (message) {
        case cb::wmTimer:
          // The change timer belongs to the clipboard-history sync; it is a deadline, not a beat.
          if (wParam == changeTimerId) {
            if (timerWindow) timerWindow->killTimer(changeTimerId);
            runChangeHandler();
          }
          return 0;
        case cb::wmRenderFormat: {
          const cb::WindowId requester = cb::openClipboardWindow();
          const std::uint32_t requesterPid = requester != 0 ? cb::clipboardWindowProcessId(requester) : 0;
          const bool ownProcess = requesterPid != 0 && requesterPid == platform::currentProcessId();
          const std::uint64_t token = stagedToken.load();
          const std::uint32_t meantFor = stagedFor.load();
          // Another process that can be told from the target: a clipboard manager or a
          // clipboard-history tool reading what just appeared, never the paste.
          const bool bystander = !ownProcess && requesterPid != 0 && meantFor != 0 && requesterPid != meantFor;
          const bool declined = bystander && !pasteSent.load();
          // Once rendered the text is on the clipboard itself: whoever reads it next, the target
          // included, is served without asking us.
          if (!declined && renderStagedText(static_cast<cb::Format>(wParam), !ownProcess && !bystander) && bystander)
            takenUncountedToken.store(token);
          writeRecordingDiagnostic("stage=clipboard_render ownership=", token, " requester_known=", requesterPid != 0,
                                   " requester_pid=", requesterPid, " counted=", !ownProcess && !bystander,
                                   " bystander=", bystander, " declined=", declined);
          return 0;
        }
        case cb::wmRenderAllFormats:
          if (cb::clipboardOwner() == window && cb::openClipboard(window)) {
            renderStagedText(cb::cfUnicodeText, false);
            cb::closeClipboard();
          }
          return 0;
        case cb::wmDestroyClipboard:
          releaseStagedText();
          return 0;
        default:
          return 0;
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=clipboard_window_message_failed reason=", platform::currentExceptionKind());
      return 0;
    }
  }

  static cb::OwnerWindow::Procedure procedureOf(const std::weak_ptr<Impl>& self) {
    return [self](cb::WindowId window, std::uint32_t message, std::uint64_t wParam) {
      if (auto impl = self.lock()) return impl->handleMessage(window, message, wParam);
      return std::intptr_t{0};
    };
  }

  bool ensureWindow(const std::weak_ptr<Impl>& self) {
    std::lock_guard guard(lock);
    if (!timerWindow) {
      timerWindow = cb::createOwnerWindow(u"MurmurQuillClipboardTimer", ownerTitle, procedureOf(self));
      if (timerWindow) {
        ownerThread.store(std::this_thread::get_id());
        ownerQueue = platform::winmsg::MessageQueue::forCurrentThread();
      }
    }
    if (!ownerWindow && !ownerLoop.joinable()) {
      std::promise<std::unique_ptr<cb::OwnerWindow>> made;
      auto window = made.get_future();
      ownerLoop = platform::startThread(platform::ThreadRole::window, [this, self, &made] {
        auto queue = platform::winmsg::MessageQueue::forCurrentThread();
        ownerLoopQueue = queue;
        made.set_value(cb::createOwnerWindow(ownerClassName, ownerTitle, procedureOf(self)));
        // It sleeps until a notice comes; the destructor posts one to end it.
        while (!ownerLoopStopping.load()) queue->waitAndDispatch(std::chrono::hours(24));
        queue->dispatchPending();
      });
      ownerWindow = window.get();
    }
    return ownerWindow != nullptr && timerWindow != nullptr;
  }

  void stopOwnerLoop() {
    if (!ownerLoop.joinable()) return;
    ownerLoopStopping = true;
    ownerLoopQueue->post([] {});
    ownerLoop.join();
  }

  // Duplicates every entry; nothing when one duplication fails (the copies made are dropped).
  static std::optional<std::vector<ClipboardFormatEntry>> duplicateEntries(const WindowsClipboardPayload& payload) {
    std::vector<ClipboardFormatEntry> copies;
    copies.reserve(payload.entries.size());
    for (const auto& entry : payload.entries) {
      if (!entry.handle) {
        copies.push_back(entry);
        continue;
      }
      auto copy = cb::duplicateClipboardData(entry.format, entry.handle);
      if (!copy) return std::nullopt;
      copies.push_back({entry.format, std::move(copy)});
    }
    return copies;
  }
};

WindowsClipboardService::WindowsClipboardService() : impl_(std::make_shared<Impl>()) { initialize(); }

WindowsClipboardService::~WindowsClipboardService() {
  std::unique_ptr<cb::OwnerWindow> window;
  std::unique_ptr<cb::OwnerWindow> timer;
  {
    std::lock_guard guard(impl_->lock);
    window = std::move(impl_->ownerWindow);
    timer = std::move(impl_->timerWindow);
  }
  if (window) {
    // Destroying the window while it still offers a staged text renders it, so the transcript stays
    // on the clipboard after the service is gone.
    if (!window->destroy(std::chrono::milliseconds(5000))) window->detach();
  }
  impl_->stopOwnerLoop();
  if (timer && !timer->destroy(std::chrono::milliseconds(5000))) timer->detach();
  impl_->pendingText.store(nullptr);
}

bool WindowsClipboardService::initialize() { return impl_->ensureWindow(impl_); }

void WindowsClipboardService::shutdown() {}

std::optional<ClipboardSnapshot> WindowsClipboardService::capture() {
  if (!initialize()) return std::nullopt;
  std::lock_guard guard(impl_->lock);
  if (!impl_->openWithRetry()) {
    writeRecordingDiagnostic("stage=clipboard_capture result=open_failed win32_error=", cb::lastClipboardError());
    return std::nullopt;
  }
  auto payload = std::make_shared<WindowsClipboardPayload>();
  const bool wasEmpty = cb::countClipboardFormats() == 0;
  cb::Format format = 0;
  for (;;) {
    cb::setLastClipboardError(0);
    format = cb::enumClipboardFormats(format);
    if (format == 0) break;
    cb::setLastClipboardError(0);
    auto handle = cb::getClipboardData(format);
    const auto readError = cb::lastClipboardError();
    if (handle) {
      auto copy = cb::duplicateClipboardData(format, handle);
      if (copy) {
        payload->entries.push_back({format, std::move(copy)});
      } else {
        writeRecordingDiagnostic("stage=clipboard_capture result=", "duplicate_failed",
                                 " win32_error=", cb::lastClipboardError());
      }
    } else if (readError == 0 && isDataProtectionMarker(format)) {
      payload->entries.push_back({format, nullptr});
    } else {
      writeRecordingDiagnostic("stage=clipboard_capture result=", "read_failed", " win32_error=", readError);
    }
  }
  const auto enumerationError = cb::lastClipboardError();
  if (enumerationError != 0) {
    writeRecordingDiagnostic("stage=clipboard_capture result=enumeration_failed win32_error=", enumerationError);
    cb::closeClipboard();
    return std::nullopt;
  }
  ClipboardSnapshot snapshot{cb::clipboardSequenceNumber(), payload, wasEmpty};
  cb::closeClipboard();
  return snapshot;
}

bool WindowsClipboardService::restore(const ClipboardSnapshot& snapshot, std::uint32_t expectedSequenceNumber) {
  if (!initialize()) return false;
  const auto* payload = dynamic_cast<const WindowsClipboardPayload*>(snapshot.payload.get());
  WindowsClipboardPayload empty;
  if (!payload) {
    if (!snapshot.wasEmpty) return false;
    payload = &empty;
  }
  auto copies = Impl::duplicateEntries(*payload);
  if (!copies) return false;  // the clipboard has not been touched
  std::lock_guard guard(impl_->lock);
  if (!impl_->openWithRetry()) return false;
  bool restored = false;
  if (cb::clipboardSequenceNumber() == expectedSequenceNumber && cb::emptyClipboard()) {
    restored = true;
    for (auto& entry : *copies) {
      if (entry.handle) {
        if (!cb::setClipboardData(entry.format, std::move(entry.handle))) {
          restored = false;
          break;
        }
      } else if (!cb::setClipboardData(entry.format, nullptr) || !cb::isClipboardFormatAvailable(entry.format)) {
        restored = false;
        break;
      }
    }
  }
  cb::closeClipboard();
  return restored;
}

std::optional<ClipboardStageReceipt> WindowsClipboardService::stageText(const ClipboardSnapshot& basis,
                                                                        std::u16string_view text, bool renderNow) {
  return stageTextFor(basis, text, renderNow, 0);
}

void WindowsClipboardService::notePasteSent(const ClipboardStageReceipt& receipt) {
  if (impl_->stagedToken.load() == receipt.ownershipToken) impl_->pasteSent.store(true);
}

std::optional<ClipboardStageReceipt> WindowsClipboardService::stageTextFor(const ClipboardSnapshot& basis,
                                                                           std::u16string_view text, bool renderNow,
                                                                           std::uint32_t processId) {
  if (!initialize()) return std::nullopt;
  auto shared = std::make_shared<const std::u16string>(text);
  cb::DataHandle block;
  if (renderNow) {
    block = makeUnicodeTextHandle(text);
    if (!block) return std::nullopt;
  }
  std::uint32_t sequenceAfter = 0;
  std::uint64_t token = 0;
  bool staged = true;
  {
    std::lock_guard guard(impl_->lock);
    if (!impl_->openWithRetry()) return std::nullopt;
    if (cb::clipboardSequenceNumber() != basis.sequenceNumber) {
      cb::closeClipboard();  // the clipboard no longer holds what was captured: leave it alone
      return std::nullopt;
    }
    if (!cb::emptyClipboard()) {
      cb::closeClipboard();
      return std::nullopt;
    }
    token = impl_->nextOwnershipToken++;
    // Before the text is offered: a reader that comes at once must already meet this staging's rule.
    impl_->stagedFor.store(processId);
    impl_->pasteSent.store(false);
    impl_->stagedToken.store(token);
    impl_->setRendered(0, 0);
    impl_->takenUncountedToken.store(0);
    impl_->pendingText.store(shared);
    bool held = false;
    if (renderNow) {
      const bool set = cb::setClipboardData(cb::cfUnicodeText, block);
      impl_->pendingText.store(nullptr);
      cb::closeClipboard();
      sequenceAfter = cb::clipboardSequenceNumber();
      if (!set) impl_->releaseStagedText();
      held = set;
    } else {
      cb::setClipboardData(cb::cfUnicodeText, nullptr);
      cb::closeClipboard();
      sequenceAfter = cb::clipboardSequenceNumber();
      held = true;
    }
    if (held) {
      held = cb::clipboardOwner() == impl_->ownerWindow->id() && cb::isClipboardFormatAvailable(cb::cfUnicodeText);
      if (!held) impl_->releaseStagedText();
    }
    staged = held;
  }
  // The paste that follows must find the text wherever the desktop keeps its clipboard: on a
  // display whose selection a bridge carries, that is once the bridge has taken the selection.
  // Waited for outside the service lock, which the bridge's work never needs.
  if (staged) {
    if (cb::awaitClipboardOnDisplay(sequenceAfter, displayExportLimit))
      return ClipboardStageReceipt{sequenceAfter, token};
    writeRecordingDiagnostic("stage=clipboard_stage result=display_export_failed");
    if (impl_->stagedToken.load() == token) impl_->releaseStagedText();
  }
  // The clipboard was emptied but the staging did not hold: put the basis back, unless someone
  // else changed the clipboard since.
  restore(basis, sequenceAfter);
  return std::nullopt;
}

bool WindowsClipboardService::wasTextRequested(const ClipboardStageReceipt& receipt,
                                               std::chrono::steady_clock::time_point since) {
  const auto rendered = impl_->renderedRecord();
  return rendered.token == receipt.ownershipToken && rendered.at >= ticksOf(since);
}

bool WindowsClipboardService::wasTextTakenUncounted(const ClipboardStageReceipt& receipt) {
  return receipt.ownershipToken != 0 && impl_->takenUncountedToken.load() == receipt.ownershipToken;
}

bool WindowsClipboardService::holdsStagedText(const ClipboardStageReceipt& receipt) {
  return impl_->stagedToken.load() == receipt.ownershipToken && cb::clipboardSequenceNumber() == receipt.sequenceNumber;
}

bool WindowsClipboardService::restoreIfStaged(const ClipboardSnapshot& snapshot, const ClipboardStageReceipt& receipt) {
  if (impl_->stagedToken.load() != receipt.ownershipToken) return false;
  if (!restore(snapshot, receipt.sequenceNumber)) return false;
  impl_->releaseStagedText();
  return true;
}

bool WindowsClipboardService::copyText(std::u16string_view text) {
  if (!initialize()) return false;
  auto block = makeUnicodeTextHandle(text);
  if (!block) return false;
  std::lock_guard guard(impl_->lock);
  if (!impl_->openWithRetry()) return false;
  if (cb::emptyClipboard() && cb::setClipboardData(cb::cfUnicodeText, block)) {
    impl_->releaseStagedText();
    impl_->setRendered(0, 0);
    cb::closeClipboard();
    impl_->ownCopySequenceNumber = cb::clipboardSequenceNumber();
    return true;
  }
  cb::closeClipboard();
  return false;
}

std::optional<CopiedClipboardText> WindowsClipboardService::readCopiedText(std::uint32_t knownSequenceNumber) {
  if (!initialize()) return std::nullopt;
  std::lock_guard guard(impl_->lock);
  if (cb::clipboardSequenceNumber() == knownSequenceNumber) return std::nullopt;
  if (!impl_->openWithRetry()) return std::nullopt;
  if (cb::clipboardSequenceNumber() == knownSequenceNumber) {
    cb::closeClipboard();
    return std::nullopt;
  }
  CopiedClipboardText result;
  if (cb::isClipboardFormatAvailable(cb::cfUnicodeText)) {
    const auto block = cb::getClipboardData(cb::cfUnicodeText);
    if (block && block->bytes.size() > 1) {
      const std::size_t units = block->bytes.size() / 2;
      std::u16string text;
      for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(std::to_integer<unsigned>(block->bytes[i * 2]) |
                                                (std::to_integer<unsigned>(block->bytes[i * 2 + 1]) << 8));
        if (unit == 0) {
          result.text = std::move(text);
          break;
        }
        text.push_back(unit);
      }
    }
  }
  // A code editor says beside its copied text whether the copy came from a selection.
  if (const cb::Format webData = cb::registerClipboardFormat(webCustomDataFormatName);
      webData != 0 && cb::isClipboardFormatAvailable(webData)) {
    const auto block = cb::getClipboardData(webData);
    if (block && block->bytes.size() <= webCustomDataLimit) {
      try {
        result.selectionCopy = readEditorSelectionFlag(block->bytes.data(), block->bytes.size());
      } catch (...) {
        // Without a readable selection note the copy is told apart by its text alone.
        result.selectionCopy.reset();
      }
    }
  }
  const cb::WindowId owner = cb::clipboardOwner();
  result.ownerProcessId = owner != 0 ? cb::clipboardWindowProcessId(owner) : 0;
  result.sequenceNumber = cb::clipboardSequenceNumber();
  cb::closeClipboard();
  return result;
}

bool WindowsClipboardService::writeText(std::uint32_t expectedSequenceNumber, std::u16string_view text) {
  auto block = makeUnicodeTextHandle(text);
  if (!block) return false;
  std::unique_lock guard(impl_->lock, std::defer_lock);
  if (!impl_->lockUnlessOwnerThread(guard)) return false;
  if (!impl_->openWithRetry()) return false;
  const bool written = cb::clipboardSequenceNumber() == expectedSequenceNumber && cb::emptyClipboard() &&
                       cb::setClipboardData(cb::cfUnicodeText, block);
  if (written) impl_->releaseStagedText();
  cb::closeClipboard();
  return written;
}

bool WindowsClipboardService::writeImage(std::uint32_t expectedSequenceNumber, std::string_view image) {
  if (image.empty() || image.size() > syncImageByteLimit) return false;
  const auto decoded = platform::imaging::decodeImageToBgra(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
  if (!decoded) return false;
  auto block = makeDibHandle(*decoded);
  if (!block) return false;
  std::unique_lock guard(impl_->lock, std::defer_lock);
  if (!impl_->lockUnlessOwnerThread(guard)) return false;
  if (!impl_->openWithRetry()) return false;
  const bool written = cb::clipboardSequenceNumber() == expectedSequenceNumber && cb::emptyClipboard() &&
                       cb::setClipboardData(cb::cfDib, block);
  if (written) impl_->releaseStagedText();
  cb::closeClipboard();
  return written;
}

void WindowsClipboardService::setChangeHandler(std::function<void()> handler) {
  const bool set = static_cast<bool>(handler);
  impl_->changeHandler = std::move(handler);
  if (!set) {
    impl_->changeListener.reset();
    if (impl_->timerWindow) impl_->timerWindow->killTimer(changeTimerId);
    return;
  }
  if (!impl_->changeListener) {
    impl_->changeListener = cb::addClipboardListener([weak = std::weak_ptr<Impl>(impl_)] {
      if (const auto impl = weak.lock()) impl->runChangeHandler();
    });
  }
}

void WindowsClipboardService::scheduleChangeHandler(std::chrono::milliseconds delay) {
  if (!impl_->timerWindow || !impl_->changeHandler) return;
  impl_->timerWindow->setTimer(changeTimerId, std::max(delay, std::chrono::milliseconds(10)));
}

std::function<void()> WindowsClipboardService::changeHandlerWaker() {
  return [weak = std::weak_ptr<Impl>(impl_)] {
    const auto impl = weak.lock();
    if (!impl) return;
    const auto queue = impl->ownerQueue.lock();
    if (!queue || impl->wakePosted.exchange(true)) return;
    queue->post([weak] {
      const auto owner = weak.lock();
      if (!owner) return;
      owner->wakePosted.store(false);
      owner->runChangeHandler();
    });
  };
}

namespace {

// With the clipboard open: files, excluded content and content its source keeps out of the
// history or the cloud give nothing; then a PNG, a text, or a bitmap (copied for the encoder).
SyncCandidate readSyncCandidate() {
  SyncCandidate candidate;
  if (cb::isClipboardFormatAvailable(cb::cfHDrop)) return candidate;
  const auto registered = [](std::u16string_view name) { return cb::registerClipboardFormat(name); };
  if (const cb::Format excluded = registered(u"ExcludeClipboardContentFromMonitorProcessing");
      excluded != 0 && cb::isClipboardFormatAvailable(excluded)) {
    return candidate;
  }
  for (const auto* name : {u"CanIncludeInClipboardHistory", u"CanUploadToCloudClipboard"}) {
    const cb::Format flag = registered(name);
    if (flag == 0 || !cb::isClipboardFormatAvailable(flag)) continue;
    const auto block = cb::getClipboardData(flag);
    if (!block || !syncFlagAllows(block->bytes.data(), block->bytes.size())) return candidate;
  }
  const cb::Format png = registered(u"PNG");
  const bool hasPng = png != 0 && cb::isClipboardFormatAvailable(png);
  if (hasPng || !cb::isClipboardFormatAvailable(cb::cfBitmap) || cb::isClipboardFormatAvailable(cb::cfUnicodeText)) {
    const cb::Format format = hasPng ? png : cb::cfUnicodeText;
    const std::size_t limit = hasPng ? syncImageByteLimit : syncTextBlockLimit;
    if (!cb::isClipboardFormatAvailable(format)) return candidate;
    const auto block = cb::getClipboardData(format);
    if (!block || block->bytes.empty() || block->bytes.size() > limit) return candidate;
    if (!hasPng) {
      candidate.transfer = syncTransferFromTextBlock(block->bytes.data(), block->bytes.size());
      return candidate;
    }
    candidate.imageFormat = png;
    candidate.imageHandle = block;
    ClipboardTransfer transfer;
    transfer.kind = "image";
    transfer.mimeType = "image/png";
    transfer.content.assign(reinterpret_cast<const char*>(block->bytes.data()), block->bytes.size());
    candidate.transfer = std::move(transfer);
    return candidate;
  }
  const auto bitmap = cb::getClipboardData(cb::cfBitmap);
  const auto shape = cb::bitmapObjectOf(bitmap);
  candidate.imageFormat = cb::cfBitmap;
  candidate.imageHandle = bitmap;
  if (!shape || shape->width < 1 || shape->height < 1 ||
      static_cast<std::uint64_t>(shape->width) * static_cast<std::uint64_t>(shape->height) >
          platform::imaging::maxImagePixels) {
    return candidate;
  }
  candidate.bitmapCopy = cb::copyBitmapAsDibSection(bitmap);
  if (!candidate.bitmapCopy) return candidate;
  ClipboardTransfer transfer;
  transfer.kind = "image";
  candidate.transfer = std::move(transfer);
  return candidate;
}

}  // namespace

std::optional<ClipboardTransfer> WindowsClipboardService::captureForSync(
    std::uint32_t& lastSequenceNumber, std::future<std::optional<ClipboardTransfer>>& pending) {
  if (pending.valid()) return std::nullopt;
  if (cb::clipboardSequenceNumber() == lastSequenceNumber) return std::nullopt;
  std::unique_lock guard(impl_->lock, std::try_to_lock);
  if (!guard.owns_lock()) return std::nullopt;
  const cb::WindowId opener = impl_->ownerWindow ? impl_->ownerWindow->id() : 0;
  if (!cb::openClipboard(opener)) return std::nullopt;
  const std::uint32_t sequence = cb::clipboardSequenceNumber();
  if (sequence == lastSequenceNumber) {
    cb::closeClipboard();
    return std::nullopt;
  }
  std::optional<SyncCaptureMemory> memory = std::exchange(impl_->syncMemory, std::nullopt);
  const cb::WindowId owner = cb::clipboardOwner();
  const std::uint32_t previousSequence = lastSequenceNumber;
  lastSequenceNumber = sequence;
  // What the service placed itself (a staged transcript, a restored clipboard, a sync write) is
  // never sent back to the history; a text copied for the user is.
  if (owner != 0 && owner == opener && sequence != impl_->ownCopySequenceNumber) {
    cb::closeClipboard();
    return std::nullopt;
  }
  SyncCandidate candidate = readSyncCandidate();
  lastSequenceNumber = cb::clipboardSequenceNumber();
  if (!candidate.transfer || candidate.imageFormat == 0) {
    cb::closeClipboard();
    return std::move(candidate.transfer);
  }
  const auto count = static_cast<std::uint32_t>(cb::countClipboardFormats());
  bool sameHandle = false;
  bool sameBitmap = false;
  // The same source only added formats since the last picture: it may be that picture again.
  if (memory && owner != 0 && owner == memory->owner && previousSequence == memory->sequenceNumber &&
      memory->formatCount < count && memory->imageHash) {
    sameHandle = candidate.imageFormat == memory->imageFormat && candidate.imageHandle == memory->imageHandle;
    sameBitmap = memory->imageFormat == cb::cfBitmap && candidate.imageFormat != cb::cfBitmap &&
                 cb::isClipboardFormatAvailable(cb::cfBitmap) &&
                 cb::getClipboardData(cb::cfBitmap) == memory->imageHandle;
  }
  lastSequenceNumber = cb::clipboardSequenceNumber();
  auto newHash = std::make_shared<std::optional<ImageHash>>();
  impl_->syncMemory =
      SyncCaptureMemory{owner, candidate.imageFormat, candidate.imageHandle, count, lastSequenceNumber, newHash};
  SharedImageHash previousHash = memory ? memory->imageHash : nullptr;
  pending = std::async(std::launch::async, [transfer = std::move(candidate.transfer),
                                            bitmap = std::move(candidate.bitmapCopy), newHash, previousHash, sameHandle,
                                            sameBitmap]() mutable {
    try {
      return finishSyncCapture(std::move(transfer), std::move(bitmap), newHash, previousHash, sameHandle, sameBitmap);
    } catch (...) {
      writeRecordingDiagnostic("stage=clipboard_sync_capture_failed dropped=capture reason=",
                               platform::currentExceptionKind());
      return std::optional<ClipboardTransfer>();
    }
  });
  cb::closeClipboard();
  return std::nullopt;
}

}  // namespace murmurquill
