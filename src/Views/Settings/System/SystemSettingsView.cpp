/*
 * Builds the System section's page and keeps its controls in step with ISystemSettingsPageModel.
 * Handlers send the user's changes to the model with values and revisions taken from state_, the
 * last state drawn; render copies each new state there and writes it to the controls. Those writes
 * happen inside a rendering scope, so they are not taken for user input. A repeating timer asks
 * the model to refresh the login startup state while the page is loaded.
 */
#include "Views/Settings/System/SystemSettingsView.h"

#include <utility>

#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/KitComboBox.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "platform/winui/Automation.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// Only the switch itself shows: the row's label says what it does.
std::shared_ptr<winui::ToggleSwitch> rowSwitch(const std::u16string& label) {
  auto toggle = winUI::toggleSwitch(label, u"", u"");
  // Layout lets MinWidth win over Width, so a larger minimum would keep the switch wider than 40.
  toggle->setMinWidth(40);
  toggle->setWidth(40);
  return toggle;
}

std::shared_ptr<winui::StackPanel> verticalPanel() {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Vertical);
  return panel;
}

}  // namespace

std::shared_ptr<SystemSettingsView> SystemSettingsView::create(std::shared_ptr<ISystemSettingsPageModel> viewModel) {
  std::shared_ptr<SystemSettingsView> view(new SystemSettingsView(std::move(viewModel)));
  // Kept out of the constructor because build needs weak_from_this and shared_from_this, which
  // require an owning shared_ptr.
  view->build();
  return view;
}

SystemSettingsView::SystemSettingsView(std::shared_ptr<ISystemSettingsPageModel> viewModel)
    : viewModel_(std::move(viewModel)) {}

SystemSettingsView::~SystemSettingsView() { close(); }

std::shared_ptr<winui::UIElement> SystemSettingsView::root() { return root_; }

