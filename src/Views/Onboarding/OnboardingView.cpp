/*
 * Draws the onboarding steps from a state the page model sends, with a form laid over a page that
 * also holds the artwork. After create() has joined view and model, states enter through
 * onOnboardingUiStateChanged, which patches the page or rebuilds the form, then syncs the practice
 * box, reports and handles the language dialog. In the other direction buttons call the model, and
 * report() sends it the practice box's text and selection. Event handlers hold the view weakly and
 * consult render_, which says whether the page is closed or is being drawn, so that the page's own
 * changes are not taken for the user's.
 */
#include "Views/Onboarding/OnboardingView.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/winui/AutoSuggestBox.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DebugOutput.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Media.h"
#include "platform/winui/Style.h"
#include "platform/winui/Event.h"
#include "platform/winui/PageCheck.h"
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

// std::to_string writes six decimals, so 12 becomes "12.000000", then "12." and at last "12",
// while 0.5 becomes "0.5". The point stops the trimming, so 100 keeps its own zeros.
std::u16string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return {text.begin(), text.end()};
}

// Builds the element from markup so that attributes can name theme resources. The attributes go
// into the text unescaped and have to be well-formed XML already, and T has to be the class the
// tag names.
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

// Pairs each label with its pressed flag. pressedKeys may be shorter than keyLabels, and the
// missing flags count as not pressed: with two labels and one true flag, the first cap is down and
// the second is up.
std::vector<winUI::ShortcutKeycap> keycaps(const OnboardingUiState& state) {
  std::vector<winUI::ShortcutKeycap> caps;
  for (std::size_t i = 0; i < state.keyLabels.size(); ++i) {
    caps.push_back({state.keyLabels[i], i < state.pressedKeys.size() && state.pressedKeys[i]});
  }
  return caps;
}

