#include "platform/clipboard/X11ClipboardBridge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ForeignOwnerWindow.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionText.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::clipboard {

namespace {

using namespace std::chrono_literals;

// Silence of an X owner between two pieces after which a read gives up.
constexpr auto ownerSilenceLimit = 2s;

std::vector<std::byte> bytesOf(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

// Opens the clipboard for the bridge's window, waiting briefly while another thread has it open.
bool openForBridge(WindowId window) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (openClipboard(window)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

class X11ClipboardBridge {
 public:
  explicit X11ClipboardBridge(std::shared_ptr<X11Selection> selection) : selection_(std::move(selection)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      queue_ = winmsg::MessageQueue::forCurrentThread();
      window_ = createForeignOwnerWindow(
          u"X11SelectionBridge", [this](WindowId, std::uint32_t message, std::uint64_t wParam) -> std::intptr_t {
            if (message == wmRenderFormat) render(static_cast<Format>(wParam));
            return 0;
          });
      listener_ = addClipboardListener([this] { exportClipboard(); });
      selection_->setOwnerListener([this](std::uint32_t owner, bool ours) {
        if (owner == 0 || ours) return;
        queue_->post([this] { importSelection(true); });
      });
      ready.set_value();
      while (!stopping_.load()) queue_->waitAndDispatch(std::chrono::hours(24));
      selection_->setOwnerListener({});
      listener_.reset();
      window_.reset();
    });
    started.wait();
    // A copy made before the bridge started is on the display already.
    if (selection_->owner() != 0 && !selection_->ownedByUs()) queue_->post([this] { importSelection(false); });
  }

  ~X11ClipboardBridge() {
    stopping_ = true;
    queue_->post([] {});
    thread_.join();
  }

  std::uint64_t imports() const { return imports_.load(); }

 private:
  // `noticed`: for a notification of another client's copy (not the copy found at the start).
  void importSelection(bool noticed) {
    // Handled, whether or not its copy can be read: a later local change may replace it.
    if (noticed) ++takeoversHandled_;
    const auto targets = selection_->targets(ownerSilenceLimit);
    if (!targets) return;
    std::map<Format, std::string> offered;  // format -> the target it is read from
    const Format png = registerClipboardFormat(u"PNG");
    for (const char* name : {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING"}) {
      if (std::find(targets->begin(), targets->end(), name) != targets->end()) offered[cfUnicodeText] = name;
    }
    if (std::find(targets->begin(), targets->end(), "image/png") != targets->end()) offered[png] = "image/png";
    if (!openForBridge(window_->id())) return;
    emptyClipboard();
    for (const auto& [format, target] : offered) setClipboardData(format, nullptr);
    {
      std::lock_guard lock(mutex_);
      offered_ = std::move(offered);
    }
    closeClipboard();
    ++imports_;
  }

  void render(Format format) {
    std::string target;
    {
      std::lock_guard lock(mutex_);
      auto it = offered_.find(format);
      if (it == offered_.end()) return;
      target = it->second;
    }
    const auto bytes = selection_->read(target, ownerSilenceLimit);
    if (!bytes) return;
    auto block = std::make_shared<Data>();
    if (format == cfUnicodeText) {
      auto text = unicodeTextBlockFromUtf8(*bytes);
      if (!text) return;  // not UTF-8: the format reads as without data
      block->bytes = std::move(*text);
    } else {
      block->bytes = *bytes;
    }
    setClipboardData(format, std::move(block));
  }

  void exportClipboard() {
    if (clipboardOwner() == window_->id()) return;  // our own import
    if (!openForBridge(window_->id())) return;
    const std::uint32_t sequence = clipboardSequenceNumber();
    const bool text = isClipboardFormatAvailable(cfUnicodeText);
    X11Selection::Targets targets;
    const Format png = registerClipboardFormat(u"PNG");
    if (isClipboardFormatAvailable(png)) {
      if (const auto data = getClipboardData(png)) targets["image/png"] = data->bytes;
    }
    closeClipboard();
    // The text is read only when a client asks for it: a text offered for delayed rendering then
    // reaches its owner as that client's request, never as one of ours.
    std::vector<std::string> deferred;
    if (text) deferred = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
    bool published = true;
    if (!targets.empty() || !deferred.empty()) {
      // Only over the copies this content replaced: a client that copied since then (its notice
      // still queued behind this export) keeps the selection, and its copy is taken in next,
      // rather than a late export of ours (the user's earlier copy put back after a paste)
      // taking the selection from it.
      published = selection_->own(
          std::move(targets), std::move(deferred),
          [sequence](std::string_view, std::uint32_t requestor) { return renderTextFor(sequence, requestor); },
          takeoversHandled_);
    }
    {
      std::lock_guard lock(mutex_);
      exported_ = Export{sequence, published};
    }
    exportedChanged_.notify_all();
  }

 public:
  bool awaitExport(std::uint32_t sequenceNumber, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (clipboardSequenceNumber() != sequenceNumber) return false;  // replaced on the clipboard itself
      if (exported_.sequence == sequenceNumber) return exported_.published;
      // Another change replaced the content before it was exported: it is no longer on offer.
      if (exported_.sequence != 0 && exported_.sequence > sequenceNumber) return false;
      if (exportedChanged_.wait_until(lock, deadline) == std::cv_status::timeout) {
        return exported_.sequence == sequenceNumber && exported_.published;
      }
    }
  }

 private:
  // On the selection's event thread, for a client's request: the clipboard's text while it still
  // holds what was exported, read through an opener that stands for the requesting process.
  static std::optional<std::vector<std::byte>> renderTextFor(std::uint32_t sequence, std::uint32_t requestor) {
    auto opener = createForeignOwnerWindow(
        u"X11SelectionRequestor", [](WindowId, std::uint32_t, std::uint64_t) -> std::intptr_t { return 0; }, requestor);
    if (!opener || !openForBridge(opener->id())) return std::nullopt;
    std::optional<std::vector<std::byte>> bytes;
    if (clipboardSequenceNumber() == sequence && isClipboardFormatAvailable(cfUnicodeText)) {
      if (const auto data = getClipboardData(cfUnicodeText)) {
        if (const auto text = utf8FromUnicodeTextBlock(data->bytes)) bytes = bytesOf(*text);
      }
    }
    closeClipboard();
    return bytes;
  }

  std::shared_ptr<X11Selection> selection_;
  std::shared_ptr<winmsg::MessageQueue> queue_;
  std::unique_ptr<OwnerWindow> window_;
  std::unique_ptr<ClipboardListener> listener_;
  std::mutex mutex_;
  std::map<Format, std::string> offered_;
  struct Export {
    std::uint32_t sequence = 0;
    bool published = false;
  };
  Export exported_;  // the last clipboard content offered on the display, under mutex_
  std::condition_variable exportedChanged_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> imports_{0};
  std::uint64_t takeoversHandled_ = 0;  // other clients' copies taken in (or tried); the bridge's thread only
  std::thread thread_;
};

namespace {

std::mutex activeBridgeMutex;
X11ClipboardBridge* activeBridge = nullptr;  // the bridge of the process or of a test's scope

void setActiveBridge(X11ClipboardBridge* bridge) {
  std::lock_guard lock(activeBridgeMutex);
  activeBridge = bridge;
}

}  // namespace

bool awaitClipboardOnDisplay(std::uint32_t sequenceNumber, std::chrono::milliseconds limit) {
  std::lock_guard lock(activeBridgeMutex);
  if (!activeBridge) return true;
  return activeBridge->awaitExport(sequenceNumber, limit);
}

ClipboardBackend chooseClipboardBackend() {
  static const ClipboardBackend chosen = [] {
    auto selection = X11Selection::connect();
    if (!selection) return ClipboardBackend::scripted;
    static X11ClipboardBridge* bridge = new X11ClipboardBridge(std::move(selection));  // for the process's life
    setActiveBridge(bridge);
    return ClipboardBackend::x11;
  }();
  return chosen;
}

ScopedX11Clipboard::ScopedX11Clipboard(std::shared_ptr<X11Selection> selection)
    : bridge_(std::make_unique<X11ClipboardBridge>(std::move(selection))) {
  setActiveBridge(bridge_.get());
}

ScopedX11Clipboard::~ScopedX11Clipboard() { setActiveBridge(nullptr); }

std::uint64_t ScopedX11Clipboard::imports() const { return bridge_->imports(); }

}  // namespace murmurquill::platform::clipboard