void SystemSettingsView::build() {
  // Titles, descriptions and option labels are read from this first state only; render later
  // updates values, availability, and the link and message.
  state_ = viewModel_->uiState();
  const std::weak_ptr<SystemSettingsView> weak = weak_from_this();

  auto page = verticalPanel();
  page->children().append(settingsText(state_.title, {.fontSize = 20, .semibold = true}));

  appearanceBox_ =
      winUI::comboBox(state_.appearanceHeader, winUI::ControlSize::pill, winUI::ComboBoxItemsLayout::Default, 0);
  appearanceBox_->setValue(winui::ComboBox::PlaceholderTextProperty(), state_.appearanceHeader);
  appearanceBox_->setWidth(156);
  appearanceBox_->setName(u"SystemAppearance");
  // Items are added in the order of appearanceOptions, so a selected index is also the index of
  // its option; the handler below and render both depend on it.
  for (const auto& option : state_.appearanceOptions) appearanceBox_->appendItem(option.label);

  widgetAlwaysSwitch_ = rowSwitch(state_.widgetTitle);
  widgetAlwaysSwitch_->setName(u"SystemWidgetAlways");
  loginStartupSwitch_ = rowSwitch(state_.loginStartupTitle);
  loginStartupSwitch_->setName(u"SystemLoginStartup");
  muteSwitch_ = rowSwitch(state_.muteTitle);
  muteSwitch_->setName(u"SystemMute");

  openStartupSettingsLink_ = winUI::inlineTextButton(state_.openStartupSettingsLabel, {.small = true});
  openStartupSettingsLink_->setPadding({0, 0, 0, 0});
  openStartupSettingsLink_->setMinHeight(20);
  openStartupSettingsLink_->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  openStartupSettingsLink_->setName(u"SystemOpenStartupSettings");
  loginStartupMessageText_ = settingsText(u"", {.fontSize = 12, .muted = true});
  // Starts empty and collapsed together, because render touches the visibility only when the text
  // changes. A first state without a message would otherwise leave an empty line visible.
  loginStartupMessageText_->setVisibility(winui::Visibility::Collapsed);
  loginStartupMessageText_->setValue(winui::AutomationProperties::LiveSettingProperty(), std::int32_t{1});  // polite
  loginStartupMessageText_->setName(u"SystemLoginStartupMessage");

  // The switch answers the row's label: it sits on the label's line, and the link and the status
  // line go under both rather than push the switch down to their middle.
  auto loginDetails = verticalPanel();
  loginDetails->children().append(openStartupSettingsLink_);
  loginDetails->children().append(loginStartupMessageText_);

  auto rows = verticalPanel();
  rows->children().append(
      settingsRow(settingsTitleBlock(state_.appearanceTitle, state_.appearanceDescription, 0), appearanceBox_, 64));
  rows->children().append(settingsSeparator());
  rows->children().append(
      settingsRow(settingsTitleBlock(state_.widgetTitle, state_.widgetDescription, 0), widgetAlwaysSwitch_, 64));
  rows->children().append(settingsSeparator());
  // Described like the rows above it, so that it is as tall as they are.
  auto loginRow = settingsRow(settingsTitleBlock(state_.loginStartupTitle, state_.loginStartupDescription, 0),
                              loginStartupSwitch_, 64);
  // Splits the login row in two: the title block and the switch set no row and stay in the Auto
  // one, while the details go into the Star one below. The switch is thus centred against the
  // label alone, however many lines the details take.
  for (const auto height :
       {winui::GridLength{1, winui::GridUnitType::Auto}, winui::GridLength{1, winui::GridUnitType::Star}}) {
    auto line = std::make_shared<winui::RowDefinition>();
    line->setHeight(height);
    loginRow->rowDefinitions().append(line);
  }
  // No column is set, so the details sit in column 0, under the label.
  winui::Grid::setRow(*loginDetails, 1);
  loginDetails->setVerticalAlignment(winui::VerticalAlignment::Top);
  loginRow->children().append(loginDetails);
  rows->children().append(loginRow);
  rows->children().append(settingsSeparator());
  auto muteRow = settingsRow(settingsTitleBlock(state_.muteTitle, u"", 0), muteSwitch_, 68);
  // Replaces the 16 that settingsRow sets. With a minimum height of 68, the padding of 8 above and
  // below leaves at least 52 for this row, which has a title but no description.
  muteRow->setPadding({0, 8, 0, 8});
  rows->children().append(muteRow);
  page->children().append(settingsCard(rows));
  root_ = settingsPageScroller(page);
  root_->setName(u"SystemSettingsPage");

  // The handlers are attached before the first render at the end of build. That is sound because
  // render_ tells the page's own writes from the user's, so selecting the current option does not
  // send it back to the model.
  render_.on(appearanceBox_->selectionChanged, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    const auto view = weak.lock();
    if (!view) return;
    const auto index = view->appearanceBox_->selectedIndex();
    // The index is -1 when nothing is selected, and the upper bound keeps the lookup inside the
    // options of the last drawn state.
    if (index < 0 || static_cast<std::size_t>(index) >= view->state_.appearanceOptions.size()) return;
    view->viewModel_->selectAppearance(view->state_.appearanceOptions[static_cast<std::size_t>(index)].value);
  });
  render_.on(widgetAlwaysSwitch_->toggled, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    // The revision names the state the user was looking at when the switch moved. The widget and
    // mute switches share preferenceRevision; login startup has a revision of its own.
    if (const auto view = weak.lock())
      view->viewModel_->setWidgetAlwaysVisible(view->widgetAlwaysSwitch_->isOn(), view->state_.preferenceRevision);
  });
  render_.on(loginStartupSwitch_->toggled, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    const auto view = weak.lock();
    if (!view) return;
    // This call may close the page, which releases viewModel_, so the closed flag is checked
    // before the model is asked for its state again. The local view pointer keeps the object alive
    // meanwhile.
    view->viewModel_->setLoginStartupEnabled(view->loginStartupSwitch_->isOn(), view->state_.loginStartupRevision);
    // The switch returns to the service's state at once when the change was not taken.
    if (!view->render_.isClosed()) view->render(view->viewModel_->uiState());
  });
  render_.on(muteSwitch_->toggled, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (const auto view = weak.lock())
      view->viewModel_->setMuteWhileDictating(view->muteSwitch_->isOn(), view->state_.preferenceRevision);
  });
  render_.on(openStartupSettingsLink_->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (const auto view = weak.lock()) view->viewModel_->openStartupAppsSettings();
  });

  refreshTimer_ = root_->dispatcherQueue().createTimer();
  refreshTimer_.setInterval(loginStartupRefreshTicks);
  refreshTimer_.setIsRepeating(true);
  // The tick is not attached through render_, so it checks for itself that the view lives and is
  // open; viewModel_ is null after close. invokeAsHandler contains a failed refresh within the
  // tick.
  refreshTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      const auto view = weak.lock();
      if (!view || view->render_.isClosed()) return;
      view->viewModel_->refreshLoginStartup();
    });
  });
  // Loaded and Unloaded come while nothing renders; the timer follows them.
  render_.onEvenWhileRendering(root_->loaded, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    const auto view = weak.lock();
    // A page can be loaded after it was closed; starting the timer then would leave it ticking
    // with nothing to refresh.
    if (view && !view->render_.isClosed()) view->refreshTimer_.start();
  });
  render_.onEvenWhileRendering(root_->unloaded, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    // Stopping needs no closed check, as it touches the timer alone and not the model.
    if (const auto view = weak.lock()) view->refreshTimer_.stop();
  });

  // Subscribes first, then draws the state read at the top of build.
  connection_ = viewModel_->addObserver(std::weak_ptr<ISystemSettingsUiStateObserver>(shared_from_this()));
  render(state_);
}

