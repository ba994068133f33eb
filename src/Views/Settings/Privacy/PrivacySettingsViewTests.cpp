/*
 * Tests the privacy page in two setups: over the real view model with a scripted service, and over
 * a page model that only records commands. In the first, a test flips a switch, the request waits
 * in the service, and answer() delivers a result and runs the dispatcher queue before anything is
 * checked. In the second, publish() hands a record straight to the page, which shows what the page
 * does by itself. Everything happens on the test's thread, so each state between request and
 * answer can be examined.
 */
#include "Views/Settings/Privacy/PrivacySettingsView.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// Returns each key as its own text, so no string table is needed. Widening char by char is correct
// for ASCII keys only.
class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

// Requests wait until the test answers them, on the test's thread as a worker would.
class ScriptedPrivacy final : public IPrivacySettingsService {
 public:
  PrivacySettingsSnapshot privacySettings() override { return {known, std::nullopt}; }
  // An empty change is a plain read and a filled one is a write. Both are noted in changes, which
  // is never trimmed, so its size counts the requests made so far.
  void updatePrivacySettings(std::optional<PrivacySettingChange> change,
                             std::unique_ptr<PrivacySettingsCallback> callback) override {
    changes.push_back(change);
    callbacks.push_back(std::move(callback));
  }
  // Answers the oldest waiting request; at least one must be waiting. The callback leaves the list
  // before it runs, because onResult() may send another request that appends to the same list, as
  // happens when a retry's read is followed by its write. An empty result stands for failure and
  // leaves known as it was.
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
  // Closes the page while the service, the executor and the fixture's window support still exist;
  // a destructor's body runs before members and base classes are destroyed. The view is empty if a
  // test failed before creating it.
  ~PrivacySettingsViewTest() override {
    if (view) view->close();
  }
  // Creating the view already starts the first read, so a request is waiting when this returns.
  // That is why the tests go on with answer().
  void make() {
    view = PrivacySettingsView::create(PrivacySettingsViewModel::create(service, localizer, executor));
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
  // Moves the queue's clock on by 400 ms, with a run on either side, so that a hidden dialog has
  // finished closing and its closed event has reached the page.
  void settleDialog() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(std::chrono::milliseconds(400));
    ui.queue().runUntilIdle();
  }

  // The view is declared last and so destroyed first, before the executor, service and localizer
  // its view model was given.
  KeyLocalizer localizer;
  ScriptedPrivacy service;
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::shared_ptr<PrivacySettingsView> view;
};

// A page model that only records: the page fed scripted records, with no service behind it.
class ScriptedPrivacyModel final : public IPrivacySettingsPageModel {
 public:
  PrivacySettingsUiState state() const override { return record; }
  // Keeps one observer, the latest added, and returns an empty connection, so the page's reset of
  // it on closing does not unregister anything here.
  ObserverConnection addObserver(std::weak_ptr<IPrivacySettingsObserver> added) override {
    observer = added;
    return {};
  }
  void refresh() override { commands.push_back("refresh"); }
  void setSwitch(PrivacySwitch which, bool on) override {
    // Commands are kept as short text: setSwitch(PrivacySwitch::dataSync, false) is recorded as
    // "sync=off".
    commands.push_back(std::string(which == PrivacySwitch::privacyMode ? "privacy" : "sync") + (on ? "=on" : "=off"));
  }
  void retry() override { commands.push_back("retry"); }
  void close() override {}
  // Stores the record before passing it on, so state() agrees with what the page hears. The call
  // is direct, so the page has rendered by the time this returns.
  void publish(const PrivacySettingsUiState& next) {
    record = next;
    if (const auto page = observer.lock()) page->onPrivacySettingsChanged(next);
  }
  PrivacySettingsUiState record;
  std::weak_ptr<IPrivacySettingsObserver> observer;
  std::vector<std::string> commands;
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
  // The count of 1 shows that flipping the switch sent no write while the dialog was still open.
  EXPECT_EQ(service.changes.size(), 1U) << "only the first read so far";
  dialog->hide();
  settleDialog();
  EXPECT_FALSE(view->confirmation());
  EXPECT_TRUE(view->dataSyncSwitch()->isOn());

