/*
 * Builds the General settings page once from the view model's first record, then brings its
 * controls up to date from each later one. Data runs one way: a record replaces state_,
 * renderPage() hands its parts to the section renderers, and those compare with what they last
 * showed before touching controls. User actions run the other way, through handlers that lock a
 * weak reference, check that the page is open and send the view model a command inside
 * runCommand(). Pages come from create(), which also starts them; close() ends rendering for good.
 */
#include "Views/Settings/General/GeneralSettingsView.h"

#include <exception>
#include <string>
#include <utility>

#include "Views/Settings/General/GeneralSettingsBlocks.h"
#include "Views/Settings/General/GeneralSettingsViewSupport.h"
#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill {

namespace winui = platform::winui;

// Empties both state texts and shrinks the control to the switch itself. MinWidth takes precedence
// over Width in WinUI layout, so it is set to zero first; a larger minimum from the control's
// style would otherwise keep the switch wider than 40.
void compactSwitch(winui::ToggleSwitch& toggle) {
  toggle.setValue(winui::ToggleSwitch::OnContentProperty(), winui::Value{});
  toggle.setValue(winui::ToggleSwitch::OffContentProperty(), winui::Value{});
  toggle.setMinWidth(0);
  toggle.setWidth(40);
}

// The only way to get a page. Construction and start() are separate steps because start() needs
// weak_from_this() and shared_from_this(), which work only once a shared_ptr owns the object.
std::shared_ptr<GeneralSettingsView> GeneralSettingsView::create(std::shared_ptr<IGeneralSettingsPageModel> model,
                                                                 std::shared_ptr<winUI::MessageToast> toast) {
  // The constructor is private, so std::make_shared cannot reach it and the object is allocated
  // with new here.
  std::shared_ptr<GeneralSettingsView> page(new GeneralSettingsView(std::move(model), std::move(toast)));
  page->start();
  return page;
}

// Stores its arguments and nothing more: no owner exists yet, so handlers wired here would capture
// an empty weak reference.
GeneralSettingsView::GeneralSettingsView(std::shared_ptr<IGeneralSettingsPageModel> model,
                                         std::shared_ptr<winUI::MessageToast> toast)
    : viewModel_(std::move(model)), toast_(std::move(toast)) {}

// Covers an owner that drops the page without closing it. After an explicit close() this call
// returns at the first check.
GeneralSettingsView::~GeneralSettingsView() { close(); }

// Set by initialize(), so it is non-null on any page create() returned. close() does not reset it.
std::shared_ptr<winui::UIElement> GeneralSettingsView::root() { return parts_.root; }

// The order matters: initialize() reads titles and labels out of state_, and renderPage() writes
// to the controls initialize() made. The page is therefore fully rendered when create() returns,
// without waiting for a first notification.
void GeneralSettingsView::start() {
  state_ = viewModel_->uiState();
  initialize();
  // Records after this first one reach the page on its own thread (the model's publisher).
  stateConnection_ = viewModel_->addObserver(std::weak_ptr<IGeneralSettingsUiStateObserver>(shared_from_this()));
  renderPage();
}