// A headline or instruction in words, for assistive technology: the hotkey run names the
// shortcut.
std::u16string flatten(std::u16string_view whole, const std::vector<StyledRun>& runs, std::u16string_view hotkeyText) {
  if (runs.empty()) return std::u16string(whole);
  std::u16string text;
  // Keeps a single space where runs meet. "Hold ", the hotkey "Ctrl + Space" and " to speak" give
  // "Hold Ctrl + Space to speak": the hotkey adds a space after itself, and the next piece loses
  // its own leading one.
  for (const auto& run : runs) {
    if (run.kind == StyledRunKind::hotkey) {
      if (!text.empty() && text.back() != u' ') text += u' ';
      text += hotkeyText;
      text += u' ';
    } else if (run.kind == StyledRunKind::lineBreak) {
      if (!text.empty() && text.back() != u' ') text += u' ';
    } else {
      std::u16string_view piece = run.text;
      // For a piece of nothing but spaces the search returns npos, and the minimum turns that into
      // the piece's size, so the whole piece goes.
      if (!text.empty() && text.back() == u' ')
        piece.remove_prefix(std::min(piece.find_first_not_of(u' '), piece.size()));
      // Takes back the space left after the hotkey when punctuation follows, so a next run of "."
      // gives "Ctrl + Space." with no gap.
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

// How a styled text is drawn: the text's size and weight, and the key caps set in its line.
struct StyledTextLook {
  // The defaults are the headline's look, which renderForm asks for with empty braces.
  // editingInstruction sets its own smaller values.
  double fontSize = 28;
  double lineHeight = 36;
  bool semibold = true;
  winUI::KeycapSize capsSize = winUI::KeycapSize::Large;
  double capsDrop = 8;  // moves the caps down onto the line's baseline
};

// A text with the hotkey drawn as key caps in the line; assistive technology reads the shortcut
// in words.
std::shared_ptr<winui::TextBlock> styledText(std::u16string_view text, const std::vector<StyledRun>& runs,
                                             const OnboardingUiState& state, const StyledTextLook& look) {
  auto block = winui::XamlReader::load<winui::RichTextBlock>(
      u"<RichTextBlock xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Foreground=\"{ThemeResource MqTextPrimary}\" FontFamily=\"Segoe UI Variable\" "
      u"IsTextSelectionEnabled=\"False\" LineStackingStrategy=\"BlockLineHeight\" TextWrapping=\"Wrap\"/>");
  block->setValue(winui::TextBlock::FontSizeProperty(), look.fontSize);
  block->setValue(winui::TextBlock::LineHeightProperty(), look.lineHeight);
  if (look.semibold) block->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  winUI::setAccessibleName(*block, flatten(text, runs, state.hotkeyText));
  auto paragraph = std::make_shared<winui::Paragraph>();
  // A text without runs becomes one plain run, and the loop below then has nothing to do.
  if (runs.empty()) paragraph->inlines().append(std::make_shared<winui::Run>(std::u16string(text)));
  // The bounds check lets the loop ask about the run after the last one.
  const auto isCaps = [&](std::size_t i) { return i < runs.size() && runs[i].kind == StyledRunKind::hotkey; };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    switch (run.kind) {
      case StyledRunKind::hotkey: {
        const auto faces = keycaps(state);
        auto caps = winUI::shortcutKeycaps(state.hotkeyText, faces, look.capsSize);
        caps->setMargin({4, 0, 4, 0});
        auto drop = std::make_shared<winui::TranslateTransform>();
        // A render transform moves the caps after layout, so lowering them does not make the line
        // taller or push the words beside them.
        drop->setValue(winui::TranslateTransform::YProperty(), look.capsDrop);
        caps->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(drop));
        paragraph->inlines().append(std::make_shared<winui::InlineUIContainer>(caps));
        break;
      }
      case StyledRunKind::emphasis: {
        auto emphasis = std::make_shared<winui::Run>(run.text);
        // Emphasis is held to 20 at most: in a headline of 28 it is drawn at 20, in an instruction
        // of 14 it stays at 14.
        emphasis->setFontSize(look.fontSize < 20 ? look.fontSize : 20);
        emphasis->setFontWeight(600);
        paragraph->inlines().append(emphasis);
        break;
      }
      case StyledRunKind::lineBreak:
        paragraph->inlines().append(std::make_shared<winui::LineBreak>());
        break;
      default: {
        std::u16string piece = run.text;
        // Spaces next to the caps are dropped because the caps' margins of 4 already make the gap;
        // "Hold " before a hotkey is drawn as "Hold". The minimum again handles a run of spaces
        // alone.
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

// One text piece of the dictation placeholder, on the line the key caps sit on.
std::shared_ptr<winui::TextBlock> placeholderPiece(std::u16string_view text) {
  auto piece = winUI::themedTextBlock(text, {.fontSize = 14, .brushKey = u"MqTextSecondary"});
  piece->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
  piece->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  piece->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  piece->setHeight(20);
  piece->setVerticalAlignment(winui::VerticalAlignment::Center);
  return piece;
}

// The empty dictation box's prompt: the instruction with the hotkey as key caps in the line. It
// is hidden from assistive technology, which reads the box's own name.
std::shared_ptr<winui::StackPanel> practicePlaceholder(const OnboardingUiState& s) {
  auto panel = stack(0, true);
  panel->setName(u"PracticePlaceholder");
  winUI::setAccessibleName(*panel, s.instruction);
  panel->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  // The prompt lies over the practice box in the same grid cell, so clicks have to pass through it
  // to reach the box.
  panel->setIsHitTestVisible(false);
  panel->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel->setMargin({12, 0, 8, 0});
  if (s.instructionRuns.empty()) {
    panel->children().append(placeholderPiece(s.instruction));
    return panel;
  }
  const auto& runs = s.instructionRuns;
  const auto isCaps = [&](std::size_t i) { return i < runs.size() && runs[i].kind == StyledRunKind::hotkey; };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    if (run.kind == StyledRunKind::hotkey) {
      const auto faces = keycaps(s);
      auto caps = winUI::shortcutKeycaps(s.hotkeyText, faces, winUI::KeycapSize::Compact);
      caps->setName(u"PracticePlaceholderKeycaps");
      caps->setMargin({4, 0, 4, -2});
      caps->setVerticalAlignment(winui::VerticalAlignment::Center);
      panel->children().append(caps);
      continue;
    }
    // The prompt is a single horizontal row, so line breaks in the instruction are left out.
    if (run.kind == StyledRunKind::lineBreak) continue;
    // The caps' margins space them from the words.
    std::u16string piece = run.text;
    if (i > 0 && isCaps(i - 1)) piece.erase(0, std::min(piece.find_first_not_of(u' '), piece.size()));
    if (isCaps(i + 1))
      while (!piece.empty() && piece.back() == u' ') piece.pop_back();
    if (!piece.empty()) panel->children().append(placeholderPiece(piece));
  }
  return panel;
}

// The editing practice's instruction; in the select stage the select-text icon leads it.
std::shared_ptr<winui::Grid> editingInstruction(const OnboardingUiState& s) {
  auto host = std::make_shared<winui::Grid>();
  host->setName(u"PracticeInstruction");
  auto text = styledText(
      s.instruction, s.instructionRuns, s,
      {.fontSize = 14, .lineHeight = 24, .semibold = false, .capsSize = winUI::KeycapSize::Compact, .capsDrop = 6});
  text->setName(u"PracticeInstructionText");
  text->setVerticalAlignment(winui::VerticalAlignment::Center);
  // Icon and text share the one cell of the grid. The text's left margin of 36 clears the icon's
  // width of 24 and leaves a gap of 12.
  if (!s.editingSpeakStage) {
    auto icon = winUI::svgIcon(u"Icons/Actions/select-text.svg", 24, 24, u"MqTextSecondary");
    icon->setName(u"PracticeSelectTextIcon");
    icon->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    icon->setVerticalAlignment(winui::VerticalAlignment::Center);
    host->children().append(icon);
    text->setMargin({36, 0, 0, 0});
  }
  host->children().append(text);
  return host;
}

// The badge over the card's corner once the practice succeeded, with the sparkle on its edge.
std::shared_ptr<winui::Grid> successBadge(const OnboardingUiState& s,
                                          const std::shared_ptr<winui::ImageSource>& sparkleSource) {
  // A solid theme colour, so that the text reads in every theme and high contrast keeps the
  // user's palette.
  auto badge =
      markup<winui::Border>(u"Border",
                            u"Background=\"{ThemeResource MqSuccessBadge}\" BorderBrush=\"{ThemeResource MqSurface}\" "
                            u"BorderThickness=\"2\" CornerRadius=\"22\" Padding=\"16,8,16,8\"");
  badge->setName(u"PracticeSuccessBadge");
  auto text = winUI::themedTextBlock(s.successBadgeText, {.fontSize = 18, .brushKey = u"MqOnSuccessBadge"});
  text->setName(u"PracticeSuccessText");
  text->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  badge->setChild(text);
  auto holder = std::make_shared<winui::Grid>();
  holder->setName(u"PracticeSuccess");
  // Laid over the card's corner on purpose.
  winui::PageLayer::setIsOverlay(*holder, true);
  holder->children().append(winUI::shadowSurface(badge, 22, 12, 8, u"MqShadowLg"));
  auto sparkle = std::make_shared<winui::Image>();
  sparkle->setName(u"PracticeSparkle");
  sparkle->setSource(sparkleSource);
  sparkle->setWidth(20);
  sparkle->setHeight(20);
  sparkle->setValue(winui::Image::StretchProperty(), winui::Stretch::UniformToFill);
  sparkle->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  sparkle->setVerticalAlignment(winui::VerticalAlignment::Top);
  sparkle->setMargin({0, -10, -8, 0});
  sparkle->setIsHitTestVisible(false);
  sparkle->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
  // Undoes the holder's tilt: the holder turns by 15 degrees and the sparkle inside it by -15, so
  // the badge leans while the sparkle stays upright.
  auto sparkleTilt = std::make_shared<winui::RotateTransform>();
  sparkleTilt->setValue(winui::RotateTransform::AngleProperty(), -15.0);
  sparkle->setValue(winui::UIElement::RenderTransformProperty(), std::shared_ptr<winui::Transform>(sparkleTilt));
  holder->children().append(sparkle);
  holder->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  holder->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  holder->setMargin({0, 0, 36, -10});
  holder->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
  auto tilt = std::make_shared<winui::RotateTransform>();
  tilt->setValue(winui::RotateTransform::AngleProperty(), 15.0);
  holder->setValue(winui::UIElement::RenderTransformProperty(), std::shared_ptr<winui::Transform>(tilt));
  return holder;
}

// A pure deletion: `after` is `before` with one contiguous range taken out.
bool isDeletion(std::u16string_view before, std::u16string_view after) {
  // The longest common start is matched first, and what is left of `after` must then be the end of
  // `before`. From "abcd" to "ad" the prefix is 1 and the tail "d" fits; from "abcd" to "xd" the
  // prefix is 0 and "cd" is not "xd". An equal or longer text is refused at once, which also keeps
  // before[prefix] in range.
  if (after.size() >= before.size()) return false;
  std::size_t prefix = 0;
  while (prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  const std::size_t tail = after.size() - prefix;
  return before.substr(before.size() - tail) == after.substr(prefix);
}

// An element can have one parent at a time, so it has to leave the old one before it is placed
// again. Nothing happens if it has no parent or the parent is not a panel.
void detach(const std::shared_ptr<winui::UIElement>& element) {
  if (auto panel = std::dynamic_pointer_cast<winui::Panel>(element->visualParent())) {
    panel->children().remove(element);
  }
}

}  // namespace

OnboardingView::OnboardingView(std::shared_ptr<IOnboardingPageModel> model,
                               std::shared_ptr<entryVisuals::EntryArtwork> artwork)
    : model_(std::move(model)),
      // Without the root window's holder the page loads its own.
      artwork_(artwork ? std::move(artwork) : std::make_shared<entryVisuals::EntryArtwork>()) {}

// Covers a view that is dropped without close(). The test is for a view whose initialize() has not
// made the timer.
OnboardingView::~OnboardingView() {
  if (reportTimer_) reportTimer_.stop();
}

// Construction takes two steps because initialize() takes a weak pointer to the view, which exists
// only once a shared pointer owns it. initialize() must also come before the first state, since
// drawing uses the practice box and the columns it makes.
std::shared_ptr<OnboardingView> OnboardingView::create(std::shared_ptr<IOnboardingPageModel> model,
                                                       std::shared_ptr<entryVisuals::EntryArtwork> artwork) {
  std::shared_ptr<OnboardingView> view(new OnboardingView(std::move(model), std::move(artwork)));
  view->initialize();
  view->connection_ = view->model_->addObserver(std::weak_ptr<IOnboardingUiStateObserver>(view));
  // Applies the model's present state by hand, so the page is drawn at once and does not wait for
  // a change.
  view->onOnboardingUiStateChanged(view->model_->uiState());
  return view;
}

// Ties a button of the form to a command on the model. The revoker goes into formRevokers_, which
// renderForm clears when it drops the buttons, so this is for controls that live for one render. A
// click that comes after close() does nothing.
template <class F>
void OnboardingView::onClick(winui::Button& button, F command) {
  std::weak_ptr<OnboardingView> weak = weak_from_this();
  formRevokers_.push_back(
      button.click.addRevocable([weak, command](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        auto view = weak.lock();
        if (!view || view->render_.isClosed() || !view->model_) return;
        command(*view->model_);
      }));
}

// Makes the parts that outlast a render: the root, the two columns, the practice box with its
// handlers, and the report timer. What is inside the form column comes from renderForm.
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
  // Both columns sit in the grid's one cell and are set apart by alignment and margins. The form
  // is added second so that it lies above the artwork.
  p.content->children().append(p.artworkColumn);
  p.content->children().append(p.formColumn);

  // The practice box lives as long as the page; each practice render places it again.
  p.practiceBox = winUI::textBox(u"", u"", {.multiline = true});
  p.practiceBox->setName(u"PracticeBox");
  p.practiceBox->clearValue(winui::FrameworkElement::WidthProperty());
  p.practiceBox->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  std::weak_ptr<OnboardingView> weak = weak_from_this();
  // The box's filter must hold whatever the page's state says, so it keeps its own revoker
  // rather than go quiet with the handlers of a render.
  render_.on(p.practiceBox->beforeTextChanging, [weak](const std::shared_ptr<winui::Object>&, winui::TextBoxBeforeTextChangingEventArgs& args) {
        auto view = weak.lock();
        // syncPracticeBox sets the model's text inside a rendering scope, and that text has to get
        // through. Outside one, the user may only take text out: typing or pasting over a
        // selection is cancelled below.
        if (!view || view->render_.isRendering()) return;
        if (!isDeletion(view->parts_.practiceBox->text(), args.newText)) args.cancel = true;
      });
  render_.on(p.practiceBox->textChanged, [weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
    auto view = weak.lock();
    if (!view || view->render_.isClosed()) return;
    view->updatePlaceholder();
    view->scheduleReport();
  });
  render_.on(p.practiceBox->selectionChanged, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    // The caret keys, a drag or a click move the selection the practice edits; only the user's
    // moves count, which happen while the box has focus.
    auto view = weak.lock();
    if (!view || view->render_.isClosed()) return;
    if (view->parts_.practiceBox->focusState() == winui::FocusState::Unfocused) return;
    view->scheduleReport();
  });
  p.practiceBox->addHandler(winui::UIElement::LostFocusEvent(),
                            [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                              auto view = weak.lock();
                              // render() takes the box out of the tree, which can cost it the
                              // focus. That is no act of the user and must not send a report from
                              // the middle of a redraw.
                              if (!view || view->render_.isClosed() || view->render_.isRendering()) return;
                              // Leaving the box reports at once in place of the waiting timer, so
                              // the model has the latest text without the delay. While reporting_
                              // is set, a state the model sends back is put off, as rebuilding the
                              // form during a focus change would move the controls involved.
                              view->reportTimer_.stop();
                              view->reporting_ = true;
                              // reporting_ has to drop even when the model throws; if it stayed
                              // set, later states would be put off again and again and the page
                              // would stop following the model.
                              try {
                                view->report(0);
                              } catch (...) {
                                view->reporting_ = false;
                                throw;
                              }
                              view->reporting_ = false;
                            });
  reportTimer_ = winui::DispatcherQueue::getForCurrentThread().createTimer();
  // A one-shot delay gathers quick changes into one report, as starting the timer again restarts
  // its wait: changes at 0, 40 and 80 ms lead to one report at about 140 ms.
  reportTimer_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(60ms));
  reportTimer_.setIsRepeating(false);
  reportTimer_.tick([weak] {
    auto view = weak.lock();
    // The token 0 marks a report the model did not ask for; an asked one carries the number of its
    // request.
    if (view && !view->render_.isClosed()) view->report(0);
  });
}

void OnboardingView::onOnboardingUiStateChanged(const OnboardingUiState& state) {
  if (render_.isClosed()) return;
  if (reporting_) {
    // Applied once the focus change that is reporting has finished.
    const bool queued = deferred_.has_value();
    // The newest state replaces one already waiting, and only the first queues a callback: three
    // states during one report end in one redraw, with the third.
    deferred_ = state;
    if (queued) return;
    std::weak_ptr<OnboardingView> weak = weak_from_this();
    winui::DispatcherQueue::getForCurrentThread().tryEnqueue([weak] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed() || !view->deferred_) return;
      // Moved into a local first, because the call below resets deferred_ and would otherwise
      // destroy the state it was given.
      auto next = std::move(*view->deferred_);
      view->deferred_.reset();
      view->onOnboardingUiStateChanged(next);
    });
    return;
  }
  // A state that arrives directly is newer than one still waiting. The queued callback then finds
  // nothing and returns.
  deferred_.reset();
  // A reference to state_, not a copy: the comparisons below have to be done before state_ is
  // overwritten.
  const OnboardingUiState& old = state_;
  // The box takes the model's text when the step or the practice revision changes. With other
  // states the user's text and caret stay as they are.
  const bool resetBox = !hasRendered_ || old.step != state.step || old.practiceRevision != state.practiceRevision;
  // Lists the fields whose change calls for a new form; key presses, for instance, are left to
  // updateArtwork. A field that renderForm draws but that is not compared here shows its new value
  // at the next full render, so a new one usually belongs in this list or in the branch below.
  const bool inPlace = hasRendered_ && old.step == state.step && old.changingHotkey == state.changingHotkey &&
                       old.practiceSucceeded == state.practiceSucceeded && old.message == state.message &&
                       old.busy == state.busy && old.capturedShortcutText == state.capturedShortcutText &&
                       old.selectedLanguages.size() == state.selectedLanguages.size() &&
                       old.showPrimary == state.showPrimary && old.editingSpeakStage == state.editingSpeakStage &&
                       old.headline == state.headline && old.instruction == state.instruction &&
                       old.capturingShortcut == state.capturingShortcut &&
                       old.selectedLanguages == state.selectedLanguages;
  state_ = state;
  hasRendered_ = true;
  if (inPlace) {
    updateArtwork();
    // The shortcut capture form has no primary button, hence the test.
    if (parts_.primaryButton) parts_.primaryButton->setIsEnabled(state_.primaryEnabled && !state_.busy);
  } else {
    render();
  }
  {
    // The scope lets the text set by syncPracticeBox through the box's deletions-only filter.
    auto scope = render_.rendering();
    if (resetBox) syncPracticeBox();
    updatePlaceholder();
  }
  // A request other than 0 asks for the box's present contents and comes back as the report's
  // token. The call goes into the model, which may close the page before it returns, so closed is
  // tested again below.
  if (state_.practiceReportRequest != 0) report(state_.practiceReportRequest);
  if (render_.isClosed()) return;
  if (state_.languageDialogOpen) {
    // An open dialog is refreshed in place, which keeps its search text; otherwise a new one is
    // made. When the state wants none, hide() leads to the dialog's closed handler, which empties
    // the parts.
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
  auto scope = render_.rendering();
  // Asked before the box is detached, because an element outside the tree cannot keep the focus.
  const bool boxFocused = parts_.practiceBox->focusState() != winui::FocusState::Unfocused;
  // The box is reused from form to form. It leaves its old area here, since renderForm drops that
  // area and then puts the box into a new one.
  detach(parts_.practiceBox);
  renderForm();
  updateArtwork();
  // The dictation step gives the box the focus at each redraw. The editing step gives it back only
  // if the box had it before, and the other steps do not show the box.
  if (boxFocused || state_.step == onboardingpage::dictationPracticeStep) {
    if (state_.step == onboardingpage::dictationPracticeStep || state_.step == onboardingpage::editingPracticeStep) {
      parts_.practiceBox->focus(winui::FocusState::Programmatic);
    }
  }
}

