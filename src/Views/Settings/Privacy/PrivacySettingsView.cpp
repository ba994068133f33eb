/*
 * Draws a page of two switches and a Retry button and keeps it matched to the records its page
 * model publishes. Control runs in a loop: a switch event becomes a model command, the model
 * publishes a new record, and render() writes that record back to the controls. Turning data sync
 * off leaves the loop for a confirmation dialog, whose primary button sends the command instead.
 * The render_ member is shared by all of this: it carries the event handlers, marks the time when
 * the page itself is writing and remembers that the page has closed.
 */
#include "Views/Settings/Privacy/PrivacySettingsView.h"

#include <utility>

#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill {

namespace winui = platform::winui;

// Construction takes two steps because build() calls weak_from_this(), which gives an empty
// pointer until a shared_ptr owns the object. Called from the constructor, it would leave the
// handlers and the observer registration with a view they could never lock.
std::shared_ptr<PrivacySettingsView> PrivacySettingsView::create(std::shared_ptr<IPrivacySettingsPageModel> model) {
  std::shared_ptr<PrivacySettingsView> view(new PrivacySettingsView(std::move(model)));
  view->build();
  return view;
}

// The model must not be null: its state is read here, through model_, which is declared before
// state_ and so is already set.
PrivacySettingsView::PrivacySettingsView(std::shared_ptr<IPrivacySettingsPageModel> model)
    : model_(std::move(model)), state_(model_->state()) {}

PrivacySettingsView::~PrivacySettingsView() { close(); }

std::shared_ptr<winui::UIElement> PrivacySettingsView::root() { return root_; }

void PrivacySettingsView::build() {
  const std::weak_ptr<PrivacySettingsView> weak = weak_from_this();
  const PrivacySettingsUiState& state = state_;
  auto page = std::make_shared<winui::StackPanel>();
  page->setName(u"PrivacySettingsPage");
  page->children().append(settingsText(state.title, {.fontSize = 20, .semibold = true}));

  privacyMode_ = toggle(state.privacyModeTitle, PrivacySwitch::privacyMode);
  privacyMode_->setName(u"PrivacyModeSwitch");
  dataSync_ = toggle(state.dataSyncTitle, PrivacySwitch::dataSync);
  dataSync_->setName(u"DataSyncSwitch");
  auto rows = std::make_shared<winui::StackPanel>();
  rows->children().append(
      settingsRow(settingsTitleBlock(state.privacyModeTitle, state.privacyModeDescription, 0), privacyMode_, 64));
  rows->children().append(settingsSeparator());
  rows->children().append(
      settingsRow(settingsTitleBlock(state.dataSyncTitle, state.dataSyncDescription, 0), dataSync_, 64));
  page->children().append(settingsCard(rows));

  retry_ = winUI::button(state.retryLabel, {.kind = winUI::ButtonKind::standard});
  retry_->setName(u"PrivacyRetry");
  retry_->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  render_.on(retry_->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (const auto view = weak.lock()) view->model_->retry();
  });
  page->children().append(retry_);
  root_ = settingsPageScroller(page);
  render();
  // Observing starts before refresh(), so that a record published as early as during that call
  // still reaches the page.
  connection_ = model_->addObserver(std::weak_ptr<IPrivacySettingsObserver>(weak));
  model_->refresh();
}

void PrivacySettingsView::onPrivacySettingsChanged(const PrivacySettingsUiState& state) {
  if (render_.isClosed()) return;
  state_ = state;
  render();
}

std::shared_ptr<winui::ToggleSwitch> PrivacySettingsView::toggle(std::u16string_view label, PrivacySwitch which) {
  auto control = winUI::toggleSwitch(label, u"", u"");
  control->setWidth(40);
  control->setMinWidth(40);
  // The view owns the switch and the switch's event holds this handler, so strong captures would
  // form a cycle that keeps both alive.
  const std::weak_ptr<PrivacySettingsView> weak = weak_from_this();
  const std::weak_ptr<winui::ToggleSwitch> weakSwitch = control;
  render_.on(control->toggled, [weak, weakSwitch, which](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    const auto view = weak.lock();
    const auto source = weakSwitch.lock();
    if (!view || !source) return;
    // Only the step from on to off is held back; turning data sync on goes straight to
    // setSwitch(dataSync, true).
    if (which == PrivacySwitch::dataSync && !source->isOn()) {
      // The switch stays on until the user confirms.
      view->render();
      view->confirmDisableSync();
      return;
    }
    view->model_->setSwitch(which, source->isOn());
  });
  return control;
}

void PrivacySettingsView::confirmDisableSync() {
  // A request made while a dialog is held is dropped, as is one made while the page is in no
  // window. The switch already shows its old value again by then, so nothing is left half changed.
  if (dialog_ || !root_->xamlRoot()) return;
  const PrivacySettingsUiState& state = state_;
  dialog_ = winUI::contentDialog(
      root_->xamlRoot(), state.disableSyncTitle, state.disableSyncDescription, state.disableSyncAction,
      state.cancelLabel,
      {.primaryKind = winUI::ButtonKind::destructive, .defaultButton = winui::ContentDialogButton::Primary});
  const std::weak_ptr<PrivacySettingsView> weak = weak_from_this();
  // One dialog's handlers at a time: each confirmation replaces the last one's.
  dialogRevokers_.clear();
  dialogRevokers_.push_back(dialog_->primaryButtonClick.addRevocable(
      render_.handler<const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs&>(
          [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs&) {
            if (const auto view = weak.lock()) view->model_->setSwitch(PrivacySwitch::dataSync, false);
          })));
  dialogRevokers_.push_back(dialog_->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        // Letting go of the dialog here is what allows the next confirmation; otherwise the check
        // at the top of confirmDisableSync() would turn every later one away.
        if (const auto view = weak.lock()) view->dialog_.reset();
      }));
  dialog_->showAsync();
}

void PrivacySettingsView::render() {
  const PrivacySettingsUiState& state = state_;
  // The scope must last until the end of the function, because setIsOn() below raises the same
  // toggled event as a user's turn.
  auto scope = render_.rendering();
  if (privacyMode_->isOn() != state.privacyModeEnabled) privacyMode_->setIsOn(state.privacyModeEnabled);
  if (dataSync_->isOn() != state.dataSyncEnabled) dataSync_->setIsOn(state.dataSyncEnabled);
  winUI::showEnabled(*privacyMode_, state.editable);
  winUI::showEnabled(*dataSync_, state.editable);
  winUI::showVisible(*retry_, state.failed);
}

void PrivacySettingsView::close() {
  if (render_.isClosed()) return;
  // Closing render_ first makes a second call, such as the destructor's after an explicit close,
  // return at once, and makes a late record be ignored.
  render_.close();
  connection_.reset();
  if (dialog_) dialog_->hide();
  dialogRevokers_.clear();
  dialog_.reset();
}

}  // namespace murmurquill