// Runs once. It builds the fixed frame and wires the handlers, while texts and states that change
// with a record are left blank or collapsed for the first render to fill. Titles and descriptions
// set here are not written again by the audio and learning renderers.
void GeneralSettingsView::initialize() {
  // Handlers capture this weak reference. A shared_ptr would close a cycle from page to control to
  // handler and back, and the destructor would never run.
  const std::weak_ptr<GeneralSettingsView> weak = weak_from_this();
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setName(u"GeneralSettingsPage");
  panel->children().append(settingsText(state_.title, {.fontSize = 20, .semibold = true}));

  // Shortcuts: the card's rows arrive with the first hotkey render.
  auto hotkeys = std::make_shared<winui::StackPanel>();
  hotkeys->setSpacing(8);
  hotkeys->children().append(settingsTitleBlock(state_.hotkeys.title, state_.hotkeys.help, 0));
  hotkeyCardContent_ = std::make_shared<winui::StackPanel>();
  hotkeys->children().append(settingsCard(hotkeyCardContent_));
  panel->children().append(hotkeys);

  // Languages and microphone.
  const auto& audio = state_.audio;
  auto audioSection = std::make_shared<winui::StackPanel>();
  audioSection->setSpacing(8);
  audioSection->children().append(settingsText(audio.title));
  auto audioRows = std::make_shared<winui::StackPanel>();
  parts_.languagesSummary = settingsText(u"");
  parts_.languagesSummary->setName(u"LanguagesSummary");
  parts_.languagesChange = winUI::button(audio.changeLabel, {.kind = winUI::ButtonKind::standard});
  parts_.languagesChange->setName(u"LanguagesChange");
  parts_.microphoneSummary = settingsText(u"");
  parts_.microphoneSummary->setName(u"MicrophoneSummary");
  parts_.microphoneChange = winUI::button(audio.changeLabel, {.kind = winUI::ButtonKind::standard});
  parts_.microphoneChange->setName(u"MicrophoneChange");
  audioRows->children().append(settingsValueRow(audio.languagesTitle, audio.languagesDescription,
                                                parts_.languagesChange, parts_.languagesSummary));
  audioRows->children().append(settingsSeparator());
  audioRows->children().append(settingsValueRow(audio.microphoneTitle, audio.microphoneDescription,
                                                parts_.microphoneChange, parts_.microphoneSummary));
  audioSection->children().append(settingsCard(audioRows));
  panel->children().append(audioSection);

  // The dictionary's self-learning, only when the dictionary is known at this moment.
  const auto& learning = state_.selfLearning;
  // With an empty title the self-learning pointers stay null for the page's whole life, even if a
  // later record brings a title. Code that uses them must test for null, as renderSelfLearning()
  // and applyEntryFocus() do.
  if (!learning.dictionaryTitle.empty()) {
    parts_.selfLearningSection = std::make_shared<winui::StackPanel>();
    parts_.selfLearningSection->setName(u"SelfLearningSection");
    parts_.selfLearningSection->setSpacing(8);
    parts_.selfLearningSection->children().append(settingsText(learning.dictionaryTitle));
    auto inner = std::make_shared<winui::StackPanel>();
    // Left, top, right, bottom: the stack supplies the card's vertical padding for the row and the
    // status line together. The row's own padding is zeroed below so that the two do not add up.
    inner->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{0, 16, 0, 16});
    inner->setSpacing(16);
    parts_.selfLearningSwitch = winUI::toggleSwitch(learning.learningTitle, u"", u"");
    parts_.selfLearningSwitch->setName(u"SelfLearningSwitch");
    compactSwitch(*parts_.selfLearningSwitch);
    auto row = settingsRow(settingsTitleBlock(learning.learningTitle, learning.learningDescription, 0),
                           parts_.selfLearningSwitch, 36);
    row->setPadding({0, 0, 0, 0});
    inner->children().append(row);
    parts_.selfLearningStatusLine = std::make_shared<winui::StackPanel>();
    parts_.selfLearningStatusText = settingsText(learning.learningPendingText, {.fontSize = 12});
    learningStatusLine(*parts_.selfLearningStatusLine, parts_.selfLearningStatusText);
    inner->children().append(parts_.selfLearningStatusLine);
    parts_.selfLearningSection->children().append(settingsCard(inner));
    panel->children().append(parts_.selfLearningSection);
    render_.on(
        parts_.selfLearningSwitch->toggled, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          const auto page = weak.lock();
          if (!page || page->render_.isClosed() || !page->viewModel_) return;
          // The control has already flipped when Toggled is raised, so isOn() is the user's new
          // choice. If the dictionary does not follow it, the next renderSelfLearning() sets the
          // switch back.
          const bool on = page->parts_.selfLearningSwitch->isOn();
          page->runCommand("setSelfLearningDictionary", [&] { page->viewModel_->setSelfLearningDictionary(on); });
        });
  }

  // Tone learning, as the view model's record says.
  {
    // Unlike self-learning, this section is built whatever the record says, and
    // renderToneLearning() shows or hides it. A later record can therefore make it appear.
    const auto& tone = state_.toneLearning;
    parts_.toneSection = std::make_shared<winui::StackPanel>();
    parts_.toneSection->setName(u"ToneSection");
    parts_.toneSection->setSpacing(8);
    parts_.toneSection->children().append(settingsText(tone.title));
    auto inner = std::make_shared<winui::StackPanel>();
    inner->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{0, 16, 0, 16});
    inner->setSpacing(16);
    parts_.toneSwitch = winUI::toggleSwitch(tone.learningTitle, u"", u"");
    parts_.toneSwitch->setName(u"ToneLearningSwitch");
    compactSwitch(*parts_.toneSwitch);
    parts_.toneRetry = winUI::button(tone.retryLabel, {.kind = winUI::ButtonKind::standard});
    parts_.toneRetry->setName(u"ToneRetry");
    // Retry is offered only while a record reports failure, so it starts hidden and takes no room
    // beside the switch.
    parts_.toneRetry->setVisibility(winui::Visibility::Collapsed);
    auto controls = std::make_shared<winui::StackPanel>();
    controls->setOrientation(winui::Orientation::Horizontal);
    controls->setSpacing(8);
    controls->children().append(parts_.toneRetry);
    controls->children().append(parts_.toneSwitch);
    auto row = settingsRow(settingsTitleBlock(tone.learningTitle, tone.learningDescription, 0), controls, 36);
    row->setPadding({0, 0, 0, 0});
    inner->children().append(row);
    parts_.toneStatusLine = std::make_shared<winui::StackPanel>();
    parts_.tonePendingText = settingsText(u"", {.fontSize = 12});
    learningStatusLine(*parts_.toneStatusLine, parts_.tonePendingText);
    parts_.toneStatusLine->setVisibility(winui::Visibility::Collapsed);
    inner->children().append(parts_.toneStatusLine);
    parts_.toneSection->children().append(settingsCard(inner));
    panel->children().append(parts_.toneSection);
    render_.on(parts_.toneSwitch->toggled, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      const auto page = weak.lock();
      if (!page || page->render_.isClosed() || !page->viewModel_) return;
      const bool on = page->parts_.toneSwitch->isOn();
      page->runCommand("setToneLearning", [&] { page->viewModel_->setToneLearning(on); });
    });
    render_.on(parts_.toneRetry->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      const auto page = weak.lock();
      if (!page || page->render_.isClosed() || !page->viewModel_) return;
      page->runCommand("retryToneLearning", [&] { page->viewModel_->retryToneLearning(); });
    });
  }

  parts_.root = settingsPageScroller(panel);
  parts_.root->setName(u"GeneralSettingsScroller");

  render_.on(parts_.languagesChange->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    const auto page = weak.lock();
    if (!page || page->render_.isClosed() || !page->viewModel_) return;
    // Copied before the command runs, so the command carries the revision of the record on screen
    // at the click, even if state_ is replaced while it runs.
    const auto revision = page->state_.preferenceRevision;
    page->runCommand("openLanguageSelector", [&] { page->viewModel_->openLanguageSelector(revision); });
  });
  render_.on(parts_.microphoneChange->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    const auto page = weak.lock();
    if (!page || page->render_.isClosed() || !page->viewModel_) return;
    const auto revision = page->state_.preferenceRevision;
    page->runCommand("openMicrophoneDialog", [&] { page->viewModel_->openMicrophoneDialog(revision); });
  });
}