void OnboardingView::renderForm() {
  Parts& p = parts_;
  p.formColumn->children().clear();
  // The form is drawn anew: the handlers of the buttons it drops go with them.
  formRevokers_.clear();
  // An empty part means that the present step does not show that control. Code outside this
  // method, such as revealCompletion and updatePlaceholder, tests for that, so a part left over
  // here would lead it to a control no longer on the page.
  p.primaryButton.reset();
  p.changeHotkeyButton.reset();
  p.captureBox.reset();
  p.addLanguageButton.reset();
  p.removeButtons.clear();
  p.practicePlaceholder.reset();
  const OnboardingUiState& s = state_;

  p.backButton = winUI::backButton(s.backText);
  p.backButton->setName(u"OnboardingBack");
  winUI::positionElement(*p.backButton, s.step >= onboardingpage::editingPracticeStep ? 64 : 60, 64);
  onClick(*p.backButton, [](IOnboardingPageModel& m) { m.goBack(); });
  p.formColumn->children().append(p.backButton);

  // Makes the step's primary button and records it in parts_, where later states find it to switch
  // it on or off. While the page is busy it is disabled and shown as loading, without the arrow.
  auto makePrimary = [&](bool icon) {
    auto primary = winUI::button(s.primaryText, {.kind = winUI::ButtonKind::accent,
                                                 .size = winUI::ControlSize::regular,
                                                 .enabled = s.primaryEnabled && !s.busy,
                                                 .loading = s.busy});
    primary->setName(u"OnboardingPrimary");
    primary->setMinWidth(112);
    if (icon && !s.busy)
      winUI::setButtonIconContent(*primary, s.primaryText, arrowIcon, {.iconSize = 18, .trailingIcon = true});
    onClick(*primary, [](IOnboardingPageModel& m) { m.primaryAction(); });
    p.primaryButton = primary;
    return primary;
  };

  if (s.step == onboardingpage::completionStep) {
    p.formStack.reset();
    auto primary = makePrimary(true);
    primary->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    primary->setVerticalAlignment(winui::VerticalAlignment::Top);
    primary->setMargin({0, 560, 0, 0});
    // The button waits for revealCompletion. Reading the flag here keeps it visible if the form is
    // drawn again after the reveal.
    primary->setVisibility(completionRevealed_ ? winui::Visibility::Visible : winui::Visibility::Collapsed);
    p.formColumn->children().append(primary);
    return;
  }

  p.formStack = stack(0);
  p.formStack->setName(u"OnboardingFormStack");
  p.formStack->setWidth(formWidth);
  p.formStack->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  p.formStack->setVerticalAlignment(winui::VerticalAlignment::Center);
  p.formStack->setMargin({60, s.step == onboardingpage::editingPracticeStep ? 0.0 : 20.0, 0, 0});
  auto headline = styledText(s.headline, s.headlineRuns, s, {});
  headline->setName(u"OnboardingHeadline");
  headline->setMargin({0, 0, 0, s.step == onboardingpage::editingPracticeStep ? 40.0 : 36.0});
  p.formStack->children().append(headline);

  if (s.step == onboardingpage::shortcutStep && !s.changingHotkey) {
    auto row = stack(8, true);
    p.changeHotkeyButton =
        winUI::button(s.secondaryText, {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
    p.changeHotkeyButton->setName(u"OnboardingChangeHotkey");
    p.changeHotkeyButton->setMinWidth(134);
    onClick(*p.changeHotkeyButton, [](IOnboardingPageModel& m) { m.changeHotkey(); });
    row->children().append(p.changeHotkeyButton);
    auto yes = makePrimary(false);
    yes->setMinWidth(114);
    row->children().append(yes);
    p.formStack->children().append(row);
  } else if (s.step == onboardingpage::shortcutStep) {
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
    // The last argument also delivers taps that the text box has already marked as handled. A tap
    // during a capture is ignored, so the model is not asked to start one twice.
    p.captureBox->addHandler(
        winui::UIElement::TappedEvent(),
        [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          auto view = weak.lock();
          if (!view || view->render_.isClosed() || !view->model_ || view->state_.capturingShortcut) return;
          view->model_->startShortcutCapture();
        },
        true);
    inner->children().append(p.captureBox);
    // The shortcut step shows its message inside the card as a warning. The shared block at the
    // end of this method leaves that step out, so it does not appear twice.
    if (!s.message.empty())
      inner->children().append(winUI::inlineMessage(s.message, winUI::InlineMessageKind::warning));
    card->setChild(inner);
    p.formStack->children().append(card);
  } else if (s.step == onboardingpage::languagesStep) {
    auto card = surface(12, 22);
    auto inner = stack(8);
    inner->children().append(winUI::themedTextBlock(s.instruction, {.fontSize = 18}));
    // One language has to remain: with two chosen both can be removed, with one its button is
    // disabled.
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
      // The code is copied into the command because `language` refers into state_, which the next
      // state replaces while the button may still be there.
      onClick(*remove, [code = language.code](IOnboardingPageModel& m) { m.removeLanguage(code); });
      p.removeButtons.push_back(remove);
      row->children().append(remove);
      rowCard->setChild(row);
      inner->children().append(rowCard);
    }
    // The button is enabled with up to two languages chosen and disabled from the third on.
    p.addLanguageButton = winUI::button(s.secondaryText, {.kind = winUI::ButtonKind::standard,
                                                          .size = winUI::ControlSize::extraLarge,
                                                          .enabled = s.selectedLanguages.size() < 3});
    p.addLanguageButton->setName(u"OnboardingAddLanguage");
    // The fixed width has to go, or the stretch set on the next line would have no effect.
    p.addLanguageButton->clearValue(winui::FrameworkElement::WidthProperty());
    p.addLanguageButton->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    winUI::setButtonIconContent(*p.addLanguageButton, s.secondaryText, u"Icons/Actions/plus-bold.svg",
                                {.iconSize = 13});
    onClick(*p.addLanguageButton, [](IOnboardingPageModel& m) { m.openLanguageDialog(); });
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
    // The recipient is the dictation practice's: the message dictated is to them. The editing
    // practice edits a text of the user's own, so it shows no one.
    if (!s.editingPractice && !s.recipientText.empty()) {
      auto to = stack(4);
      to->children().append(winUI::themedTextBlock(s.recipientText, {.fontSize = 14, .semibold = true}));
      if (!s.recipientDetail.empty()) {
        to->children().append(
            winUI::themedTextBlock(s.recipientDetail, {.fontSize = 14, .brushKey = u"MqTextSecondary"}));
      }
      // The picture beside the names; the names take the rest of the width and wrap in it.
      auto header = std::make_shared<winui::Grid>();
      header->setName(u"PracticeRecipient");
      header->setValue(winui::Grid::ColumnSpacingProperty(), 8.0);
      for (auto width :
           {winui::GridLength{1, winui::GridUnitType::Auto}, winui::GridLength{1, winui::GridUnitType::Star}}) {
        auto column = std::make_shared<winui::ColumnDefinition>();
        column->setWidth(width);
        header->columnDefinitions().append(column);
      }
      winui::Grid::setColumn(*to, 1);
      auto avatar = std::make_shared<winui::Image>();
      avatar->setName(u"PracticeAvatar");
      avatar->setSource(artwork_->avatar);
      avatar->setWidth(40);
      avatar->setHeight(40);
      avatar->setValue(winui::Image::StretchProperty(), winui::Stretch::UniformToFill);
      avatar->setVerticalAlignment(winui::VerticalAlignment::Center);
      header->children().append(avatar);
      header->children().append(to);
      inner->children().append(header);
    }
    if (s.step == onboardingpage::editingPracticeStep && !s.practiceSucceeded) {
      // The instruction leads the card, above the recipient.
      inner->children().insertAt(0, editingInstruction(s));
    }
    winUI::setAccessibleName(*p.practiceBox, s.headline);
    // One line to dictate into; a few lines of text to edit.
    p.practiceBox->setHeight(s.step == onboardingpage::editingPracticeStep ? 112 : 36);
    auto boxArea = std::make_shared<winui::Grid>();
    boxArea->children().append(p.practiceBox);
    // The placeholder is added after the box so that it lies over it. updatePlaceholder then shows
    // it while the box is empty; in the editing step the part stays empty and that method does
    // nothing.
    if (s.step == onboardingpage::dictationPracticeStep) {
      auto placeholder = practicePlaceholder(s);
      boxArea->children().append(placeholder);
      p.practicePlaceholder = placeholder;
    }
    inner->children().append(boxArea);
    card->setChild(inner);
    auto cardHolder = std::make_shared<winui::Grid>();
    cardHolder->children().append(card);
    if (s.practiceSucceeded && !s.successBadgeText.empty())
      cardHolder->children().append(successBadge(s, artwork_->sparkle));
    p.formStack->children().append(cardHolder);
  }

  if (s.step != onboardingpage::shortcutStep) {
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

// Draws one picture as a border's background, which the rounded corners clip. `image` indexes both
// artwork_->failed and imageSources_, so buildArtwork has to have filled imageSources_ first.
std::shared_ptr<winui::Border> OnboardingView::artworkCard(std::size_t image, double width, double height,
                                                           double radius) const {
  auto card = std::make_shared<winui::Border>();
  card->setWidth(width);
  card->setHeight(height);
  card->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{radius, radius, radius, radius});
  if (artwork_->failed[image]) {
    // The picture could not be loaded: the surface colour with the broken-image icon in its place.
    card->setStyle(winui::XamlReader::load<winui::Style>(
        u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"Border\">"
        u"<Setter Property=\"Background\" Value=\"{ThemeResource MqSurface}\"/></Style>"));
    auto icon = winUI::svgIcon(u"Icons/Status/broken-image.svg", 32, 32, u"MqTextMuted");
    icon->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    icon->setVerticalAlignment(winui::VerticalAlignment::Center);
    card->setChild(icon);
  } else {
    auto brush = std::make_shared<winui::ImageBrush>();
    brush->setImageSource(imageSources_[image]);
    brush->setStretch(winui::Stretch::UniformToFill);
    card->setBackground(brush);
  }
  return card;
}

// Makes the four panels, the two hotkey frames and the select-all animation. updateArtwork calls
// it once, at the first step other than completion; afterwards the panels are kept and placed
// again.
void OnboardingView::buildArtwork() {
  artworkBuilt_ = true;
  for (std::size_t i = 0; i < imageSources_.size(); ++i) imageSources_[i] = artwork_->sources[i];
  // The order is the one updateArtwork picks from: panel 1 is for the languages, 2 for dictation,
  // 3 for the select stage of editing and 0 for the rest. Panels 2 and 3 share a background.
  static constexpr std::array<std::size_t, 4> backgrounds = {
      entryVisuals::firstBackground, entryVisuals::languagesPicture, entryVisuals::secondBackground,
      entryVisuals::secondBackground};
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    auto panel = std::make_shared<winui::Grid>();
    panel->setName(u"ArtworkPanel." + number(static_cast<double>(i)));
    panel->setIsHitTestVisible(false);
    winui::Canvas::setZIndex(*panel, i == 0 ? 1 : 0);
    // Panels are drawn in the order they were added, whatever their ZIndex: the ones beneath are
    // also made transparent (they stay in the tree, so the select-all animation keeps loading).
    panel->setOpacity(i == 0 ? 1 : 0);
    auto card = artworkCard(backgrounds[i], 508, 640, 36);
    card->setName(u"ArtworkCard." + number(static_cast<double>(i)));
    panel->children().append(card);
    parts_.artworkColumn->children().append(panel);
    panels_[i] = panel;
  }
  for (std::size_t j = 0; j < hotkeyFrames_.size(); ++j) {
    auto frame = std::make_shared<winui::Border>();
    frame->setName(u"HotkeyFrame." + number(static_cast<double>(j)));
    frame->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{36, 36, 36, 36});
    frame->setValue(winui::Border::BorderThicknessProperty(), winui::Thickness{0, 0, 0, 0});
    frame->setWidth(440);
    frame->setHeight(320);
    frame->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    frame->setVerticalAlignment(winui::VerticalAlignment::Center);
    // The content's order is fixed: the key's picture is child 0 and the pressed overlay child 1.
    // updateArtwork relies on it and adds drawn key caps as a third child.
    auto content = std::make_shared<winui::Grid>();
    content->children().append(artworkCard(entryVisuals::defaultKeyPicture, 440, 320, 36));
    auto overlay = std::make_shared<winui::Image>();
    overlay->setName(u"HotkeyPressed." + number(static_cast<double>(j)));
    overlay->setSource(imageSources_[entryVisuals::defaultKeyPressedPicture]);
    overlay->setWidth(99);
    overlay->setHeight(96);
    overlay->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    overlay->setVerticalAlignment(winui::VerticalAlignment::Top);
    overlay->setMargin({49.193, 224.773, 0, 0});
    overlay->setVisibility(winui::Visibility::Collapsed);
    content->children().append(overlay);
    frame->setChild(content);
    hotkeyFrames_[j] = frame;
    frameContents_[j] = content;
    pressedOverlays_[j] = overlay;
    // The first frame goes on panel 0 and the second on panel 2, the two panels that show the
    // hotkey.
    panels_[j == 0 ? 0 : 2]->children().append(frame);
  }
  selectAll_ = AnimationView::create(std::u16string(AnimationView::selectAllPage), state_.headline,
                                     std::weak_ptr<IAnimationObserver>(shared_from_this()));
  selectAll_->root()->setWidth(440);
  selectAll_->root()->setHeight(280);
  panels_[3]->children().append(selectAll_->root());
  // A holder shared with another page may have loaded its pictures already. Otherwise the ready
  // flags stay down and updateArtwork changes no panel until the load calls back.
  if (artwork_->loaded) {
    imageReady_.fill(true);
  } else {
    waitForArtwork();
  }
}

