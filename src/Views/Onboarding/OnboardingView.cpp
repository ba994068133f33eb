#include "Views/Onboarding/OnboardingView.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Event.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace std::chrono_literals;

constexpr double formWidth = 436;
constexpr const char16_t* arrowIcon = u"Icons/Navigation/arrow-right-line.svg";

std::u16string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return {text.begin(), text.end()};
}

template <class T>
std::shared_ptr<T> markup(std::u16string_view tag, std::u16string_view attributes) {
  std::u16string text = u"<";
  text += tag;
  text += u" xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ";
  text += attributes;
  text += u"/>";
  return winui::XamlReader::load<T>(text);
}

// A card on the surface colour with the theme's hairline border.
std::shared_ptr<winui::Border> surface(double radius, double padding, std::u16string_view background = u"MqSurface") {
  std::u16string attributes = u"Background=\"{ThemeResource ";
  attributes += background;
  attributes += u"}\" BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\" CornerRadius=\"" + number(radius) +
                u"\" Padding=\"" + number(padding) + u"\"";
  return markup<winui::Border>(u"Border", attributes);
}

std::shared_ptr<winui::StackPanel> stack(double spacing, bool horizontal = false) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setSpacing(spacing);
  if (horizontal) panel->setOrientation(winui::Orientation::Horizontal);
  return panel;
}

std::vector<winUI::ShortcutKeycap> keycaps(const OnboardingUiState& state) {
  std::vector<winUI::ShortcutKeycap> caps;
  for (std::size_t i = 0; i < state.keyLabels.size(); ++i) {
    caps.push_back({state.keyLabels[i], i < state.pressedKeys.size() && state.pressedKeys[i]});
  }
  return caps;
}

// A headline or instruction as one text: the hotkey run names the shortcut in words (key caps
// inside running text need inline containers, which this text layer does not draw).
std::u16string flatten(std::u16string_view whole, const std::vector<StyledRun>& runs, std::u16string_view hotkeyText) {
  if (runs.empty()) return std::u16string(whole);
  std::u16string text;
  for (const auto& run : runs) {
    if (run.kind == StyledRunKind::hotkey) {
      if (!text.empty() && text.back() != u' ') text += u' ';
      text += hotkeyText;
      text += u' ';
    } else if (run.kind == StyledRunKind::lineBreak) {
      if (!text.empty() && text.back() != u' ') text += u' ';
    } else {
      std::u16string_view piece = run.text;
      if (!text.empty() && text.back() == u' ')
        piece.remove_prefix(std::min(piece.find_first_not_of(u' '), piece.size()));
      if (!text.empty() && text.back() == u' ' && !piece.empty() &&
          std::u16string_view(u",.;:!?").find(piece[0]) != std::u16string_view::npos) {
        text.pop_back();
      }
      text += piece;
    }
  }
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

std::shared_ptr<winui::TextBlock> styledText(std::u16string_view text, const std::vector<StyledRun>& runs,
                                             const OnboardingUiState& state, bool headline) {
  return winUI::themedTextBlock(flatten(text, runs, state.hotkeyText),
                                {.fontSize = headline ? 28.0 : 18.0, .semibold = headline});
}

// A headline with the hotkey drawn as key caps in the line; assistive technology reads the
// shortcut in words.
std::shared_ptr<winui::TextBlock> headlineText(std::u16string_view text, const std::vector<StyledRun>& runs,
                                               const OnboardingUiState& state) {
  auto block = winui::XamlReader::load<winui::RichTextBlock>(
      u"<RichTextBlock xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Foreground=\"{ThemeResource MqTextPrimary}\" FontFamily=\"Segoe UI Variable\" "
      u"IsTextSelectionEnabled=\"False\" LineStackingStrategy=\"BlockLineHeight\" TextWrapping=\"Wrap\" "
      u"FontSize=\"28\" LineHeight=\"36\" FontWeight=\"SemiBold\"/>");
  winUI::setAccessibleName(*block, flatten(text, runs, state.hotkeyText));
  auto paragraph = std::make_shared<winui::Paragraph>();
  if (runs.empty()) paragraph->inlines().append(std::make_shared<winui::Run>(std::u16string(text)));
  const auto isCaps = [&](std::size_t i) { return i < runs.size() && runs[i].kind == StyledRunKind::hotkey; };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    switch (run.kind) {
      case StyledRunKind::hotkey: {
        const auto faces = keycaps(state);
        auto caps = winUI::shortcutKeycaps(state.hotkeyText, faces, winUI::KeycapSize::Large);
        caps->setMargin({4, 0, 4, 0});
        auto drop = std::make_shared<winui::TranslateTransform>();
        drop->setValue(winui::TranslateTransform::YProperty(), 8.0);
        caps->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(drop));
        paragraph->inlines().append(std::make_shared<winui::InlineUIContainer>(caps));
        break;
      }
      case StyledRunKind::emphasis: {
        auto emphasis = std::make_shared<winui::Run>(run.text);
        emphasis->setFontSize(20);
        emphasis->setFontWeight(600);
        paragraph->inlines().append(emphasis);
        break;
      }
      case StyledRunKind::lineBreak:
        paragraph->inlines().append(std::make_shared<winui::LineBreak>());
        break;
      default: {
        std::u16string piece = run.text;
        if (i > 0 && isCaps(i - 1)) piece.erase(0, std::min(piece.find_first_not_of(u' '), piece.size()));
        if (isCaps(i + 1))
          while (!piece.empty() && piece.back() == u' ') piece.pop_back();
        paragraph->inlines().append(std::make_shared<winui::Run>(std::move(piece)));
      }
    }
  }
  block->blocks().append(paragraph);
  block->blocksChanged();
  return block;
}

