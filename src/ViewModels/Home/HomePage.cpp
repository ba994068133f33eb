/*
 * Puts a UI-thread front on the Home view model. State flows from the view model through this
 * observer into the publisher, which serves the page's reads and subscriptions, while most
 * commands go straight to the view model and two go to navigation callbacks. The factory builds
 * the page and then starts it, and close ends the flow.
 */
#include "ViewModels/Home/HomePage.h"

#include <utility>

#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {
namespace {

class HomePageModel final : public IHomePageModel,
                            public IHomeUiStateObserver,
                            public std::enable_shared_from_this<HomePageModel> {
 public:
  HomePageModel(std::shared_ptr<HomeViewModel> model, ISerialExecutor& uiExecutor, HomePageNavigation navigation)
      : model_(std::move(model)),
        navigation_(std::move(navigation)),
        publisher_(Publisher::create(uiExecutor, &IHomeUiStateObserver::onHomeUiStateChanged, model_->uiState())) {}
  // Also runs after an explicit close, so each step of close has to tolerate being repeated.
  ~HomePageModel() override { close(); }

  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // object. Subscribing through a weak pointer keeps the view model from owning the page that owns
  // it.
  void start() {
    connection_ = model_->addObserver(std::weak_ptr<IHomeUiStateObserver>(shared_from_this()));
    publisher_->publish(model_->uiState());  // a change between the first read and the subscription
  }

  // The view model's change, on whichever thread made it: the publisher takes it to the UI thread.
  void onHomeUiStateChanged(const HomeUiState& state) override { publisher_->publish(state); }

  ObserverConnection addObserver(std::weak_ptr<IHomeUiStateObserver> observer) override {
    return publisher_->addObserver(std::move(observer));
  }
  // Reads the publisher's record and not the view model's, so a read agrees with what observers on
  // the UI thread are told.
  HomeUiState uiState() const override { return publisher_->current(); }
  void refreshHomeData() override { model_->refreshHomeData(); }
  void hoverDay(std::string dayKey) override { model_->hoverDay(std::move(dayKey)); }
  void clearHoveredDay() override { model_->clearHoveredDay(); }
  void openHistory() override {
    // Calling an empty std::function throws, so a destination that was not supplied makes the
    // command do nothing.
    if (navigation_.openHistory) navigation_.openHistory();
  }
  void openHotkeySettings() override {
    if (navigation_.openHotkeySettings) navigation_.openHotkeySettings();
  }
  void close() override {
    // The subscription is given up first, then the source is stopped, and the publisher closes
    // last, once its input has ended.
    connection_.reset();
    model_->stop();
    publisher_->close();
  }

  void copyEntry(const std::string& entryId) override { model_->copyEntry(entryId); }
  void retryEntry(const std::string& entryId) override { model_->retryEntry(entryId); }
  void openFeedback(const std::string& entryId) override { model_->openFeedback(entryId); }
  void deleteEntry(const std::string& entryId) override { model_->deleteEntry(entryId); }
  void closeFeedback(const std::string& dialogId) override { model_->closeFeedback(dialogId); }
  void toggleFeedbackDetails(const std::string& dialogId) override { model_->toggleFeedbackDetails(dialogId); }
  void submitFeedback(const std::string& dialogId, const std::u16string& text) override {
    model_->submitFeedback(dialogId, text);
  }
  void togglePlayback(const std::string& entryId) override { model_->togglePlayback(entryId); }

 private:
  using Publisher = PageStatePublisher<HomeUiState, IHomeUiStateObserver>;
  // Members are initialized in declaration order, and the publisher's first record is read through
  // `model_`, so `model_` must stay above `publisher_`.
  std::shared_ptr<HomeViewModel> model_;
  HomePageNavigation navigation_;
  std::shared_ptr<Publisher> publisher_;
  ObserverConnection connection_;
};

}  // namespace

std::shared_ptr<IHomePageModel> makeHomePageModel(const HomeViewModelServices& services, ISerialExecutor& uiExecutor,
                                                  HomePageNavigation navigation) {
  auto page = std::make_shared<HomePageModel>(HomeViewModel::create(services), uiExecutor, std::move(navigation));
  page->start();
  return page;
}

}  // namespace murmurquill