void OnboardingView::waitForArtwork() {
  std::weak_ptr<OnboardingView> weak = weak_from_this();
  try {
    // The holder keeps this callback until the load ends, so it holds the holder not at all: a load
    // whose answers the shut-down queue refused would otherwise keep the holder, its loader and
    // that queue alive for good.
    entryVisuals::loadArtwork(artwork_, {}, [weak](std::exception_ptr error) {
      if (error) {
        std::u16string message = u"unknown error";
        try {
          // Throwing the stored exception again is the way to read its text. If that text is not
          // valid UTF-8, the message stays "unknown error".
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          message = platform::utf8ToUtf16(e.what()).value_or(message);
        } catch (...) {
          // Not a standard exception: the line below says the decode failed, without a reason.
        }
        winui::outputDebugString(u"Entry artwork decode failed: " + message + u"\n");
        return;
      }
      auto view = weak.lock();
      if (!view || view->render_.isClosed()) return;
      // One callback answers for the whole load, so all the flags rise together, and the call
      // below can then show the panel that was waiting for them.
      view->imageReady_.fill(true);
      view->updateArtwork();
    });
  } catch (const std::exception& e) {
    // Starting the load can throw as well. The page goes on without the pictures and leaves a line
    // in the debug output.
    winui::outputDebugString(u"Entry artwork decode failed: " +
                             platform::utf8ToUtf16(e.what()).value_or(u"unknown error") + u"\n");
  }
}

