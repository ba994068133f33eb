// A learned rule's evidence: its recent before-and-after examples in place of the rules list,
// each side with the changed words marked, and a Back button to the list.

#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "Views/Tone/EvidenceText.h"
#include "Views/Tone/TonePanelFrame.h"
#include "Views/Tone/ToneView.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonepage::spacedStack;
using tonepage::themedText;
using tonepage::widen;

// Sets the exact distance between lines. The stacking strategy is needed as well: it makes every
// line take the given height, whatever its glyphs would ask for.
void setBlockLineHeight(winui::TextBlock& block, double height) {
  block.setValue(winui::TextBlock::LineHeightProperty(), height);
  block.setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
}

// One labelled side of an example. The label column is fixed at 104 pixels, so the texts of both
// rows start at the same place, and the text gets what remains: in a row 400 wide, 400 - 104 - 12
// = 284 pixels.
std::shared_ptr<winui::Grid> exampleRow(std::u16string_view label,
                                        const std::shared_ptr<winui::FrameworkElement>& shown) {
  auto row = std::make_shared<winui::Grid>();
  row->setColumnSpacing(12);
  auto labelColumn = std::make_shared<winui::ColumnDefinition>();
  labelColumn->setWidth(winui::GridLength{104, winui::GridUnitType::Pixel});
  auto textColumn = std::make_shared<winui::ColumnDefinition>();
  textColumn->setWidth(winui::GridLength{1, winui::GridUnitType::Star});
  row->columnDefinitions().append(labelColumn);
  row->columnDefinitions().append(textColumn);
  auto caption = themedText(label, 12);
  setBlockLineHeight(*caption, 18);
  winUI::setTextForeground(*caption, u"MqTextSecondary");
  caption->setVerticalAlignment(winui::VerticalAlignment::Top);
  shown->setVerticalAlignment(winui::VerticalAlignment::Top);
  winui::Grid::setColumn(*caption, 0);
  // The column is stored on the element itself, so shown must be meant for this grid alone.
  winui::Grid::setColumn(*shown, 1);
  row->children().append(caption);
  row->children().append(shown);
  return row;
}

// Builds the card for one example: the date if there is one, then the text before and the text
// after.
std::shared_ptr<winui::FrameworkElement> exampleCard(tonepage::ElementHandlers& handlers,
                                                     const tonepage::ToneTextExample& example,
                                                     std::u16string_view rawLabel, std::u16string_view changedLabel) {
  auto card = winui::XamlReader::load<winui::Border>(
      u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Background=\"{ThemeResource MqSurface}\" CornerRadius=\"8\" Padding=\"14,12,14,12\"/>");
  auto stack = spacedStack(10);
  card->setChild(stack);
  const std::u16string date = tonepage::exampleDateText(example.createdAt);
  // An example whose time gives no date text simply has no date line; the rows move up.
  if (!date.empty()) {
    auto line = themedText(date, 11, true);
    setBlockLineHeight(*line, 14);
    stack->children().append(line);
  }
  const std::u16string before = widen(example.before);
  const std::u16string after = widen(example.after);
  // One diff serves both rows, so they agree on which words changed. The first row marks its
  // deleted words and the second its inserted ones; a word that differs only in letter case is
  // marked in neither.
  const tonepage::WordDiff diff = tonepage::caseBlindDiff(before, after);
  stack->children().append(exampleRow(rawLabel, tonepage::evidenceText(handlers, before, diff, tonepage::WordDiffKind::deleted)));
  stack->children().append(
      exampleRow(changedLabel, tonepage::evidenceText(handlers, after, diff, tonepage::WordDiffKind::inserted)));
  return winUI::shadowSurface(card, 8, 3, 1, u"MqShadowSm");
}

}  // namespace

