#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "App/NativeHost/DesktopWidget/DesktopWidgetCommands.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetStateDispatcher.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {
namespace {

using nlohmann::json;

const std::string stateEvent = "desktopWidget.stateChanged";
const std::string levelEvent = "desktopWidget.audioLevel";

class DesktopWidgetSession final : public IViewSession,
                                   public IDesktopWidgetUiStateObserver,
                                   public IDesktopWidgetAudioLevelObserver,
                                   public std::enable_shared_from_this<DesktopWidgetSession> {
 public:
  DesktopWidgetSession(std::string id, std::uint64_t generation, IHostEventSink& sink, std::uint64_t window)
      : id_(std::move(id)), generation_(generation), sink_(sink), window_(window) {}
  ~DesktopWidgetSession() override { close(); }

  void start(DesktopWidgetSessionServices services) {
    IFocusService& focus = services.viewModel.focus;
    viewModel_ = DesktopWidgetViewModel::create(services.viewModel);
    viewModel_->setLearnedLanguages(std::move(services.learnedLanguages));
    router_.emplace(*viewModel_, [this](const std::string& method, const json& params) {
      sink_.onApplicationRequest(method, params);
    });
    dispatcher_ = std::make_shared<DesktopWidgetStateDispatcher>(
        services.uiExecutor, viewModel_, std::weak_ptr<IDesktopWidgetUiStateObserver>(shared_from_this()));
    stateConnection_ = viewModel_->addUiStateObserver(dispatcher_);
    levelConnection_ =
        viewModel_->addAudioLevelObserver(std::weak_ptr<IDesktopWidgetAudioLevelObserver>(shared_from_this()));
    viewModel_->onForegroundChanged(focus.currentForeground());
    pump_ = std::make_unique<DesktopWidgetLevelPump>([this](const AudioLevelSample& level) {
      sink_.onHostEvent(id_, generation_, levelEvent,
                        json{{"rms", static_cast<double>(level.rms)},
                             {"peak", static_cast<double>(level.peak)},
                             {"normalizedDrive", static_cast<double>(level.level)}});
    });
  }

  void snapshot(json& out) override { out = writeViewState(viewModel_->uiState()); }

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
    if (pump_) pump_->close();
    if (dispatcher_) dispatcher_->detach();
    levelConnection_.reset();
    stateConnection_.reset();
    if (viewModel_) viewModel_->close();
  }

  json invoke(const std::string& method, const json& params) override {
    std::optional<json> result = router_->invoke(method, params);
    if (!result) throw std::runtime_error("Unsupported Desktop Widget command");
    // The view model publishes only what changed; the page is told its state once more anyway.
    if (method == "desktopWidget.setExpanded") dispatcher_->relay();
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

 private:
  const std::string id_;
  const std::uint64_t generation_;
  IHostEventSink& sink_;
  const std::uint64_t window_;
  std::shared_ptr<DesktopWidgetViewModel> viewModel_;
  std::optional<DesktopWidgetCommandRouter> router_;
  std::shared_ptr<DesktopWidgetStateDispatcher> dispatcher_;
  ObserverConnection stateConnection_;
  ObserverConnection levelConnection_;
  std::unique_ptr<DesktopWidgetLevelPump> pump_;
  std::mutex stateMutex_;
  std::optional<json> pending_;
  bool active_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<IViewSession> createDesktopWidgetSession(const std::string& viewSessionId, std::uint64_t generation,
                                                         IHostEventSink& sink, DesktopWidgetSessionServices services) {
  auto session = std::make_shared<DesktopWidgetSession>(viewSessionId, generation, sink, services.window);
  try {
    session->start(std::move(services));
  } catch (...) {
    session->close();
    throw;
  }
  return session;
}

}  // namespace murmurquill
