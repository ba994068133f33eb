#include "App/NativeHost/DesktopWidget/NativeDesktopWidgetView.h"

#include <utility>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {
namespace {

using nlohmann::json;

constexpr char thumbnailEvent[] = "desktopWidget.clipboardThumbnail";
constexpr char copyResultEvent[] = "desktopWidget.clipboardCopyResult";
constexpr char clearEvent[] = "desktopWidget.clearClipboard";

}  // namespace

NativeDesktopWidgetView::NativeDesktopWidgetView(NativeDesktopWidgetViewServices services)
    : uiExecutor_(services.uiExecutor),
      receiptContent_(std::move(services.receiptContent)),
      makeSession_(std::move(services.sessions)),
      hostOptions_(std::move(services.host)),
      registry_(std::move(services.runtimeActive),
                [this](const std::string& id, std::uint64_t generation, const json& params) {
                  return makeSession_(id, generation, *this, params);
                }) {}

std::shared_ptr<NativeDesktopWidgetView> NativeDesktopWidgetView::create(NativeDesktopWidgetViewServices services,
                                                                         std::u16string webContentFolder,
                                                                         std::u16string userDataFolder) {
  std::shared_ptr<NativeDesktopWidgetView> view(new NativeDesktopWidgetView(std::move(services)));
  view->host_ =
      std::make_shared<DesktopWidgetHost>(view->registry_, *view, *view->receiptContent_, std::move(webContentFolder),
                                          std::move(userDataFolder), view->hostOptions_);
  return view;
}

NativeDesktopWidgetView::~NativeDesktopWidgetView() { close(); }

void NativeDesktopWidgetView::start() {
  if (started_ || !host_) return;
  started_ = true;
  host_->start();
}

void NativeDesktopWidgetView::setRootWindowFocused(bool focused) {
  if (host_) host_->setRootWindowFocused(focused);
}

ObserverConnection NativeDesktopWidgetView::addNavigationObserver(std::weak_ptr<IWidgetNavigationObserver> observer) {
  return observers_.add(observer);
}

void NativeDesktopWidgetView::onHostEvent(const std::string& viewSessionId, std::uint64_t generation,
                                          const std::string& event, const json& payload) {
  std::string key = viewSessionId + ":" + event;
  if (event == thumbnailEvent) key += ":" + payload.at("id").get<std::string>();
  json message{{"kind", "event"},
               {"viewSessionId", viewSessionId},
               {"generation", generation},
               {"event", event},
               {"payload", payload}};
  {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (event == clearEvent) {
      // Thumbnails and copy results queued before the clear belong to the clips it removed.
      const std::string thumbnails = viewSessionId + ":" + thumbnailEvent + ":";
      const std::string copyResult = viewSessionId + ":" + copyResultEvent;
      std::erase_if(pending_, [&](const auto& entry) {
        return entry.first.rfind(thumbnails, 0) == 0 || entry.first == copyResult;
      });
    }
    pending_[key] = std::move(message);
    if (flushScheduled_) return;
    flushScheduled_ = true;
  }
  postWeakMember<NativeDesktopWidgetView>(uiExecutor_, weak_from_this(), &NativeDesktopWidgetView::flushHostEvents);
}

void NativeDesktopWidgetView::flushHostEvents() {
  std::map<std::string, json> taken;
  {
    std::lock_guard lock(mutex_);
    flushScheduled_ = false;
    if (closed_) return;
    taken.swap(pending_);
  }
  for (auto& [key, message] : taken) {
    if (host_) host_->postHostEvent(message);
  }
}

void NativeDesktopWidgetView::onApplicationRequest(const std::string& method, const json& params) {
  observers_.notify(&IWidgetNavigationObserver::onWidgetNavigation, method, params);
}

void NativeDesktopWidgetView::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    pending_.clear();
  }
  if (host_) host_->close();
  registry_.closeAll();
  host_.reset();
  observers_.close();
}

}  // namespace murmurquill