// Runs after state changes, when the pictures have loaded and when an animation reports, often
// with nothing new to show. It therefore has to bear repeating, which the early returns and the
// cached keys are for.
void OnboardingView::updateArtwork() {
  Parts& p = parts_;
  const OnboardingUiState& s = state_;
  if (s.step == onboardingpage::completionStep) {
    // The animation is already there; making it again for each later state would start it from the
    // beginning.
    if (completion_) return;
    // The summary fills the page: typing against speaking, played by the completion animation.
    p.artworkColumn->children().clear();
    shownArtworkStep_ = -1;
    p.artworkColumn->clearValue(winui::FrameworkElement::WidthProperty());
    p.artworkColumn->clearValue(winui::FrameworkElement::HeightProperty());
    p.artworkColumn->setMargin({0, 0, 0, 0});
    p.artworkColumn->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    p.artworkColumn->setVerticalAlignment(winui::VerticalAlignment::Stretch);
    // The JSON library throws on text that is not valid UTF-8 when it is dumped, so a string that
    // cannot be converted goes in empty.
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
    p.artworkColumn->children().append(completion_->root());
    return;
  }
  // The member is emptied before the animation is closed, so a callback raised by the closing
  // finds no completion_ to act on.
  if (auto leaving = std::exchange(completion_, nullptr)) {
    leaving->close();
    p.artworkColumn->children().clear();
  }
  // render() calls renderForm before this method, so the flag has to be down already in the
  // earlier steps for the completion button to start hidden.
  completionRevealed_ = false;
  p.artworkColumn->setWidth(508);
  p.artworkColumn->setHeight(640);
  p.artworkColumn->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  p.artworkColumn->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  p.artworkColumn->setMargin({0, 64, 16, 0});
  if (!artworkBuilt_) buildArtwork();
  // buildArtwork adds the panels itself. This serves the way back from the completion step, which
  // cleared the column while panels_ kept them.
  if (p.artworkColumn->children().size() == 0) {
    for (const auto& panel : panels_) p.artworkColumn->children().append(panel);
  }

  // The default key is shown as a picture only if both its pictures, up and pressed, could be
  // loaded. Otherwise the shortcut is drawn as key caps, like a shortcut of the user's own.
  const bool alt = s.usesDefaultAltKey && !artwork_->failed[entryVisuals::defaultKeyPicture] &&
                   !artwork_->failed[entryVisuals::defaultKeyPressedPicture];
  // Rebuilds the frames only when the labels, the pressed keys or the choice between picture and
  // caps has changed; other states leave them alone.
  if (!cachedKeysValid_ || s.keyLabels != cachedKeyLabels_ || s.pressedKeys != cachedPressedKeys_ ||
      alt != cachedAlt_) {
    for (std::size_t j = 0; j < hotkeyFrames_.size(); ++j) {
      // Only the dictation panel's frame shrinks, and only for drawn caps: 396 by 240 with a
      // radius of 16, in place of 440 by 320 with 36.
      const bool small = j == 1 && !alt;
      auto& frame = *hotkeyFrames_[j];
      frame.setWidth(small ? 396 : 440);
      frame.setHeight(small ? 240 : 320);
      const double radius = small ? 16 : 36;
      frame.setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{radius, radius, radius, radius});
      frame.setMargin(small ? winui::Thickness{16, 0, 0, 0} : winui::Thickness{0, 0, 0, 0});
      auto& content = *frameContents_[j];
      // A third child is the set of caps from the last update. It goes before new ones are added,
      // so they do not pile up over each other.
      if (content.children().size() > 2) content.children().removeAt(content.children().size() - 1);
      std::dynamic_pointer_cast<winui::UIElement>(content.children().at(0))
          ->setVisibility(alt ? winui::Visibility::Visible : winui::Visibility::Collapsed);
      // The picture has a single overlay, so the first flag alone decides whether the key looks
      // pressed.
      const bool held = alt && !s.pressedKeys.empty() && s.pressedKeys[0];
      pressedOverlays_[j]->setVisibility(held ? winui::Visibility::Visible : winui::Visibility::Collapsed);
      if (!alt) {
        auto caps = winUI::shortcutKeycaps(s.hotkeyText, keycaps(s), winUI::KeycapSize::ExtraLarge);
        caps->setHorizontalAlignment(winui::HorizontalAlignment::Center);
        caps->setVerticalAlignment(winui::VerticalAlignment::Center);
        content.children().append(caps);
      }
    }
    cachedKeyLabels_ = s.keyLabels;
    cachedPressedKeys_ = s.pressedKeys;
    cachedAlt_ = alt;
    cachedKeysValid_ = true;
  }

  // The panel for the step, shown only once the pictures it needs are ready.
  const auto ready = [&](std::size_t i) { return imageReady_[i]; };
  // A shortcut drawn as caps needs no picture, so the wait for images 3 and 4 applies to the
  // default key alone.
  const bool keyPictures = !s.usesDefaultAltKey || (ready(3) && ready(4));
  int panel = 0;
  bool needsMet = false;
  if (s.step == onboardingpage::languagesStep) {
    panel = 1;
    needsMet = ready(2);
  } else if (s.step == onboardingpage::dictationPracticeStep) {
    panel = 2;
    needsMet = ready(1) && keyPictures;
  } else if (s.step == onboardingpage::editingPracticeStep && !s.editingSpeakStage && !s.practiceSucceeded) {
    panel = 3;
    // A degraded animation counts as settled, so its failure does not hold the panel back for
    // good.
    needsMet = ready(1) && selectAll_ && (selectAll_->isReady() || selectAll_->isDegraded());
  } else {
    panel = 0;
    needsMet = ready(0) && keyPictures;
  }
  // Leaves the present panel in view rather than show an unfinished one. The picture load and the
  // animation's callbacks call this method again.
  if (!needsMet) return;
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    winui::Canvas::setZIndex(*panels_[i], static_cast<int>(i) == panel ? 1 : 0);
    panels_[i]->setOpacity(static_cast<int>(i) == panel ? 1 : 0);
  }
  if (selectAll_) {
    // The animation stays visible while it is loading, even on a panel that is transparent. Once
    // it is ready or degraded, it is collapsed unless its own panel is shown.
    const bool show = panel == 3 || (!selectAll_->isReady() && !selectAll_->isDegraded());
    selectAll_->root()->setVisibility(show ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  }
  shownArtworkStep_ = panel;
}

