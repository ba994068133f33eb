#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"

#include <cassert>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "App/NativeHost/DesktopWidget/DesktopWidgetCommands.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetWindowAttachment.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardSync.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardThumbnail.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "platform/core/Utf.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {
namespace {

using nlohmann::json;

const std::string stateEvent = "desktopWidget.stateChanged";
const std::string levelEvent = "desktopWidget.audioLevel";

// The widget's placement as the window attachment asks for it: the view model's placement
// operations, and the placement service's clamping for drags and capsule moves.
class ViewModelWindowPlacement final : public IWidgetWindowPlacement {
 public:
  explicit ViewModelWindowPlacement(IWidgetPlacementService& placement) : placement_(placement) {}
  void bind(DesktopWidgetViewModel& viewModel) { viewModel_ = &viewModel; }

  WidgetPlacement capsulePlacement(WidgetSize size) override { return viewModel_->placementForSize(size); }
  WidgetPlacement resetCapsulePlacement(WidgetSize size) override { return viewModel_->restorePlacement(size); }
  WidgetPlacement constrainCapsule(WidgetBounds wanted) override { return placement_.clampPlacement(wanted); }
  void saveCapsulePlacement(WidgetBounds bounds) override { viewModel_->rememberPlacement(bounds); }
  void setScale(float scale) override { viewModel_->setDisplayScale(scale); }

 private:
  IWidgetPlacementService& placement_;
  DesktopWidgetViewModel* viewModel_ = nullptr;
};

class DesktopWidgetSession final : public IViewSession,
                                   public IDesktopWidgetWindowSession,
                                   public IDesktopWidgetUiStateObserver,
                                   public IDesktopWidgetAudioLevelObserver,
                                   public IClipboardWidgetObserver,
                                   public std::enable_shared_from_this<DesktopWidgetSession> {
 public:
  DesktopWidgetSession(std::string id, std::uint64_t generation, IHostEventSink& sink, std::uint64_t window,
                       IWidgetPlacementService& placement)
      : id_(std::move(id)),
        generation_(generation),
        sink_(sink),
        window_(window),
        placement_(placement),
        attachment_(placement_) {}
  ~DesktopWidgetSession() override { close(); }

  void start(DesktopWidgetSessionServices services, const json* platformParams) {
    IFocusService& focus = services.viewModel.focus;
    localizer_ = &services.viewModel.localizer;
    viewModel_ = DesktopWidgetViewModel::create(services.viewModel, services.uiExecutor);
    placement_.bind(*viewModel_);
    if (platformParams != nullptr) {
      attachment_.attachWindow(*platformParams);
      window_ = attachment_.window();
    }
    viewModel_->setLearnedLanguages(std::move(services.learnedLanguages));
    router_.emplace(*viewModel_, [this](const std::string& method, const json& params) {
      sink_.onApplicationRequest(method, params);
    });
    stateConnection_ =
        viewModel_->addUiStateObserver(std::weak_ptr<IDesktopWidgetUiStateObserver>(shared_from_this()));
    levelConnection_ =
        viewModel_->addAudioLevelObserver(std::weak_ptr<IDesktopWidgetAudioLevelObserver>(shared_from_this()));
    viewModel_->onForegroundChanged(focus.currentForeground());
    clipboard_ = std::move(services.clipboard);
    if (clipboard_) {
      clipboardConnection_ = clipboard_->addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver>(shared_from_this()));
    }
    pump_ = std::make_unique<DesktopWidgetLevelPump>([this](const AudioLevelSample& level) {
      sink_.onHostEvent(id_, generation_, levelEvent,
                        json{{"rms", static_cast<double>(level.rms)},
                             {"peak", static_cast<double>(level.peak)},
                             {"normalizedDrive", static_cast<double>(level.level)}});
    });
  }

  // The page renders this itself; a state that comes back, before the next delivery, to the one
  // the page's predecessor heard last must still reach it.
  void snapshot(json& out) override { out = writeViewState(viewModel_->takeUpUiState()); }

  void activate() override {
    std::optional<json> pending;
    std::lock_guard lock(stateMutex_);
    active_ = true;
    pending = std::exchange(pending_, std::nullopt);
    if (pending) sink_.onHostEvent(id_, generation_, stateEvent, *pending);
  }

  void close() override {
    {
      std::lock_guard lock(stateMutex_);
      if (closed_) return;
      closed_ = true;
    }
    clipboardConnection_.reset();
    if (pump_) pump_->close();
    levelConnection_.reset();
    stateConnection_.reset();
    if (viewModel_) viewModel_->close();
  }