  // This second round also shows that closing the first dialog cleared it, since a dialog still
  // held would have blocked a new one.
  flip(view->dataSyncSwitch(), false);
  dialog = view->confirmation();
  ASSERT_TRUE(dialog);
  winui::ContentDialogButtonClickEventArgs args;
  dialog->primaryButtonClick.invoke(dialog, args);
  ui.queue().runUntilIdle();
  ASSERT_EQ(service.changes.size(), 2U);
  EXPECT_EQ(service.changes[1], (PrivacySettingChange{PrivacySetting::dataSync, false}));
  // Once confirmed, the switch shows the requested value before the service answers, and stays
  // disabled until it does.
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
  // Holds what the account has after each write, so an answer changes only one setting. Over the
  // three cases the privacy mode and data sync pair goes from off, off to on, off, then off, off,
  // then off, on.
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
  // The refusal brings back the last known values, privacy mode off and data sync on, and shows
  // Retry.
  answer(std::nullopt);
  EXPECT_FALSE(view->privacyModeSwitch()->isOn());
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Visible);
  view->retryButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(service.changes.back(), std::nullopt) << "Retry reads first";
  EXPECT_TRUE(view->privacyModeSwitch()->isOn()) << "the change it offers again shows";
  // Answering the retry's read with the old values is what sends the write again; the next answer
  // then accepts that write.
  answer(AccountPrivacySettings{false, true});
  EXPECT_EQ(service.changes.back(), (PrivacySettingChange{PrivacySetting::privacyMode, true}));
  answer(AccountPrivacySettings{true, true});
  EXPECT_TRUE(view->privacyModeSwitch()->isOn());
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Collapsed);
}

TEST_F(PrivacySettingsViewTest, AFailedFirstReadLeavesBothSwitchesOffAndDisabled) {
  make();
  answer(std::nullopt);
  // No values were ever read, so there is nothing to show as on and nothing the user may edit, but
  // Retry stays within reach.
  for (const auto& control : {view->privacyModeSwitch(), view->dataSyncSwitch()}) {
    EXPECT_FALSE(control->isOn());
    EXPECT_FALSE(control->isEnabled());
  }
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Visible);
}

TEST_F(PrivacySettingsViewTest, ScriptedRecordsChangeOnlyWhatDiffersAndNeverEchoAsCommands) {
  auto model = std::make_shared<ScriptedPrivacyModel>();
  model->record.retryLabel = u"Retry";
  view = PrivacySettingsView::create(model);
  show(view->root());
  EXPECT_EQ(model->commands, std::vector<std::string>{"refresh"}) << "the first read, once";
  model->commands.clear();

  auto next = model->record;
  next.privacyModeEnabled = true;
  next.dataSyncEnabled = true;
  next.editable = true;
  // Both switches go from off to on here, so the page's own writes raise toggled events that must
  // not come back as commands.
  model->publish(next);
  EXPECT_TRUE(view->privacyModeSwitch()->isOn());
  EXPECT_TRUE(view->dataSyncSwitch()->isOn());
  EXPECT_TRUE(view->privacyModeSwitch()->isEnabled());
  EXPECT_TRUE(model->commands.empty()) << "switches the record turned are not the user's";

  // Only Retry's section changes: the switches are left alone (not even written again).
  int switchWrites = 0;
  // Added straight to the events rather than through the page's render guard, so it also counts
  // toggles made by the page itself.
  const auto counter = [&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { ++switchWrites; };
  view->privacyModeSwitch()->toggled.add(counter);
  view->dataSyncSwitch()->toggled.add(counter);
  next.failed = true;
  model->publish(next);
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(switchWrites, 0);
  EXPECT_TRUE(model->commands.empty());

  // The user's own turn is a command; the record then decides.
  flip(view->privacyModeSwitch(), false);
  // Privacy mode may be turned off without a dialog, unlike data sync. This model publishes
  // nothing in reply, so the switch stays where the user put it.
  EXPECT_EQ(model->commands, std::vector<std::string>{"privacy=off"});
  view->retryButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->commands.back(), "retry");
}

TEST_F(PrivacySettingsViewTest, AnAnswerAfterClosingChangesNothing) {
  make();
  view->close();
  // The first read was still waiting when the page closed. Its answer says on for both settings,
  // yet the switch keeps the off state it was built with.
  answer(AccountPrivacySettings{true, true});
  EXPECT_FALSE(view->privacyModeSwitch()->isOn());
}

}  // namespace
}  // namespace murmurquill