std::u16string plainInstruction(const OnboardingUiState& state) {
  return flatten(state.instruction, state.instructionRuns, state.hotkeyText);
}

// A pure deletion: `after` is `before` with one contiguous range taken out.
bool isDeletion(std::u16string_view before, std::u16string_view after) {
  if (after.size() >= before.size()) return false;
  std::size_t prefix = 0;
  while (prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  const std::size_t tail = after.size() - prefix;
  return before.substr(before.size() - tail) == after.substr(prefix);
}

std::u16string asciiLower(std::u16string text) {
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

void detach(const std::shared_ptr<winui::UIElement>& element) {
  if (auto panel = std::dynamic_pointer_cast<winui::Panel>(element->visualParent())) {
    panel->children().remove(element);
  }
}

}  // namespace

OnboardingView::OnboardingView(std::shared_ptr<OnboardingViewModel> model,
                               std::shared_ptr<entryVisuals::EntryArtwork> artwork)
    : model_(std::move(model)), artwork_(std::move(artwork)) {}

OnboardingView::~OnboardingView() {
  if (reportTimer_) reportTimer_.stop();
}

std::shared_ptr<OnboardingView> OnboardingView::create(std::shared_ptr<OnboardingViewModel> model,
                                                       std::shared_ptr<entryVisuals::EntryArtwork> artwork) {
  std::shared_ptr<OnboardingView> view(new OnboardingView(std::move(model), std::move(artwork)));
  view->initialize();
  view->connection_ = view->model_->addObserver(std::weak_ptr<IOnboardingUiStateObserver>(view));
  view->onOnboardingUiStateChanged(view->model_->uiState());
  return view;
}

template <class F>
void OnboardingView::onClick(winui::Button& button, F command) {
  std::weak_ptr<OnboardingView> weak = weak_from_this();
  button.click.add([weak, command](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    auto view = weak.lock();
    if (!view || view->closed_ || !view->model_) return;
    command(*view->model_);
  });
}

void OnboardingView::initialize() {
  Parts& p = parts_;
  p.root = winUI::createPageRootGrid();
  p.root->setName(u"OnboardingPage");
  p.content = std::make_shared<winui::Grid>();
  p.content->setMaxWidth(1080);
  p.content->setMaxHeight(720);
  p.root->children().append(p.content);
  p.artworkColumn = std::make_shared<winui::Grid>();
  p.artworkColumn->setName(u"OnboardingArtwork");
  p.artworkColumn->setIsHitTestVisible(false);
  p.formColumn = std::make_shared<winui::Grid>();
  p.formColumn->setName(u"OnboardingForm");
  p.content->children().append(p.artworkColumn);
  p.content->children().append(p.formColumn);

  // The practice box lives as long as the page; each practice render places it again.
  p.practiceBox = winUI::textBox(u"", u"", {.multiline = true});
  p.practiceBox->setName(u"PracticeBox");
  p.practiceBox->setHeight(148);
  p.practiceBox->clearValue(winui::FrameworkElement::WidthProperty());
  p.practiceBox->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  std::weak_ptr<OnboardingView> weak = weak_from_this();
  p.practiceBox->beforeTextChanging.add(
      [weak](const std::shared_ptr<winui::Object>&, winui::TextBoxBeforeTextChangingEventArgs& args) {
        auto view = weak.lock();
        if (!view || view->rendering_) return;
        if (!isDeletion(view->parts_.practiceBox->text(), args.newText)) args.cancel = true;
      });
  p.practiceBox->textChanged.add([weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
    auto view = weak.lock();
    if (!view || view->closed_ || view->rendering_) return;
    view->updatePlaceholder();
    view->scheduleReport();
  });
  p.practiceBox->addHandler(winui::UIElement::KeyUpEvent(),
                            [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                              // Caret keys move the selection the practice edits.
                              auto view = weak.lock();
                              if (!view || view->closed_ || view->rendering_) return;
                              view->scheduleReport();
                            });
  p.practiceBox->addHandler(winui::UIElement::LostFocusEvent(),
                            [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                              auto view = weak.lock();
                              if (!view || view->closed_ || view->rendering_) return;
                              view->reportTimer_.stop();
                              view->reporting_ = true;
                              try {
                                view->report(0);
                              } catch (...) {
                                view->reporting_ = false;
                                throw;
                              }
                              view->reporting_ = false;
                            });
  reportTimer_ = winui::DispatcherQueue::getForCurrentThread().createTimer();
  reportTimer_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(60ms));
  reportTimer_.setIsRepeating(false);
  reportTimer_.tick([weak] {
    auto view = weak.lock();
    if (view && !view->closed_) view->report(0);
  });
}