  json invoke(const std::string& method, const json& params) override {
    if (method == "desktopWidget.dragBegin" || method == "desktopWidget.dragEnded") {
      if (method == "desktopWidget.dragBegin") {
        attachment_.beginDrag(params);
      } else {
        attachment_.endDrag(params);
      }
      return json::object();
    }
    if (method == "desktopWidget.clipboardPromptAction") return answerClipboardPrompt(params);
    if (method == "desktopWidget.clipboardMenu") return clipboardMenu();
    if (method == "desktopWidget.clipboardThumbnails") return requestThumbnails();
    if (method == "desktopWidget.selectClip") return selectClip(params);
    std::optional<json> result = router_->invoke(method, params);
    if (!result) throw std::runtime_error("Unsupported Desktop Widget command");
    // The view model publishes only what changed; the page is told its state once more anyway.
    if (method == "desktopWidget.setExpanded") viewModel_->relayUiState();
    return *result;
  }

  void onUiStateChanged(const DesktopWidgetUiState& state) override {
    {
      std::lock_guard lock(stateMutex_);
      if (closed_) return;
    }
    router_->relayNavigation(state);
    json document = writeViewState(state);
    if (window_ != 0) {
      platform::winmsg::showWindow(window_, state.isVisible ? platform::winmsg::ShowCommand::showNoActivate
                                                            : platform::winmsg::ShowCommand::hide);
    }
    std::lock_guard lock(stateMutex_);
    if (closed_) return;
    if (active_) {
      sink_.onHostEvent(id_, generation_, stateEvent, document);
    } else {
      pending_ = std::move(document);
    }
  }

  void onAudioLevel(const AudioLevelSample& level) override {
    if (pump_) pump_->onLevel(level);
  }

  // The runtime reports on the UI thread, where the page's clipboard commands also run, so the clip
  // map and the copy serial need no lock.
  void onClipboardHistoryChanged() override {
    assert(std::this_thread::get_id() == uiThread_);
    viewModel_->clearClipboardPrompt();
    ++copySerial_;
    clipMap_.clear();
    std::lock_guard lock(stateMutex_);
    if (!closed_) sink_.onHostEvent(id_, generation_, "desktopWidget.clearClipboard", nullptr);
  }
  void onClipboardTransferPending() override {
    assert(std::this_thread::get_id() == uiThread_);
    viewModel_->offerClipboardPrompt(std::nullopt);
  }
  void onClipboardContentDelivered(const std::string& sourcePlatform) override {
    assert(std::this_thread::get_id() == uiThread_);
    viewModel_->offerClipboardPrompt(sourcePlatform);
  }

  json answerClipboardPrompt(const json& params) {
    assert(std::this_thread::get_id() == uiThread_);
    const std::string action = requiredClipboardText(params, "action");
    if (!clipboard_ || !clipboard_->syncAllowed()) return nullptr;
    const DesktopWidgetUiState state = viewModel_->uiState();
    if (state.clipboardPromptSerial == 0) return nullptr;
    if (!widgetNumberEquals(params.at("serial"), state.clipboardPromptSerial)) return nullptr;
    if (state.contentKind == DesktopWidgetViewKind::clipboardIntroduction) {
      if (action == "shown") {
        recordPromptAction(true, action);
      } else if (action == "accepted" || action == "settings" || action == "dismissed") {
        if (!viewModel_->answerClipboardPrompt(state.clipboardPromptSerial)) return nullptr;
        recordPromptAction(true, action);
        if (action == "settings") openClipboardSettings();
      }
    } else if (state.contentKind == DesktopWidgetViewKind::clipboardDelivery) {
      if (action == "mute" || action == "dismissed") {
        if (viewModel_->answerClipboardPrompt(state.clipboardPromptSerial) && action == "mute") {
          recordPromptAction(false, action);
        }
      }
    }
    return nullptr;
  }

  void recordPromptAction(bool introduction, const std::string& action) {
    if (!clipboard_->syncAllowed()) return;
    MetricEvent event;
    if (introduction) {
      if (action != "shown") clipboard_->markIntroductionSeen();
      event.name = "clipboard_intro_action";
      event.properties["action"] = action;
      event.properties["entry"] = std::string("prompt");
    } else {
      if (action != "mute") return;
      clipboard_->muteNotifications();
      event.name = "clipboard_setting_changed";
      event.properties["setting"] = std::string("notifications");
      event.properties["enabled"] = false;
      event.properties["result"] = std::string("success");
    }
    clipboard_->metrics().track(std::move(event));
  }

  void openClipboardSettings() { sink_.onApplicationRequest("application.openSettings", {{"focusClipboard", true}}); }

  json clipboardMenu() {
    assert(std::this_thread::get_id() == uiThread_);
    clipMap_.clear();
    if (!isContextMenuItemAvailable(viewModel_->uiState().contextMenu, "clipboard")) return nullptr;
    if (!clipboard_ || !clipboard_->syncAllowed()) return nullptr;
    return writeClipboardMenu(buildClipboardCard(clipboard_->snapshot(), *localizer_, clipMap_));
  }