// The whole record is replaced before rendering, so handlers that read state_ find the same
// revision the controls were drawn from.
void GeneralSettingsView::onGeneralSettingsUiStateChanged(const GeneralSettingsUiState& state) {
  // The model's publisher calls on the page's thread, with the newest record of a burst.
  if (render_.isClosed()) return;
  state_ = state;
  renderPage();
}

// Brings every section up to date from state_. It may be called again with an unchanged record,
// since each section does its own comparison; renderCount_ counts the calls, not the changes.
void GeneralSettingsView::renderPage() {
  if (render_.isClosed()) return;
  auto renderScope = render_.rendering();
  ++renderCount_;
  renderSelfLearning();
  renderToneLearning();
  renderHotkeys();
  // initialize() does not create the notice's text block, so it has to exist by the time
  // renderHotkeys() returns. Keep this section after that call.
  render_.section(shownShortcutNotice_, state_.hotkeys.desktopNotice, [&](const std::u16string& notice) {
    winUI::showText(*parts_.shortcutNotice, notice);
    winUI::showVisible(*parts_.shortcutNotice, !notice.empty());
  });
  // Compares just the three values these rows draw. A record that changes something else in
  // state_.audio, such as dialog content, leaves the summaries and buttons untouched.
  render_.section(shownAudioRows_, AudioRowsShown::of(state_.audio), [&](const AudioRowsShown& rows) {
    parts_.languagesSummary->setText(rows.languagesSummary);
    parts_.microphoneSummary->setText(rows.microphoneSummary);
    parts_.languagesChange->setIsEnabled(rows.preferencesReady);
    parts_.microphoneChange->setIsEnabled(rows.preferencesReady);
  });
  renderDialogs();
}

// Moves focus to the part of the page the caller asked for. A target that was never built is
// skipped quietly, and unlisted values do nothing.
void GeneralSettingsView::applyEntryFocus(SettingsInitialFocus focus) {
  if (render_.isClosed()) return;
  switch (focus) {
    case SettingsInitialFocus::dictionary: {
      if (!parts_.selfLearningSwitch) return;
      parts_.selfLearningSwitch->focus(winui::FocusState::Programmatic);
      winui::BringIntoViewOptions options;
      // A ratio of 1.0 lines the section's bottom edge up with the bottom of the viewport. Without
      // animation the page opens already in place.
      options.verticalAlignmentRatio = 1.0;
      options.animationDesired = false;
      winui::startBringIntoView(*parts_.selfLearningSection, options);
      return;
    }
    case SettingsInitialFocus::hotkeys:
      if (firstFocusTarget_) firstFocusTarget_->focus(winui::FocusState::Programmatic);
      return;
    case SettingsInitialFocus::microphone:
    case SettingsInitialFocus::microphoneSelector: {
      // Both microphone entries scroll and focus the same button; microphoneSelector then also
      // opens the dialog, with the same command and revision as a click on it.
      winui::startBringIntoView(*parts_.microphoneChange);
      parts_.microphoneChange->focus(winui::FocusState::Programmatic);
      if (focus != SettingsInitialFocus::microphoneSelector || !viewModel_) return;
      const auto revision = state_.preferenceRevision;
      runCommand("openMicrophoneDialog", [&] { viewModel_->openMicrophoneDialog(revision); });
      return;
    }
    default:
      return;
  }
}

