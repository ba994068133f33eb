/*
 * Draws a prompt's placeholders as chips over its text box and builds the buttons that insert
 * them. promptWithVariables stacks the box and a border in one grid and ties them through a shared
 * PromptOverlay. Focus and pointer entry collapse the border at once, while loading, resizing,
 * text changes and leaving the box go through postRender, which queues renderOverlay to rebuild
 * the whole overlay from the box's current text. variableChips makes the buttons, whose clicks end
 * in insertPlaceholder; that focuses the box and so hides the overlay.
 */
#include "Views/Tone/PromptVariables.h"

#include <algorithm>
#include <stdexcept>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Tone/ToneHelpers.h"
#include "platform/core/Utf.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Style.h"
#include "platform/winui/WrapPanel.h"

namespace murmurquill::tonepage {
namespace {
namespace winui = platform::winui;

// Counted in UTF-16 units, not characters; a prompt of exactly this length is still drawn.
constexpr std::size_t longestDrawnPrompt = 1024;
// Each chip follows one run: 64 inlines are 32 chips.
constexpr std::size_t mostOverlayInlines = 64;

// What the overlay's handlers share.
struct PromptOverlay {
  std::weak_ptr<winui::TextBox> prompt;
  std::shared_ptr<winui::Border> border;
  std::shared_ptr<winui::RichTextBlock> text;
  // In order of priority: placeholderAt returns the first one that fits.
  std::vector<std::u16string> placeholders;
  // The handlers of the chips drawn last; every render draws new chips.
  std::vector<winui::EventRevoker> chipHandlers;
};

std::shared_ptr<winui::Border> placeholderChip(const std::u16string& placeholder,
                                               std::vector<winui::EventRevoker>& handlers) {
  auto chip = winui::XamlReader::load<winui::Border>(
      u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Background=\"{ThemeResource MqFillSubtle}\" BorderBrush=\"{ThemeResource MqBorder}\" "
      u"BorderThickness=\"1\" CornerRadius=\"5\" Padding=\"6,0\"/>");
  auto label = themedText(placeholder, 12);
  chip->setChild(label);
  // The chip stands on the line's baseline; moved down by what lies below its text's own
  // baseline, the placeholder reads on the line of the words around it.
  auto drop = std::make_shared<winui::TranslateTransform>();
  // A render transform moves the chip without a new layout, so setting it from the size handler
  // cannot raise another size change.
  chip->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(drop));
  std::weak_ptr<winui::TextBlock> weakLabel = label;
  std::weak_ptr<winui::Border> weakChip = chip;
  // Example: a chip 18 high with a top border of 1 and a label baseline of 13 has its text
  // baseline 14 below its top, so 18 - 1 - 13 = 4 lie beneath it and the chip moves down by 4. The
  // sum holds because the chip has no vertical padding; a top padding would have to be subtracted
  // too. The label and chip are held weakly since the handler belongs to the chip's own event.
  handlers.push_back(chip->sizeChanged.addRevocable(
      [drop, weakLabel, weakChip](const std::shared_ptr<winui::Object>&,
                                  const winui::FrameworkElement::SizeChangedEventArgs& args) {
        auto text = weakLabel.lock();
        auto self = weakChip.lock();
        if (!text || !self) return;
        drop->setValue(winui::TranslateTransform::YProperty(),
                       args.newSize.height - self->borderThickness().top - text->baselineOffset());
      }));
  return chip;
}

// The placeholder of `placeholders` (the earliest in the list) that `text` continues with at
// `at`, which holds a "{".
const std::u16string* placeholderAt(const std::u16string& text, std::size_t at,
                                    const std::vector<std::u16string>& placeholders) {
  // compare() stops at the end of the text, so a placeholder longer than what is left is simply
  // unequal. The result points into `placeholders` and lasts only as long as that list is
  // unchanged.
  for (const auto& p : placeholders)
    if (!p.empty() && p.front() == u'{' && text.compare(at, p.size(), p) == 0) return &p;
  return nullptr;
}

void renderOverlay(PromptOverlay& overlay) {
  // Hiding and emptying come first, so each early return below leaves nothing drawn.
  overlay.border->setVisibility(winui::Visibility::Collapsed);
  overlay.text->blocks().clear();
  overlay.text->blocksChanged();
  overlay.chipHandlers.clear();
  auto prompt = overlay.prompt.lock();
  // Focus is checked again because the box may have gained it after the render was queued. 24 is
  // the width the border takes from the text: margins 2 + 2 and paddings 10 + 10.
  if (!prompt || prompt->focusState() != winui::FocusState::Unfocused || prompt->actualWidth() <= 24) return;
  const std::u16string text = prompt->text();
  if (text.size() > longestDrawnPrompt) return;
  auto paragraph = std::make_shared<winui::Paragraph>();
  // `scan` is where the next search starts, `lastChipEnd` where the text not yet in the paragraph
  // starts. In "Hi {app} {x}" the chip sets both to 8; the unmatched brace at 9 moves only `scan`,
  // so the last run becomes " {x}".
  std::size_t scan = 0, lastChipEnd = 0;
  bool anyChip = false;
  while (true) {
    const std::size_t brace = text.find(u'{', scan);
    if (brace == std::u16string::npos) break;
    const std::u16string* match = placeholderAt(text, brace, overlay.placeholders);
    if (!match) {
      // Steps over the brace alone, so in "{{app}" the second brace still matches and the first
      // stays as text.
      scan = brace + 1;
      continue;
    }
    // Reached only when one more chip is due, so exactly 32 pass. The paragraph is not attached
    // yet, and returning leaves the overlay empty.
    if (paragraph->inlines().size() >= mostOverlayInlines) return;
    // The run is added even when empty, as between two adjacent placeholders; the inline limit
    // counts on two inlines per chip.
    paragraph->inlines().append(std::make_shared<winui::Run>(text.substr(lastChipEnd, brace - lastChipEnd)));
    paragraph->inlines().append(std::make_shared<winui::InlineUIContainer>(placeholderChip(*match, overlay.chipHandlers)));
    anyChip = true;
    scan = lastChipEnd = brace + match->size();
  }
  if (!anyChip) return;
  paragraph->inlines().append(std::make_shared<winui::Run>(text.substr(lastChipEnd)));
  overlay.text->blocks().append(paragraph);
  overlay.text->blocksChanged();
  const double width = std::max(0.0, prompt->actualWidth() - 24);
  // With unlimited height the text reports what it needs at that width. The border takes 13 of the
  // box's height, margins 2 + 3 and paddings 4 + 4, so a box 120 high has room for 107; taller
  // text is removed, not cut off.
  overlay.text->measure({width, winui::inf});
  if (prompt->actualHeight() - 13 >= overlay.text->desiredSize().height) {
    overlay.border->setVisibility(winui::Visibility::Visible);
    return;
  }
  overlay.text->blocks().clear();
  overlay.text->blocksChanged();
}

// Renders the overlay on a later turn of the box's queue, when the box is still shown then.
void postRender(const std::shared_ptr<PromptOverlay>& overlay) {
  auto prompt = overlay->prompt.lock();
  if (!prompt || prompt->focusState() != winui::FocusState::Unfocused) return;
  // The queued call holds the state weakly and does nothing if the overlay, or the box, is gone by
  // its turn. Several may be queued; each draws from the text as it is then.
  std::weak_ptr<PromptOverlay> weak = overlay;
  prompt->dispatcherQueue().tryEnqueue([weak] {
    auto state = weak.lock();
    if (!state) return;
    auto box = state->prompt.lock();
    if (!box || !box->isLoaded()) return;
    renderOverlay(*state);
  });
}
}  // namespace