void OnboardingView::onOnboardingUiStateChanged(const OnboardingUiState& state) {
  if (closed_) return;
  if (reporting_) {
    // Applied once the focus change that is reporting has finished.
    const bool queued = deferred_.has_value();
    deferred_ = state;
    if (queued) return;
    std::weak_ptr<OnboardingView> weak = weak_from_this();
    winui::DispatcherQueue::getForCurrentThread().tryEnqueue([weak] {
      auto view = weak.lock();
      if (!view || view->closed_ || !view->deferred_) return;
      auto next = std::move(*view->deferred_);
      view->deferred_.reset();
      view->onOnboardingUiStateChanged(next);
    });
    return;
  }
  deferred_.reset();
  const OnboardingUiState& old = state_;
  const bool resetBox = !hasRendered_ || old.step != state.step || old.practiceRevision != state.practiceRevision;
  const bool inPlace = hasRendered_ && old.step == state.step && old.changingHotkey == state.changingHotkey &&
                       old.practiceSucceeded == state.practiceSucceeded && old.message == state.message &&
                       old.busy == state.busy && old.capturedShortcutText == state.capturedShortcutText &&
                       old.selectedLanguages.size() == state.selectedLanguages.size() &&
                       old.showPrimary == state.showPrimary && old.editingSpeakStage == state.editingSpeakStage &&
                       old.headline == state.headline && old.instruction == state.instruction &&
                       old.capturingShortcut == state.capturingShortcut &&
                       old.selectedLanguages == state.selectedLanguages;
  const bool artworkChanged = old.keyLabels != state.keyLabels || old.pressedKeys != state.pressedKeys ||
                              old.step != state.step || old.editingSpeakStage != state.editingSpeakStage ||
                              old.selectedLanguages != state.selectedLanguages;
  state_ = state;
  hasRendered_ = true;
  if (inPlace) {
    if (artworkChanged) renderArtwork();
    if (parts_.primaryButton) parts_.primaryButton->setIsEnabled(state_.primaryEnabled && !state_.busy);
  } else {
    render();
  }
  rendering_ = true;
  if (resetBox) syncPracticeBox();
  updatePlaceholder();
  rendering_ = false;
  if (state_.practiceReportRequest != 0) report(state_.practiceReportRequest);
  if (closed_) return;
  if (state_.languageDialogOpen) {
    if (parts_.languageDialog) {
      parts_.languageDialog->setIsPrimaryButtonEnabled(state_.pendingLanguage.has_value());
      fillLanguageRows();
    } else {
      showLanguageDialog();
    }
  } else if (parts_.languageDialog) {
    parts_.languageDialog->hide();
  }
}

