#include "Views/Settings/Privacy/PrivacySettingsView.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;

class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

// Requests wait until the test answers them, on the test's thread as a worker would.
class ScriptedPrivacy final : public IPrivacySettingsService {
 public:
  PrivacySettingsSnapshot privacySettings() override { return {known, std::nullopt}; }
  void updatePrivacySettings(std::optional<PrivacySettingChange> change,
                             std::unique_ptr<PrivacySettingsCallback> callback) override {
    changes.push_back(change);
    callbacks.push_back(std::move(callback));
  }
  void answer(std::optional<AccountPrivacySettings> result) {
    auto callback = std::move(callbacks.front());
    callbacks.erase(callbacks.begin());
    if (result) known = result;
    callback->onResult(result);
  }
  std::optional<AccountPrivacySettings> known;
  std::vector<std::optional<PrivacySettingChange>> changes;
  std::vector<std::unique_ptr<PrivacySettingsCallback>> callbacks;
};

class PrivacySettingsViewTest : public winUI::testing::KitFixture {
 protected:
  ~PrivacySettingsViewTest() override {
    if (view) view->close();
  }
  void make() {
    view = PrivacySettingsView::create(service, localizer);
    show(view->root());
  }
  void answer(std::optional<AccountPrivacySettings> result) {
    service.answer(result);
    ui.queue().runUntilIdle();
  }
  void flip(const std::shared_ptr<winui::ToggleSwitch>& control, bool on) {
    control->setIsOn(on);
    ui.queue().runUntilIdle();
  }
  void settleDialog() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(std::chrono::milliseconds(400));
    ui.queue().runUntilIdle();
  }

  KeyLocalizer localizer;
  ScriptedPrivacy service;
  std::shared_ptr<PrivacySettingsView> view;
};

TEST_F(PrivacySettingsViewTest, TurningDataSyncOffAsksFirstAndCancelKeepsItOn) {
  make();
  answer(AccountPrivacySettings{false, true});
  ASSERT_TRUE(view->dataSyncSwitch()->isOn());
  flip(view->dataSyncSwitch(), false);
  EXPECT_TRUE(view->dataSyncSwitch()->isOn()) << "the switch waits for the answer";
  auto dialog = view->confirmation();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isShowing());
  EXPECT_EQ(service.changes.size(), 1U) << "only the first read so far";
  dialog->hide();
  settleDialog();
  EXPECT_FALSE(view->confirmation());
  EXPECT_TRUE(view->dataSyncSwitch()->isOn());

  flip(view->dataSyncSwitch(), false);
  dialog = view->confirmation();
  ASSERT_TRUE(dialog);
  winui::ContentDialogButtonClickEventArgs args;
  dialog->primaryButtonClick.invoke(dialog, args);
  ui.queue().runUntilIdle();
  ASSERT_EQ(service.changes.size(), 2U);
  EXPECT_EQ(service.changes[1], (PrivacySettingChange{PrivacySetting::dataSync, false}));
  EXPECT_FALSE(view->dataSyncSwitch()->isOn());
  EXPECT_FALSE(view->dataSyncSwitch()->isEnabled());
  answer(AccountPrivacySettings{false, false});
  EXPECT_FALSE(view->dataSyncSwitch()->isOn());
  EXPECT_TRUE(view->dataSyncSwitch()->isEnabled());
}

TEST_F(PrivacySettingsViewTest, OtherChangesAreWrittenAtOnceWithTheSwitchesDisabledMeanwhile) {
  make();
  answer(AccountPrivacySettings{false, false});
  struct Case {
    std::shared_ptr<winui::ToggleSwitch> control;
    bool on;
    PrivacySettingChange change;
  };
  const Case cases[] = {
      {view->privacyModeSwitch(), true, {PrivacySetting::privacyMode, true}},
      {view->privacyModeSwitch(), false, {PrivacySetting::privacyMode, false}},
      {view->dataSyncSwitch(), true, {PrivacySetting::dataSync, true}},
  };
  AccountPrivacySettings held{false, false};
  for (const auto& c : cases) {
    flip(c.control, c.on);
    EXPECT_FALSE(view->confirmation());
    ASSERT_EQ(service.changes.back(), c.change);
    EXPECT_FALSE(view->privacyModeSwitch()->isEnabled());
    EXPECT_FALSE(view->dataSyncSwitch()->isEnabled());
    (c.change.setting == PrivacySetting::privacyMode ? held.privacyModeEnabled : held.dataSyncEnabled) = c.on;
    answer(held);
    EXPECT_EQ(c.control->isOn(), c.on);
    EXPECT_TRUE(c.control->isEnabled());
  }
}

TEST_F(PrivacySettingsViewTest, ARefusedChangeFlipsBackAndRetryOffersItAgain) {
  make();
  answer(AccountPrivacySettings{false, true});
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Collapsed);
  flip(view->privacyModeSwitch(), true);
  answer(std::nullopt);
  EXPECT_FALSE(view->privacyModeSwitch()->isOn());
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Visible);
  view->retryButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(service.changes.back(), std::nullopt) << "Retry reads first";
  EXPECT_TRUE(view->privacyModeSwitch()->isOn()) << "the change it offers again shows";
  answer(AccountPrivacySettings{false, true});
  EXPECT_EQ(service.changes.back(), (PrivacySettingChange{PrivacySetting::privacyMode, true}));
  answer(AccountPrivacySettings{true, true});
  EXPECT_TRUE(view->privacyModeSwitch()->isOn());
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Collapsed);
}

TEST_F(PrivacySettingsViewTest, AFailedFirstReadLeavesBothSwitchesOffAndDisabled) {
  make();
  answer(std::nullopt);
  for (const auto& control : {view->privacyModeSwitch(), view->dataSyncSwitch()}) {
    EXPECT_FALSE(control->isOn());
    EXPECT_FALSE(control->isEnabled());
  }
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Visible);
}

TEST_F(PrivacySettingsViewTest, AnAnswerAfterClosingChangesNothing) {
  make();
  view->close();
  answer(AccountPrivacySettings{true, true});
  EXPECT_FALSE(view->privacyModeSwitch()->isOn());
}

}  // namespace
}  // namespace murmurquill
