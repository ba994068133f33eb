#include "platform/clipboard/X11ClipboardBridge.h"

#include <algorithm>
#include <atomic>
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
        queue_->post([this] { importSelection(); });
      });
      ready.set_value();
      while (!stopping_.load()) queue_->waitAndDispatch(std::chrono::hours(24));
      selection_->setOwnerListener({});
      listener_.reset();
      window_.reset();
    });
    started.wait();
    // A copy made before the bridge started is on the display already.
    if (selection_->owner() != 0 && !selection_->ownedByUs()) queue_->post([this] { importSelection(); });
  }

  ~X11ClipboardBridge() {
    stopping_ = true;
    queue_->post([] {});
    thread_.join();
  }

  std::uint64_t imports() const { return imports_.load(); }

 private:
  void importSelection() {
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
    X11Selection::Targets targets;
    if (isClipboardFormatAvailable(cfUnicodeText)) {
      if (const auto data = getClipboardData(cfUnicodeText)) {
        if (const auto text = utf8FromUnicodeTextBlock(data->bytes)) {
          targets["UTF8_STRING"] = bytesOf(*text);
          targets["text/plain;charset=utf-8"] = bytesOf(*text);
          targets["text/plain"] = bytesOf(*text);
        }
      }
    }
    const Format png = registerClipboardFormat(u"PNG");
    if (isClipboardFormatAvailable(png)) {
      if (const auto data = getClipboardData(png)) targets["image/png"] = data->bytes;
    }
    closeClipboard();
    if (!targets.empty()) selection_->own(std::move(targets));
  }

  std::shared_ptr<X11Selection> selection_;
  std::shared_ptr<winmsg::MessageQueue> queue_;
  std::unique_ptr<OwnerWindow> window_;
  std::unique_ptr<ClipboardListener> listener_;
  std::mutex mutex_;
  std::map<Format, std::string> offered_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> imports_{0};
  std::thread thread_;
};

ClipboardBackend chooseClipboardBackend() {
  static const ClipboardBackend chosen = [] {
    auto selection = X11Selection::connect();
    if (!selection) return ClipboardBackend::scripted;
    static X11ClipboardBridge* bridge = new X11ClipboardBridge(std::move(selection));  // for the process's life
    (void)bridge;
    return ClipboardBackend::x11;
  }();
  return chosen;
}

ScopedX11Clipboard::ScopedX11Clipboard(std::shared_ptr<X11Selection> selection)
    : bridge_(std::make_unique<X11ClipboardBridge>(std::move(selection))) {}

ScopedX11Clipboard::~ScopedX11Clipboard() = default;

std::uint64_t ScopedX11Clipboard::imports() const { return bridge_->imports(); }

}  // namespace murmurquill::platform::clipboard