void SystemSettingsView::onSystemSettingsUiStateChanged(const SystemSettingsUiState& state) { render(state); }

void SystemSettingsView::render(const SystemSettingsUiState& state) {
  if (render_.isClosed()) return;
  auto scope = render_.rendering();
  // Replaced before the controls are written, so anything that reads state_ from here on sees the
  // revisions and options being drawn.
  state_ = state;
  for (std::size_t i = 0; i < state_.appearanceOptions.size(); ++i) {
    // With three options and the second one selected, this sets index 1. If no option is selected,
    // the box keeps its present choice.
    if (state_.appearanceOptions[i].selected) appearanceBox_->setSelectedIndex(static_cast<std::int32_t>(i));
  }
  widgetAlwaysSwitch_->setIsOn(state_.widgetAlwaysVisible);
  widgetAlwaysSwitch_->setIsEnabled(state_.widgetToggleEnabled);
  loginStartupSwitch_->setIsOn(state_.loginStartupEnabled);
  loginStartupSwitch_->setIsEnabled(state_.loginStartupToggleEnabled);
  muteSwitch_->setIsOn(state_.muteWhileDictating);
  muteSwitch_->setIsEnabled(state_.muteToggleEnabled);
  openStartupSettingsLink_->setVisibility(state_.showOpenStartupSettings ? winui::Visibility::Visible
                                                                         : winui::Visibility::Collapsed);
  // Compared first so that a message is announced once: the page is drawn again on each state
  // change, and repeating the event would make a screen reader read the same text again.
  if (loginStartupMessageText_->text() != state_.startupSettingsMessage) {
    loginStartupMessageText_->setText(state_.startupSettingsMessage);
    const bool empty = state_.startupSettingsMessage.empty();
    loginStartupMessageText_->setVisibility(empty ? winui::Visibility::Collapsed : winui::Visibility::Visible);
    if (!empty) {
      // The name is set before the event is raised, so a screen reader that reacts to the event
      // finds the new text. Clearing the message hides the line without an announcement.
      winui::AutomationProperties::setName(*loginStartupMessageText_, state_.startupSettingsMessage);
      winui::FrameworkElementAutomationPeer::createPeerForElement(*loginStartupMessageText_)
          ->raiseAutomationEvent(winui::AutomationEvents::LiveRegionChanged);
    }
  }
}

void SystemSettingsView::close() {
  if (render_.isClosed()) return;
  // Marks the page closed before anything is released, so render and the timer's tick return early
  // from here on. The timer and the subscription stop next, and the model goes last: it is only
  // released here, not closed, and viewModel_ is null afterwards.
  render_.close();
  refreshTimer_.stop();
  connection_.reset();
  viewModel_.reset();
}

}  // namespace murmurquill