void OnboardingView::render() {
  ++renders_;
  rendering_ = true;
  const bool boxFocused = parts_.practiceBox->focusState() != winui::FocusState::Unfocused;
  detach(parts_.practiceBox);
  renderForm();
  renderArtwork();
  if (boxFocused || state_.step == onboarding::dictationPracticeStep) {
    if (state_.step == onboarding::dictationPracticeStep || state_.step == onboarding::editingPracticeStep) {
      parts_.practiceBox->focus(winui::FocusState::Programmatic);
    }
  }
  rendering_ = false;
}

void OnboardingView::renderForm() {
  Parts& p = parts_;
  p.formColumn->children().clear();
  p.primaryButton.reset();
  p.changeHotkeyButton.reset();
  p.captureBox.reset();
  p.addLanguageButton.reset();
  p.removeButtons.clear();
  p.practicePlaceholder.reset();
  const OnboardingUiState& s = state_;

  p.backButton = winUI::backButton(s.backText);
  p.backButton->setName(u"OnboardingBack");
  winUI::positionElement(*p.backButton, s.step >= onboarding::editingPracticeStep ? 64 : 60, 64);
  onClick(*p.backButton, [](OnboardingViewModel& m) { m.goBack(); });
  p.formColumn->children().append(p.backButton);

  auto makePrimary = [&](bool icon) {
    auto primary = winUI::button(s.primaryText, {.kind = winUI::ButtonKind::accent,
                                                 .size = winUI::ControlSize::regular,
                                                 .enabled = s.primaryEnabled && !s.busy,
                                                 .loading = s.busy});
    primary->setName(u"OnboardingPrimary");
    primary->setMinWidth(112);
    if (icon && !s.busy)
      winUI::setButtonIconContent(*primary, s.primaryText, arrowIcon, {.iconSize = 18, .trailingIcon = true});
    onClick(*primary, [](OnboardingViewModel& m) { m.primaryAction(); });
    p.primaryButton = primary;
    return primary;
  };

  if (s.step == onboarding::completionStep) {
    p.formStack.reset();
    auto primary = makePrimary(true);
    primary->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    primary->setVerticalAlignment(winui::VerticalAlignment::Top);
    primary->setMargin({0, 560, 0, 0});
    primary->setVisibility(completionRevealed_ ? winui::Visibility::Visible : winui::Visibility::Collapsed);
    p.formColumn->children().append(primary);
    return;
  }

  p.formStack = stack(0);
  p.formStack->setName(u"OnboardingFormStack");
  p.formStack->setWidth(formWidth);
  p.formStack->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  p.formStack->setVerticalAlignment(winui::VerticalAlignment::Center);
  p.formStack->setMargin({60, s.step == onboarding::editingPracticeStep ? 0.0 : 20.0, 0, 0});
  auto headline = headlineText(s.headline, s.headlineRuns, s);
  headline->setName(u"OnboardingHeadline");
  headline->setMargin({0, 0, 0, s.step == onboarding::editingPracticeStep ? 40.0 : 36.0});
  p.formStack->children().append(headline);

  if (s.step == onboarding::shortcutStep && !s.changingHotkey) {
    auto row = stack(8, true);
    p.changeHotkeyButton =
        winUI::button(s.secondaryText, {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
    p.changeHotkeyButton->setName(u"OnboardingChangeHotkey");
    p.changeHotkeyButton->setMinWidth(134);
    onClick(*p.changeHotkeyButton, [](OnboardingViewModel& m) { m.changeHotkey(); });
    row->children().append(p.changeHotkeyButton);
    auto yes = makePrimary(false);
    yes->setMinWidth(114);
    row->children().append(yes);
    p.formStack->children().append(row);
  } else if (s.step == onboarding::shortcutStep) {
    auto card = surface(12, 22);
    card->setMinHeight(104);
    auto inner = stack(16);
    inner->setVerticalAlignment(winui::VerticalAlignment::Center);
    p.captureBox = winUI::textBox(s.headline, s.captureShortcutText, {.readOnly = true});
    p.captureBox->setName(u"OnboardingCaptureBox");
    p.captureBox->setWidth(208);
    p.captureBox->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    p.captureBox->setText(s.capturedShortcutText);
    std::weak_ptr<OnboardingView> weak = weak_from_this();
    p.captureBox->addHandler(
        winui::UIElement::TappedEvent(),
        [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          auto view = weak.lock();
          if (!view || view->closed_ || !view->model_ || view->state_.capturingShortcut) return;
          view->model_->startShortcutCapture();
        },
        true);
    inner->children().append(p.captureBox);
    if (!s.message.empty())
      inner->children().append(winUI::inlineMessage(s.message, winUI::InlineMessageKind::warning));
    card->setChild(inner);
    p.formStack->children().append(card);
  } else if (s.step == onboarding::languagesStep) {
    auto card = surface(12, 22);
    auto inner = stack(8);
    inner->children().append(winUI::themedTextBlock(s.instruction, {.fontSize = 18}));
    const bool canRemove = s.selectedLanguages.size() > 1;
    for (const auto& language : s.selectedLanguages) {
      auto rowCard = surface(8, 0);
      auto row = std::make_shared<winui::Grid>();
      row->setMinHeight(44);
      row->setPadding({14, 0, 4, 0});
      auto name = winUI::themedTextBlock(language.name, {.fontSize = 14});
      name->setVerticalAlignment(winui::VerticalAlignment::Center);
      row->children().append(name);
      auto remove = winUI::actionButton(
          language.removeLabel,
          {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::regular, .enabled = canRemove});
      remove->setName(u"OnboardingRemoveLanguage." + std::u16string(language.code.begin(), language.code.end()));
      remove->setHorizontalAlignment(winui::HorizontalAlignment::Right);
      remove->setVerticalAlignment(winui::VerticalAlignment::Center);
      remove->setContent(winui::Value(winUI::svgIcon(u"Icons/Actions/close.svg", 22, 22, u"MqTextPrimary")));
      onClick(*remove, [code = language.code](OnboardingViewModel& m) { m.removeLanguage(code); });
      p.removeButtons.push_back(remove);
      row->children().append(remove);
      rowCard->setChild(row);
      inner->children().append(rowCard);
    }
    p.addLanguageButton = winUI::button(s.secondaryText, {.kind = winUI::ButtonKind::standard,
                                                          .size = winUI::ControlSize::extraLarge,
                                                          .enabled = s.selectedLanguages.size() < 3});
    p.addLanguageButton->setName(u"OnboardingAddLanguage");
    p.addLanguageButton->clearValue(winui::FrameworkElement::WidthProperty());
    p.addLanguageButton->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    winUI::setButtonIconContent(*p.addLanguageButton, s.secondaryText, u"Icons/Actions/plus-bold.svg",
                                {.iconSize = 13});
    onClick(*p.addLanguageButton, [](OnboardingViewModel& m) { m.openLanguageDialog(); });
    inner->children().append(p.addLanguageButton);
    auto limit = winUI::themedTextBlock(s.languageLimitText, {.fontSize = 12, .brushKey = u"MqTextSecondary"});
    limit->setMargin({0, 8, 0, 0});
    inner->children().append(limit);
    card->setChild(inner);
    p.formStack->children().append(card);
  } else {
    // The practice card: a mock message to a recipient, the box the user practises in.
    auto card = surface(16, 20);
    auto inner = stack(12);
    if (!s.recipientText.empty()) {
      auto to = stack(4);
      to->children().append(winUI::themedTextBlock(s.recipientText, {.fontSize = 14, .semibold = true}));
      if (!s.recipientDetail.empty()) {
        to->children().append(
            winUI::themedTextBlock(s.recipientDetail, {.fontSize = 14, .brushKey = u"MqTextSecondary"}));
      }
      inner->children().append(to);
    }
    winUI::setAccessibleName(*p.practiceBox, s.headline);
    auto boxArea = std::make_shared<winui::Grid>();
    boxArea->children().append(p.practiceBox);
    if (s.step == onboarding::dictationPracticeStep) {
      auto placeholder = winUI::themedTextBlock(plainInstruction(s), {.fontSize = 14, .brushKey = u"MqTextSecondary"});
      placeholder->setName(u"PracticePlaceholder");
      placeholder->setIsHitTestVisible(false);
      placeholder->setMargin({12, 8, 12, 0});
      placeholder->setVerticalAlignment(winui::VerticalAlignment::Top);
      boxArea->children().append(placeholder);
      p.practicePlaceholder = placeholder;
    }
    inner->children().append(boxArea);
    if (s.step == onboarding::editingPracticeStep && !s.practiceSucceeded) {
      auto instruction = styledText(s.instruction, s.instructionRuns, s, false);
      instruction->setName(u"PracticeInstruction");
      instruction->setValue(winui::TextBlock::FontSizeProperty(), 14.0);
      inner->children().append(instruction);
    }
    if (s.practiceSucceeded && !s.successBadgeText.empty()) {
      auto badge = winUI::themedTextBlock(s.successBadgeText, {.fontSize = 14, .semibold = true});
      badge->setName(u"PracticeSuccessBadge");
      inner->children().append(badge);
    }
    card->setChild(inner);
    p.formStack->children().append(card);
  }

  if (s.step != onboarding::shortcutStep) {
    if (!s.message.empty()) {
      auto message = winUI::inlineMessage(s.message, winUI::InlineMessageKind::error);
      message->setMargin({0, 16, 0, 0});
      p.formStack->children().append(message);
    }
    if (s.showPrimary) {
      auto primary = makePrimary(true);
      primary->setMargin({0, 38, 0, 0});
      primary->setHorizontalAlignment(winui::HorizontalAlignment::Left);
      p.formStack->children().append(primary);
    }
  }
  p.formColumn->children().append(p.formStack);
}

void OnboardingView::renderArtwork() {
  Parts& p = parts_;
  const OnboardingUiState& s = state_;
  p.artworkColumn->children().clear();
  if (s.step == onboarding::completionStep) {
    // The summary fills the page: typing against speaking, played by the completion animation.
    p.artworkColumn->clearValue(winui::FrameworkElement::WidthProperty());
    p.artworkColumn->clearValue(winui::FrameworkElement::HeightProperty());
    p.artworkColumn->setMargin({0, 0, 0, 0});
    p.artworkColumn->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    p.artworkColumn->setVerticalAlignment(winui::VerticalAlignment::Stretch);
    if (!completion_) {
      const auto utf8 = [](const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(std::string()); };
      const nlohmann::json options = {{"headlineText", utf8(s.headline)},
                                      {"typingLabelText", utf8(s.completeTypingText)},
                                      {"typingSpeedText", utf8(s.completeTypingSpeedText)},
                                      {"brandText", utf8(s.brandText)},
                                      {"voiceSpeedText", utf8(s.completeVoiceSpeedText)},
                                      {"fasterText", utf8(s.completeFasterText)}};
      completionRevealed_ = false;
      completion_ = AnimationView::create(std::u16string(AnimationView::completionPage), s.headline,
                                          std::weak_ptr<IAnimationObserver>(shared_from_this()), options.dump());
      completion_->root()->setName(u"CompletionSummary");
    }
    p.artworkColumn->children().append(completion_->root());
    artworkStep_ = onboarding::completionStep;
    return;
  }
  if (auto leaving = std::exchange(completion_, nullptr)) leaving->close();
  completionRevealed_ = false;
  p.artworkColumn->setWidth(508);
  p.artworkColumn->setHeight(640);
  p.artworkColumn->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  p.artworkColumn->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  p.artworkColumn->setMargin({0, 64, 16, 0});
  auto card = surface(36, 0, u"MqFillSubtle");
  card->setName(u"ArtworkCard." + number(s.step));
  p.artworkColumn->children().append(card);
  std::shared_ptr<winui::FrameworkElement> picture;
  if (s.step == onboarding::editingPracticeStep && !s.editingSpeakStage && !s.practiceSucceeded) {
    // Selecting all the text, shown while the user must select it.
    if (!selectAll_) {
      selectAll_ = AnimationView::create(std::u16string(AnimationView::selectAllPage), s.headline,
                                         std::weak_ptr<IAnimationObserver>(shared_from_this()));
      selectAll_->root()->setWidth(440);
      selectAll_->root()->setHeight(280);
    }
    picture = selectAll_->root();
  } else if (s.step == onboarding::languagesStep) {
    auto names = stack(12);
    for (const auto& language : s.selectedLanguages) {
      auto chip = surface(20, 12);
      chip->setChild(winUI::themedTextBlock(language.name, {.fontSize = 18, .semibold = true}));
      chip->setHorizontalAlignment(winui::HorizontalAlignment::Center);
      names->children().append(chip);
    }
    picture = names;
  } else if (!s.keyLabels.empty()) {
    // The hotkey as large key caps; held keys show pressed.
    const auto caps = keycaps(s);
    picture = winUI::shortcutKeycaps(s.hotkeyText, caps, winUI::KeycapSize::ExtraLarge);
  }
  if (picture) {
    picture->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    picture->setVerticalAlignment(winui::VerticalAlignment::Center);
    p.artworkColumn->children().append(picture);
  }
  artworkStep_ = s.step;
}

void OnboardingView::syncPracticeBox() {
  auto& box = *parts_.practiceBox;
  box.setText(state_.practiceText);
  const auto start =
      static_cast<std::int32_t>(std::min<std::uint64_t>(state_.practiceSelectionStart, box.text().size()));
  const auto end = static_cast<std::int32_t>(std::min<std::uint64_t>(state_.practiceSelectionEnd, box.text().size()));
  box.select(std::min(start, end), std::max(start, end) - std::min(start, end));
  lastReport_.reset();
}

void OnboardingView::updatePlaceholder() {
  if (!parts_.practicePlaceholder) return;
  parts_.practicePlaceholder->setVisibility(parts_.practiceBox->text().empty() ? winui::Visibility::Visible
                                                                               : winui::Visibility::Collapsed);
}

void OnboardingView::scheduleReport() {
  if (state_.step != onboarding::dictationPracticeStep && state_.step != onboarding::editingPracticeStep) return;
  reportTimer_.start();
}

void OnboardingView::report(std::uint64_t token) {
  if (closed_ || !model_) return;
  if (state_.step != onboarding::dictationPracticeStep && state_.step != onboarding::editingPracticeStep) return;
  const auto& box = *parts_.practiceBox;
  Report next{box.text(), box.selectionStart(), box.selectionLength(), token};
  if (lastReport_ && lastReport_->text == next.text && lastReport_->start == next.start &&
      lastReport_->length == next.length && lastReport_->token == token) {
    return;
  }
  lastReport_ = next;
  model_->updatePracticeText(state_.practiceRevision, next.text, static_cast<std::uint64_t>(next.start),
                             static_cast<std::uint64_t>(next.start + next.length), token);
}

void OnboardingView::showLanguageDialog() {
  Parts& p = parts_;
  auto xamlRoot = p.root->xamlRoot();
  if (!xamlRoot) return;
  p.languageDialog =
      winUI::contentDialog(xamlRoot, state_.addLanguageDialogTitle, u"", state_.addLanguageText, state_.cancelText, {});
  p.languageDialog->setName(u"AddLanguageDialog");
  p.languageDialog->setIsPrimaryButtonEnabled(state_.pendingLanguage.has_value());
  auto content = stack(16);
  content->setWidth(490);
  content->setMinHeight(334);
  content->setMargin({0, 0, 0, -24});
  p.languageSearch = winUI::textBox(state_.languageSearchPlaceholder, state_.languageSearchPlaceholder, {});
  p.languageSearch->setName(u"AddLanguageSearch");
  p.languageSearch->clearValue(winui::FrameworkElement::WidthProperty());
  p.languageSearch->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  content->children().append(p.languageSearch);
  p.languageRows = stack(2);
  p.languageRows->setName(u"AddLanguageRows");
  auto scroller = std::make_shared<winui::ScrollViewer>();
  scroller->setMaxHeight(284);
  scroller->setContent(winui::Value(p.languageRows));
  content->children().append(scroller);
  p.languageDialog->setContent(winui::Value(content));
  fillLanguageRows();

  std::weak_ptr<OnboardingView> weak = weak_from_this();
  p.languageSearch->textChanged.add([weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
    auto view = weak.lock();
    if (view && !view->closed_) view->fillLanguageRows();
  });
  p.languageDialog->addHandler(winui::UIElement::PreviewKeyDownEvent(), [weak](const std::shared_ptr<winui::Object>&,
                                                                               winui::RoutedEventArgs& a) {
    auto& key = static_cast<winui::KeyRoutedEventArgs&>(a);
    auto view = weak.lock();
    if (key.key != winui::VirtualKey::Escape || !view || view->closed_ || !view->parts_.languageDialog) return;
    key.handled = true;
    view->parts_.languageDialog->hide();
  });
  p.languageDialog->primaryButtonClick.add(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        args.cancel = true;
        auto view = weak.lock();
        if (!view || view->closed_ || !view->model_) return;
        view->model_->addChosenLanguage();
      });
  p.languageDialog->closed.add(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        auto view = weak.lock();
        if (!view || view->closed_) return;
        view->parts_.languageDialog.reset();
        view->parts_.languageSearch.reset();
        view->parts_.languageRows.reset();
        if (view->model_ && view->state_.languageDialogOpen) view->model_->closeLanguageDialog();
        if (view->parts_.addLanguageButton) view->parts_.addLanguageButton->focus(winui::FocusState::Programmatic);
      });
  p.languageDialog->showAsync();
}

