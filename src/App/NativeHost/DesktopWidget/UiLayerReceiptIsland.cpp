/*
 * Draws clipboard receipts with the UI layer and reports each drawing to its subscribers. Showing
 * an island records its window and queues a frame; that frame renders the recorded windows, hands
 * the pixels to the native popup where a window host is present, and then calls the subscribers.
 * Islands refer to the shared frames only weakly, and the frames hold the windows weakly, so an
 * island owns its window and closing it is enough to drop it from a frame that is already queued.
 */
#include "App/NativeHost/DesktopWidget/UiLayerReceiptIsland.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/UIElement.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {

namespace winui = platform::winui;

class UiLayerReceiptIsland final : public IReceiptIsland {
 public:
  explicit UiLayerReceiptIsland(std::weak_ptr<UiLayerReceiptFrames> frames) : frames_(std::move(frames)) {}
  ~UiLayerReceiptIsland() override { close(); }

  void initialize(platform::winmsg::WindowHandle window) override {
    if (!platform::winmsg::isWindow(window)) throw std::invalid_argument("Invalid receipt window");
    native_ = window;
    // At least 1, because `moveAndResize` divides by it.
    dpi_ = std::max<std::uint32_t>(platform::winmsg::getDpiForWindow(window), 1);
    window_ = winui::Window::create();
    window_->setTitle(u"Clipboard receipt");
    if (const auto frames = frames_.lock()) frames->made_.push_back(window_);
  }
  void setContent(std::shared_ptr<winui::UIElement> content) override { checked().setContent(std::move(content)); }
  // At 144 DPI a popup 300 pixels wide becomes 300 * 96 / 144 = 200 units, and `show` records the
  // scale 144 / 96 = 1.5, which brings the drawing back to 300 pixels. The product is taken in 64
  // bits so that a large width cannot overflow; the division drops any fraction.
  void moveAndResize(std::int32_t width, std::int32_t height) override {
    // The popup's pixels in the UI layer's units at the popup's DPI.
    checked().appWindow().resize({static_cast<std::int32_t>(static_cast<std::int64_t>(width) * 96 / dpi_),
                                  static_cast<std::int32_t>(static_cast<std::int64_t>(height) * 96 / dpi_)});
  }
  void show() override {
    winui::Window& window = checked();
    if (const auto rect = platform::winmsg::getWindowRect(native_)) window.appWindow().move({rect->left, rect->top});
    // On a display the popup itself shows the drawing.
    if (!platform::winmsg::nativeWindowHost()) window.activate();
    if (const auto frames = frames_.lock()) {
      frames->shown_.push_back({window_, static_cast<double>(dpi_) / 96.0, native_});
      frames->queueFrame();
    }
  }
  void close() override {
    // The member is emptied before the window closes, so a second call, such as the destructor's
    // after an explicit close, does nothing.
    if (auto window = std::exchange(window_, nullptr)) window->close();
  }

 private:
  winui::Window& checked() {
    if (!window_) throw std::logic_error("The receipt island is not initialized");
    return *window_;
  }

  std::weak_ptr<UiLayerReceiptFrames> frames_;
  platform::winmsg::WindowHandle native_ = 0;
  std::uint32_t dpi_ = 96;
  std::shared_ptr<winui::Window> window_;
};

std::uint64_t UiLayerReceiptFrames::subscribe(std::function<void()> onFrame) {
  const std::uint64_t token = nextToken_++;
  subscribers_.emplace(token, std::move(onFrame));
  return token;
}

void UiLayerReceiptFrames::unsubscribe(std::uint64_t token) { subscribers_.erase(token); }

std::unique_ptr<IReceiptIsland> UiLayerReceiptFrames::makeIsland() {
  // The frames must already be owned by a `shared_ptr`. Otherwise the weak pointer is empty and
  // the island's `show` would queue no frame.
  return std::make_unique<UiLayerReceiptIsland>(weak_from_this());
}

std::size_t UiLayerReceiptFrames::openWindows() const {
  return static_cast<std::size_t>(std::count_if(made_.begin(), made_.end(), [](const auto& weak) {
    const auto window = weak.lock();
    return window && !window->isClosed();
  }));
}

void UiLayerReceiptFrames::queueFrame() {
  const auto queue = winui::DispatcherQueue::getForCurrentThread();
  if (!queue) throw std::logic_error("The receipt is drawn on a thread with a dispatcher queue");
  // The queued task holds the frames weakly, so one that runs after they are gone does nothing.
  queue.tryEnqueue([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->drawFrame();
  });
}

void UiLayerReceiptFrames::drawFrame() {
  std::erase_if(made_, [](const auto& weak) { return weak.expired(); });
  // Taking the whole list means each `show` is drawn once. After two shows the first frame draws
  // both windows; the second finds none but still calls the subscribers.
  for (const auto& [weak, scale, native] : std::exchange(shown_, {})) {
    const auto window = weak.lock();
    if (!window || window->isClosed() || !window->content() || !window->xamlRoot()) continue;
    lastFrame_ = winui::renderToImage(*window->xamlRoot(), {scale});
    ++framesDrawn_;
    // The popup may have been destroyed between `show` and this frame, so its handle is checked
    // again.
    if (const auto host = platform::winmsg::nativeWindowHost(); host && platform::winmsg::isWindow(native))
      host->windowFrame(native, lastFrame_.pixels, lastFrame_.width, lastFrame_.height);
  }
  // A subscriber may end its own or another's subscription (the content does on presentation).
  std::vector<std::uint64_t> tokens;
  for (const auto& entry : subscribers_) tokens.push_back(entry.first);
  for (const std::uint64_t token : tokens) {
    // Looked up again for each token, since an earlier callback may have removed it. A
    // subscription added during this loop waits for the next frame.
    const auto it = subscribers_.find(token);
    if (it == subscribers_.end()) continue;
    // A copy, because a callback that unsubscribes itself erases the stored function while it is
    // still running.
    const std::function<void()> callback = it->second;
    callback();
  }
}

namespace {

class UiLayerReceiptContent final : public IDesktopWidgetReceiptContent {
 public:
  explicit UiLayerReceiptContent(const ILocalPreferencesSource& preferences)
      : inner_(makeWidgetReceiptContent({preferences, [frames = frames_] { return frames->makeIsland(); }, *frames_})) {
  }
  ReceiptPixelSize attach(platform::winmsg::WindowHandle window, const std::u16string& text, std::uint32_t dpi,
                          std::function<void(bool)> presented) override {
    return inner_->attach(window, text, dpi, std::move(presented));
  }
  void detach() override { inner_->detach(); }

 private:
  // Declared before `inner_`, whose initializer uses it and which keeps working with these frames;
  // it is therefore also destroyed after `inner_`.
  std::shared_ptr<UiLayerReceiptFrames> frames_ = std::make_shared<UiLayerReceiptFrames>();
  std::unique_ptr<IDesktopWidgetReceiptContent> inner_;
};

}  // namespace

std::unique_ptr<IDesktopWidgetReceiptContent> makeUiLayerReceiptContent(const ILocalPreferencesSource& preferences) {
  return std::make_unique<UiLayerReceiptContent>(preferences);
}

}  // namespace murmurquill