void OnboardingView::syncPracticeBox() {
  auto& box = *parts_.practiceBox;
  box.setText(state_.practiceText);
  // Positions are held to the text's length before they are narrowed to 32 bits, and may come in
  // either order. In a text of 5 characters, a start of 9 and an end of 2 become 5 and 2, and
  // select(2, 3) marks the last three.
  const auto start =
      static_cast<std::int32_t>(std::min<std::uint64_t>(state_.practiceSelectionStart, box.text().size()));
  const auto end = static_cast<std::int32_t>(std::min<std::uint64_t>(state_.practiceSelectionEnd, box.text().size()));
  box.select(std::min(start, end), std::max(start, end) - std::min(start, end));
  // Forgets the last report, so the next one goes out for the new contents even if it happens to
  // equal the old.
  lastReport_.reset();
}

void OnboardingView::updatePlaceholder() {
  if (!parts_.practicePlaceholder) return;
  parts_.practicePlaceholder->setVisibility(parts_.practiceBox->text().empty() ? winui::Visibility::Visible
                                                                               : winui::Visibility::Collapsed);
}

void OnboardingView::scheduleReport() {
  if (state_.step != onboardingpage::dictationPracticeStep && state_.step != onboardingpage::editingPracticeStep)
    return;
  reportTimer_.start();
}