// Starts reading a rule's examples for the open dialog; showEvidence swaps the content when they
// arrive. Raising the generation first makes completion drop the answers to earlier reads: if one
// rule is clicked at generation 5 and another at 6, the first answer no longer matches and is
// ignored.
void ToneView::evidence(tonepage::LearnedToneRule rule) {
  if (render_.isClosed() || !dialog_) return;
  ++dialogGeneration_;
  // Read out beforehand because rule is moved into the callback within the same call, and the
  // order in which arguments are evaluated is not fixed.
  const std::int64_t id = rule.id;
  model_->readEvidence(id, completion<std::vector<tonepage::ToneTextExample>>(
                               [weak = weak_from_this(), rule = std::move(rule)](
                                   std::optional<std::vector<tonepage::ToneTextExample>> examples) {
                                 if (auto view = weak.lock()) view->showEvidence(rule, std::move(examples));
                               }));
}

// Shows the list already held at once and refreshes it afterwards, so going back does not wait for
// a read. With no list yet, the current generation is noted as a pending opening, and the refresh
// is asked for all the same.
void ToneView::backToRules() {
  if (render_.isClosed()) return;
  if (rules_) {
    showRules();
  } else {
    pendingRulesOpen_ = dialogGeneration_;
  }
  refreshRules();
}

// Puts the examples in place of the dialog's content. No value means the read failed and leads to
// a retry; an empty list means the rule has no examples and says so.
void ToneView::showEvidence(const tonepage::LearnedToneRule& rule,
                            std::optional<std::vector<tonepage::ToneTextExample>> examples) {
  if (!dialog_) return;
  // Takes away the primary button left by the previous content, such as the Retry of a failed
  // read. The failure branch below offers it anew.
  primaryAction_ = nullptr;
  dialog_->setPrimaryButtonText(u"");
  std::weak_ptr<ToneView> weak = weak_from_this();

  auto content = spacedStack(8);
  auto back = winUI::actionButton(text("Common_Back"),
                                  {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::medium});
  // A square icon button: 28 pixels less 4 of padding on each side leaves 20 for the 16-pixel
  // icon. The icon replaces the text, so the accessible name and the tooltip carry the word
  // instead.
  back->setWidth(28);
  back->setHeight(28);
  back->setPadding({4, 4, 4, 4});
  back->setContent(winUI::svgIcon(u"Icons/Navigation/chevron-left-16.svg", 16, 16, u"MqTextPrimary"));
  winUI::setAccessibleName(*back, text("Common_Back"));
  winUI::setTooltip(*back, text("Common_Back"), winUI::TooltipAppearance::Standard);
  back->setName(u"ToneEvidenceBack");
  handlers_.on(*back, back->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) view->backToRules();
    });
  });
  auto close =
      tonepage::dialogHeading(handlers_, *dialog_, *content, widen(rule.description), text("Common_Close"), back, nullptr);
  close->setContent(winUI::svgIcon(u"Icons/Actions/close-16.svg", 16, 16, u"MqTextPrimary"));
  auto body = tonepage::ruleDialogBody(handlers_, *dialog_, content);
  body->setName(u"ToneEvidence");

  // Stays the plain heading if the read failed; otherwise the text is replaced by one with the
  // number of examples.
  auto heading = themedText(text("Tone_Recent"), 11, true);
  setBlockLineHeight(*heading, 14);
  heading->setValue(winui::TextBlock::FontWeightProperty(), std::int32_t{600});
  body->children().append(heading);
  if (!examples) {
    body->children().append(themedText(text("Common_ErrorGeneric"), 14));
    // Goes through evidence again with the same rule, which raises the generation, so the retry is
    // treated like a fresh click.
    offerRetry([weak, rule] {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->evidence(rule);
    });
    return;
  }
  // An empty list still shows its count, 0, with the line that says there is nothing below it.
  heading->setText(tonepage::fillPlaceholders(text("Tone_RecentCount"), widen(std::to_string(examples->size())), u""));
  if (examples->empty()) body->children().append(themedText(text("Tone_NoEvidence"), 14));
  const std::u16string raw = text("Tone_Raw");
  const std::u16string changed = text("Tone_Changed");
  for (const tonepage::ToneTextExample& example : *examples)
    body->children().append(exampleCard(handlers_, example, raw, changed));
}

}  // namespace murmurquill
