#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

class KeyText final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

// The view model against the backend client and the backend stand-in; the UI thread's queue is
// run by the test once the client's worker has answered.
class PrivacySettingsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    HistoryServiceOptions options;
    options.clipboardDirectory = folder.path();
    options.clipboardPolicy = std::make_shared<ClipboardRuntimePolicy>();
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }
  std::shared_ptr<PrivacySettingsViewModel> makeModel() {
    auto model = PrivacySettingsViewModel::create(*service, localizer, ui);
    connections.push_back(model->addObserver(observer));
    return model;
  }
  // Every request queued so far has been answered and its result applied on this thread.
  void settle() {
    for (int round = 0; round < 8; ++round) {
      std::promise<void> reached;
      service->runOnWorker([&] { reached.set_value(); });
      ASSERT_EQ(reached.get_future().wait_for(testing::bound), std::future_status::ready);
      if (ui.runUntilIdle() == 0) return;
    }
  }
  nlohmann::json onBackend() { return nlohmann::json::parse(standin.privacySettings()); }

  standins::BackendRestStandin standin;
  testing::ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  platform::testing::TempFolder folder;
  std::unique_ptr<HistoryService> service;
  KeyText localizer;
  ManualSerialExecutor ui;
  struct Deliveries final : IPrivacySettingsObserver {
    void onPrivacySettingsChanged(const PrivacySettingsUiState&) override { ++count; }
    int count = 0;
  };
  std::shared_ptr<Deliveries> observer = std::make_shared<Deliveries>();
  std::vector<ObserverConnection> connections;
};

TEST_F(PrivacySettingsViewModelTest, FirstReadShowsTheAccountsSwitches) {
  standin.setPrivacySettings(R"({"privacy_mode_enabled":true,"data_sync_enabled":true})");
  auto model = makeModel();
  EXPECT_FALSE(model->uiState().editable) << "nothing is known before the first read";
  EXPECT_EQ(model->uiState().title, u"Settings_PrivacyDataSection");
  model->request(std::nullopt, std::nullopt);
  settle();
  EXPECT_TRUE(model->uiState().privacyModeEnabled);
  EXPECT_TRUE(model->uiState().dataSyncEnabled);
  EXPECT_TRUE(model->uiState().editable);
  EXPECT_FALSE(model->uiState().failed);
  auto again = makeModel();
  EXPECT_TRUE(again->uiState().editable) << "a page made later starts from the client's cache";
  EXPECT_TRUE(again->uiState().privacyModeEnabled);
}

TEST_F(PrivacySettingsViewModelTest, AChangeShowsAtOnceAndReachesTheBackend) {
  auto model = makeModel();
  model->request(std::nullopt, std::nullopt);
  settle();
  model->setSetting(PrivacySetting::dataSync, false);
  EXPECT_FALSE(model->uiState().dataSyncEnabled);
  EXPECT_FALSE(model->uiState().editable) << "the switches wait for the answer";
  model->setSetting(PrivacySetting::privacyMode, true);  // refused while the change runs
  settle();
  EXPECT_EQ(onBackend(), (nlohmann::json{{"privacy_mode_enabled", false}, {"data_sync_enabled", false}}));
  EXPECT_FALSE(model->uiState().dataSyncEnabled);
  EXPECT_FALSE(model->uiState().privacyModeEnabled);
  EXPECT_TRUE(model->uiState().editable);
}

TEST_F(PrivacySettingsViewModelTest, ARefusedChangeFlipsBackAndRetryWritesItAfterAFreshRead) {
  auto model = makeModel();
  model->request(std::nullopt, std::nullopt);
  settle();
  standin.answerNextOn("/api/privacy-data-settings", standins::ScriptedResponse::json(500, "{}"));
  model->setSetting(PrivacySetting::privacyMode, true);
  EXPECT_TRUE(model->uiState().privacyModeEnabled);
  settle();
  EXPECT_FALSE(model->uiState().privacyModeEnabled) << "flipped back";
  EXPECT_TRUE(model->uiState().failed);
  EXPECT_TRUE(model->uiState().editable);
  ASSERT_TRUE(model->pendingChange());
  model->request(std::nullopt, model->pendingChange());
  settle();
  EXPECT_TRUE(model->uiState().privacyModeEnabled);
  EXPECT_FALSE(model->uiState().failed);
  EXPECT_FALSE(model->pendingChange());
  EXPECT_EQ(onBackend()["privacy_mode_enabled"], true);
}

TEST_F(PrivacySettingsViewModelTest, RetryWritesNothingWhenTheBackendAlreadyHoldsTheValue) {
  auto model = makeModel();
  model->request(std::nullopt, std::nullopt);
  settle();
  standin.answerNextOn("/api/privacy-data-settings", standins::ScriptedResponse::json(500, "{}"));
  model->setSetting(PrivacySetting::privacyMode, true);
  settle();
  standin.setPrivacySettings(R"({"privacy_mode_enabled":true,"data_sync_enabled":true})");
  // A write after the read would lose its reply and fail.
  standin.loseNextReplyOn("PATCH", "/api/privacy-data-settings");
  model->request(std::nullopt, model->pendingChange());
  settle();
  EXPECT_TRUE(model->uiState().privacyModeEnabled);
  EXPECT_FALSE(model->uiState().failed) << "only the read was sent";
}

TEST_F(PrivacySettingsViewModelTest, AFailedFirstReadLeavesBothSwitchesOffAndDisabled) {
  standin.answerNextOn("/api/privacy-data-settings", standins::ScriptedResponse::json(503, "{}"));
  auto model = makeModel();
  model->request(std::nullopt, std::nullopt);
  model->request(std::nullopt, std::nullopt);  // a second read while one runs is refused
  settle();
  EXPECT_FALSE(model->uiState().privacyModeEnabled);
  EXPECT_FALSE(model->uiState().dataSyncEnabled);
  EXPECT_FALSE(model->uiState().editable);
  EXPECT_TRUE(model->uiState().failed);
  model->setSetting(PrivacySetting::privacyMode, true);
  EXPECT_FALSE(model->uiState().privacyModeEnabled) << "no change without known settings";
}

TEST_F(PrivacySettingsViewModelTest, AnAnswerForAViewModelThatIsGoneIsDropped) {
  auto model = makeModel();
  model->request(std::nullopt, std::nullopt);
  model.reset();
  settle();
  EXPECT_EQ(observer->count, 0) << "nothing reaches the page once its model is gone";
}

}  // namespace
}  // namespace murmurquill