// Sends the box's text and selection to the model, from the timer, on loss of focus or at the
// model's request. Outside the two practice steps it does nothing.
void OnboardingView::report(std::uint64_t token) {
  if (render_.isClosed() || !model_) return;
  if (state_.step != onboardingpage::dictationPracticeStep && state_.step != onboardingpage::editingPracticeStep)
    return;
  const auto& box = *parts_.practiceBox;
  Report next{box.text(), box.selectionStart(), box.selectionLength(), token};
  // Drops a report that equals the last one, such as a timer's followed by a loss of focus with
  // nothing changed. The token is compared too, so a new request is answered even for the same
  // text.
  if (lastReport_ && lastReport_->text == next.text && lastReport_->start == next.start &&
      lastReport_->length == next.length && lastReport_->token == token) {
    return;
  }
  // Stored before the call, because the model may answer with a state that leads straight back
  // here, and the comparison above then ends the round. The call reads from `next`, as
  // syncPracticeBox may clear lastReport_ meanwhile.
  lastReport_ = next;
  // The revision says which of the model's texts this one grew from. The model takes an end
  // position rather than a length: start 3 and length 4 go out as 3 and 7.
  model_->updatePracticeText(state_.practiceRevision, next.text, static_cast<std::uint64_t>(next.start),
                             static_cast<std::uint64_t>(next.start + next.length), token);
}