  json requestThumbnails() {
    assert(std::this_thread::get_id() == uiThread_);
    if (!clipboard_ || !clipboard_->syncAllowed()) return nullptr;
    for (const auto& [id, entry] : clipMap_) {
      if (!entry.image) continue;
      clipboard_->readPinnedImage(
          clipboard_->currentEntry(entry), [weak = weak_from_this(), id = id](std::string bytes) {
            const std::string thumbnail = makeClipboardThumbnail(bytes);
            if (const auto self = weak.lock(); self && !thumbnail.empty()) {
              self->sendUnlessClosed("desktopWidget.clipboardThumbnail", json{{"id", id}, {"source", thumbnail}});
            }
          });
    }
    return nullptr;
  }

  json selectClip(const json& params) {
    assert(std::this_thread::get_id() == uiThread_);
    const DesktopWidgetUiState state = viewModel_->uiState();
    if (!isContextMenuItemAvailable(state.contextMenu, "clipboard")) return nullptr;
    const std::uint64_t expected = state.contextMenu.bindingGeneration;
    const bool generationMatches = selectClipGenerationMatches(params, expected);
    if (!clipboard_ || !clipboard_->syncAllowed() || !generationMatches) return nullptr;
    const std::string id = requiredClipboardText(params, "id");
    if (id == "clip:open") {
      openClipboardSettings();
      return nullptr;
    }
    const std::optional<ClipboardHistoryEntry> entry = findClipboardCardEntry(clipMap_, id, clipboard_->snapshot());
    const std::uint64_t serial = ++copySerial_;
    auto completion = SettingsCompletion<bool>::of([weak = weak_from_this(), serial](bool copied) {
      if (const auto self = weak.lock()) self->showCopyResult(serial, copied);
    });
    if (!entry) {
      completion.complete(false);
      return nullptr;
    }
    clipMap_.clear();
    const bool accepted = clipboard_->copyEntry(*entry, std::move(completion));
    if (accepted && !entry->image) {
      const std::string operation = formatUuid(randomUuid());
      trackWidgetClipboardPaste(clipboard_->metrics(), operation, std::nullopt);
      const bool pasted = viewModel_->pasteContextMenuText(entry->text, expected);
      trackWidgetClipboardPaste(clipboard_->metrics(), operation, pasted);
    }
    return nullptr;
  }

  void showCopyResult(std::uint64_t serial, bool copied) {
    // The runtime reports copies on the UI thread, where the serial lives.
    assert(std::this_thread::get_id() == uiThread_);
    if (serial != copySerial_) return;
    const std::u16string title = localizer_->localize(copied ? "DesktopWidget_FallbackCopied" : "Clipboard_CopyFailed");
    sendUnlessClosed("desktopWidget.clipboardCopyResult",
                     json{{"title", platform::utf16ToUtf8(title).value_or(std::string())}});
  }

  void sendUnlessClosed(const std::string& event, const json& payload) {
    std::lock_guard lock(stateMutex_);
    if (!closed_) sink_.onHostEvent(id_, generation_, event, payload);
  }

  void placeWidgetCanvas(const DipRect& capsule, float canvasWidth, float canvasHeight, bool reset) override {
    if (attachment_.window() != 0) attachment_.placeWidgetCanvas(capsule, canvasWidth, canvasHeight, reset);
  }
  void moveCapsule(const DipRect& capsule) override {
    if (attachment_.window() != 0) attachment_.moveCapsule(capsule);
  }
  void continueDrag() override {
    if (attachment_.dragging()) attachment_.trackDrag();
  }
  void releaseDrag() override { attachment_.releaseDrag(); }

 private:
  const std::string id_;
  const std::uint64_t generation_;
  IHostEventSink& sink_;
  std::uint64_t window_;
  ViewModelWindowPlacement placement_;
  DesktopWidgetWindowAttachment attachment_;
  std::shared_ptr<DesktopWidgetViewModel> viewModel_;
  std::optional<DesktopWidgetCommandRouter> router_;
  ObserverConnection stateConnection_;
  ObserverConnection levelConnection_;
  const IStringLocalizer* localizer_ = nullptr;
  std::shared_ptr<IWidgetClipboardSync> clipboard_;
  ObserverConnection clipboardConnection_;
  const std::thread::id uiThread_ = std::this_thread::get_id();
  ClipboardCardItemMap clipMap_;
  std::uint64_t copySerial_ = 0;
  std::unique_ptr<DesktopWidgetLevelPump> pump_;
  std::mutex stateMutex_;
  std::optional<json> pending_;
  bool active_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<IViewSession> createDesktopWidgetSession(const std::string& viewSessionId, std::uint64_t generation,
                                                         IHostEventSink& sink, DesktopWidgetSessionServices services,
                                                         const json* platformParams) {
  auto session = std::make_shared<DesktopWidgetSession>(viewSessionId, generation, sink, services.window,
                                                        services.viewModel.placement);
  try {
    session->start(std::move(services), platformParams);
  } catch (...) {
    session->close();
    throw;
  }
  return session;
}

}  // namespace murmurquill