// Safe to repeat, as the first check ends a second call. render_ is closed before anything else,
// so the handlers, observer callback and renderers that test it return early during the rest of
// the teardown.
void GeneralSettingsView::close() {
  if (render_.isClosed()) return;
  render_.close();
  endMicrophoneDrag(true);
  stateConnection_.reset();
  toast_.reset();
  if (parts_.dialog) parts_.dialog->hide();
  dictationControls_.handlers.clear();
  handsFreeControls_.handlers.clear();
  // Each shortcut row holds handlers of its own besides those of its feature, so both levels are
  // cleared. The loop runs over pointers because a braced list of the structs would copy them.
  for (auto* controls : {&dictationControls_, &handsFreeControls_})
    for (auto& row : controls->rows) row->handlers.clear();
  for (auto& row : microphoneRows_) row.handlers.clear();
  // The model is closed near the end, after the drag is cancelled and the observer connection
  // dropped. The pointer is then reset, which is the other condition the handlers test.
  if (viewModel_) viewModel_->close();
  viewModel_.reset();
}

// --- Learning switches ------------------------------------------------------------------------

void GeneralSettingsView::renderSelfLearning() {
  if (render_.isClosed() || !parts_.selfLearningSection) return;
  auto renderScope = render_.rendering();
  const auto& learning = state_.selfLearning;
  // Also when the record is the one shown: a switch the dictionary did not follow goes back.
  if (parts_.selfLearningSwitch->isOn() != learning.learningEnabled)
    parts_.selfLearningSwitch->setIsOn(learning.learningEnabled);
  // The optional is empty before the first render and compares unequal to any record, so that
  // render always goes through.
  if (shownSelfLearning_ == learning) return;
  shownSelfLearning_ = learning;
  parts_.selfLearningSection->setVisibility(learning.learningAvailable ? winui::Visibility::Visible
                                                                       : winui::Visibility::Collapsed);
  parts_.selfLearningSwitch->setIsEnabled(!learning.learningBusy);
  parts_.selfLearningStatusText->setText(learning.learningPendingText);
  parts_.selfLearningStatusLine->setVisibility(learning.learningPendingText.empty() ? winui::Visibility::Collapsed
                                                                                    : winui::Visibility::Visible);
  // Compares the count rather than a flag, so one failure gives one toast. Going from 0 to 1 shows
  // it; a later record still at 1 with only learningBusy changed passes the check above but stays
  // silent here. A jump from 1 to 3 in a burst gives a single toast.
  if (learning.learningFailureCount != lastSelfLearningFailureId_) {
    // Recorded whether or not there is a toast to show it, so a page without one still marks the
    // failure as seen.
    lastSelfLearningFailureId_ = learning.learningFailureCount;
    if (toast_)
      toast_->show(learning.learningFailedMessage, winUI::MessageStatus::error, u"", nullptr,
                   std::chrono::system_clock::time_point{});
  }
}

void GeneralSettingsView::renderToneLearning() {
  if (render_.isClosed() || !parts_.toneSwitch) return;
  const auto& tone = state_.toneLearning;
  if (renderedToneLearning_ == tone) return;
  renderedToneLearning_ = tone;
  // Needed before setIsOn() below: changing the switch from code raises Toggled too, and outside a
  // render scope that would be sent to the view model as a user's choice.
  auto renderScope = render_.rendering();
  parts_.toneSection->setVisibility(tone.available ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  if (parts_.toneSwitch->isOn() != tone.enabled) parts_.toneSwitch->setIsOn(tone.enabled);
  parts_.toneSwitch->setIsEnabled(tone.canToggle);
  // Retry follows failed and the status line follows pendingText, independently of each other. A
  // failed record with an empty text shows the button without the line.
  parts_.toneRetry->setVisibility(tone.failed ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  parts_.tonePendingText->setText(tone.pendingText);
  parts_.toneStatusLine->setVisibility(tone.pendingText.empty() ? winui::Visibility::Collapsed
                                                                : winui::Visibility::Visible);
}

}  // namespace murmurquill