// The select-all animation has this view as its observer too, so an end reported outside the
// completion step must not reveal the button.
void OnboardingView::onAnimationComplete() {
  if (render_.isClosed() || state_.step != onboardingpage::completionStep) return;
  revealCompletion();
}

void OnboardingView::onAnimationReady() {
  if (!render_.isClosed()) updateArtwork();
}

// Updates the artwork first, since a degraded select-all animation is enough for its panel to be
// shown. Then, if it is the completion animation that has failed, the button is revealed at once,
// because no end of the animation may come to do it.
void OnboardingView::onAnimationDegraded() {
  if (render_.isClosed()) return;
  updateArtwork();
  if (state_.step != onboardingpage::completionStep || !completion_ || !completion_->isDegraded()) return;
  revealCompletion();
}

// Sets both the button on the page and the flag, from which renderForm restores the button's
// visibility when it draws the form again.
void OnboardingView::revealCompletion() {
  completionRevealed_ = true;
  if (parts_.primaryButton) parts_.primaryButton->setVisibility(winui::Visibility::Visible);
}

// Marks the page as closed before anything else, so handlers set off by the steps below return
// early: the dialog's closed handler, for one, neither calls the model nor moves the focus. A
// second call returns at once, and a closed view takes no further states.
void OnboardingView::close() {
  if (render_.isClosed()) return;
  render_.close();
  // Each owner's pointer is emptied before the object is closed, so code that runs during the
  // closing does not find it through the view.
  if (auto animation = std::exchange(selectAll_, nullptr)) animation->close();
  if (auto animation = std::exchange(completion_, nullptr)) animation->close();
  connection_.reset();
  if (auto dialog = std::exchange(parts_.languageDialog, nullptr)) dialog->hide();
  reportTimer_.stop();
  deferred_.reset();
  model_.reset();
  parts_.root->children().clear();
  formRevokers_.clear();
  languageDialogRevokers_.clear();
  render_.close();
}

}  // namespace murmurquill