std::shared_ptr<winui::FrameworkElement> promptWithVariables(ElementHandlers& handlers,
                                                             const std::shared_ptr<winui::TextBox>& prompt,
                                                             const std::vector<std::string>& placeholders) {
  auto overlay = std::make_shared<PromptOverlay>();
  for (const auto& p : placeholders)
    if (auto wide = platform::utf8ToUtf16(p); wide && !wide->empty()) overlay->placeholders.push_back(*wide);
  // Entries that are not valid UTF-8 or are empty were dropped above. With none left there is
  // nothing to draw, and the caller gets the bare box instead of a grid.
  if (overlay->placeholders.empty()) return prompt;
  overlay->prompt = prompt;
  overlay->border = winui::XamlReader::load<winui::Border>(
      u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Background=\"{ThemeResource MqSurface}\" Margin=\"2,2,2,3\" Padding=\"10,4\" "
      u"IsHitTestVisible=\"False\" Visibility=\"Collapsed\"/>");
  // The overlay repeats the box's text, so it is kept out of the control and content views that
  // screen readers use.
  overlay->border->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  overlay->text = std::make_shared<winui::RichTextBlock>();
  overlay->text->setIsTextSelectionEnabled(false);
  overlay->text->setValue(winui::TextBlock::FontSizeProperty(), prompt->fontSize());
  winUI::setTextForeground(*overlay->text, u"MqTextPrimary");
  overlay->border->setChild(overlay->text);
  auto grid = std::make_shared<winui::Grid>();
  // The border comes after the box in the same cell and so covers it.
  grid->children().append(prompt);
  grid->children().append(overlay->border);
  // The box's handlers hold the overlay, which holds the box weakly.
  auto hide = [weak = std::weak_ptr<PromptOverlay>(overlay)](const std::shared_ptr<winui::Object>&,
                                                             winui::RoutedEventArgs&) {
    if (auto state = weak.lock()) state->border->setVisibility(winui::Visibility::Collapsed);
  };
  // These handlers own the overlay state; `hide` and the queued renders only borrow it. Leaving
  // with the pointer while the box has focus draws nothing, as postRender checks the focus.
  auto later = [overlay](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { postRender(overlay); };
  prompt->addHandler(winui::UIElement::GotFocusEvent(), hide);
  prompt->addHandler(winui::UIElement::PointerEnteredEvent(), hide);
  prompt->addHandler(winui::UIElement::LostFocusEvent(), later);
  prompt->addHandler(winui::UIElement::PointerExitedEvent(), later);
  handlers.on(*prompt, prompt->loaded,
              [overlay](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { postRender(overlay); });
  handlers.on(*prompt, prompt->sizeChanged,
              [overlay](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs&) {
                postRender(overlay);
              });
  handlers.on(*prompt, prompt->textChanged,
              [overlay](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) { postRender(overlay); });
  return grid;
}

void insertPlaceholder(winui::TextBox& prompt, const std::u16string& placeholder) {
  // The selection is read before setText replaces the text it refers to, and the caret is set
  // again at the end. With "all" selected in "Hi all", inserting "{app}" gives "Hi {app}" and the
  // caret at 3 + 5 = 8.
  const std::int32_t start = prompt.selectionStart();
  const std::int32_t length = prompt.selectionLength();
  std::u16string text = prompt.text();
  // Clamping the start to the text's size keeps replace() from throwing and the subtraction in the
  // next step from wrapping below zero.
  const auto from = std::min<std::size_t>(static_cast<std::size_t>(start), text.size());
  text.replace(from, std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - from), placeholder);
  prompt.setText(std::move(text));
  prompt.focus(winui::FocusState::Programmatic);
  prompt.select(static_cast<std::int32_t>(from + placeholder.size()), 0);
}

VariableChips variableChips(ElementHandlers& handlers, const std::shared_ptr<winui::TextBox>& prompt,
                            const std::vector<std::string>& placeholders) {
  VariableChips chips;
  chips.panel = std::make_shared<winui::RichTextBlock>();
  chips.panel->setIsTextSelectionEnabled(false);
  chips.panel->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  chips.panel->setMargin({0, 0, 0, -4});
  chips.panel->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  auto dictionary = winUI::sharedResourceDictionary(u"tone-variables");
  chips.panel->setResources(winUI::loadResourceDictionary(u"tone-variables"));
  const auto styleValue = dictionary->lookup(u"ToneVariable");
  auto style = styleValue ? styleValue->get<std::shared_ptr<winui::Style>>() : nullptr;
  // Thrown before the first button is made, so a failed call leaves nothing in `handlers`.
  if (!style) throw std::invalid_argument("Missing ToneVariable button style");
  auto paragraph = std::make_shared<winui::Paragraph>();
  std::weak_ptr<winui::TextBox> weakPrompt = prompt;
  for (const auto& placeholder : placeholders) {
    // An entry that is not valid UTF-8 becomes an empty text but still gets its button, so
    // `buttons` matches `placeholders` index for index.
    const std::u16string text = platform::utf8ToUtf16(placeholder).value_or(std::u16string());
    auto button = std::make_shared<winui::Button>();
    button->setStyle(style);
    button->setContent(text);
    winUI::setAccessibleName(*button, text);
    // The text is captured by copy because the click comes long after the loop. The box is held
    // weakly, and a click after it is gone does nothing.
    handlers.on(*button, button->click, [weakPrompt, text](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        if (auto box = weakPrompt.lock()) insertPlaceholder(*box, text);
      });
    });
    // The chips flow as the words of one paragraph, a wide space between two.
    if (paragraph->inlines().size() > 0) {
      auto gap = std::make_shared<winui::Run>(u" ");
      gap->setFontSize(20);
      paragraph->inlines().append(gap);
    }
    paragraph->inlines().append(std::make_shared<winui::InlineUIContainer>(button));
    chips.buttons.push_back(button);
  }
  chips.panel->blocks().append(paragraph);
  chips.panel->blocksChanged();
  return chips;
}

}  // namespace murmurquill::tonepage