void OnboardingView::fillLanguageRows() {
  Parts& p = parts_;
  if (!p.languageRows || !p.languageSearch) return;
  p.languageRows->children().clear();
  const std::u16string query = asciiLower(p.languageSearch->text());
  for (const auto& language : state_.availableLanguages) {
    if (!language.added && !query.empty() &&
        asciiLower(language.name + u" " + language.nativeName).find(query) == std::u16string::npos) {
      continue;
    }
    const bool pending = state_.pendingLanguage && *state_.pendingLanguage == language.code;
    auto row = winUI::button(language.name, {.kind = pending ? winUI::ButtonKind::selected : winUI::ButtonKind::text,
                                             .size = winUI::ControlSize::extraLarge,
                                             .enabled = !language.added});
    row->setName(u"AddLanguageRow." + std::u16string(language.code.begin(), language.code.end()));
    row->clearValue(winui::FrameworkElement::WidthProperty());
    row->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    row->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
    auto grid = std::make_shared<winui::Grid>();
    grid->setMargin({0, 0, 16, 0});
    const std::u16string_view nameBrush = language.added ? u"MqTextDisabled" : u"MqTextPrimary";
    grid->children().append(winUI::themedTextBlock(language.name, {.fontSize = 14, .brushKey = nameBrush}));
    const std::u16string side = language.added                         ? state_.addedLanguageText
                                : language.nativeName != language.name ? language.nativeName
                                                                       : std::u16string();
    if (!side.empty()) {
      auto sideText = winUI::themedTextBlock(
          side, {.fontSize = 14, .brushKey = language.added ? u"MqTextDisabled" : u"MqTextSecondary"});
      sideText->setHorizontalAlignment(winui::HorizontalAlignment::Right);
      sideText->setMargin({16, 0, 0, 0});
      grid->children().append(sideText);
    }
    row->setContent(winui::Value(grid));
    onClick(*row, [code = language.code](OnboardingViewModel& m) { m.chooseDialogLanguage(code); });
    p.languageRows->children().append(row);
  }
}

void OnboardingView::onAnimationComplete() {
  if (closed_ || state_.step != onboarding::completionStep) return;
  revealCompletion();
}

void OnboardingView::onAnimationDegraded() {
  if (closed_ || state_.step != onboarding::completionStep || !completion_ || !completion_->isDegraded()) return;
  revealCompletion();
}

void OnboardingView::revealCompletion() {
  completionRevealed_ = true;
  if (parts_.primaryButton) parts_.primaryButton->setVisibility(winui::Visibility::Visible);
}

void OnboardingView::close() {
  if (closed_) return;
  closed_ = true;
  if (auto animation = std::exchange(selectAll_, nullptr)) animation->close();
  if (auto animation = std::exchange(completion_, nullptr)) animation->close();
  connection_.reset();
  if (auto dialog = std::exchange(parts_.languageDialog, nullptr)) dialog->hide();
  reportTimer_.stop();
  deferred_.reset();
  model_.reset();
  parts_.root->children().clear();
}

}  // namespace murmurquill
