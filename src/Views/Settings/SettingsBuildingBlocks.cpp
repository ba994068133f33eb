/*
 * Stateless builders for the parts of a Settings page. settingsText is the base:
 * settingsTitleBlock stacks two of its texts, and settingsRow takes such a block as its left side.
 * Rows and separators go into one panel inside settingsCard, and settingsPageScroller wraps the
 * whole page. Theme colours are written as ThemeResource markup and parsed by XamlReader, while
 * plain panels are constructed directly.
 */
#include "Views/Settings/SettingsBuildingBlocks.h"

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {

namespace winui = platform::winui;

std::shared_ptr<winui::TextBlock> settingsText(std::u16string_view text, const SettingsTextOptions& options) {
  const double fontSize = options.fontSize;
  // The muted grey is too faint to read on the cards and the page (3.6:1 on white, 4.3:1 on the
  // dark card); secondary text is the readable quieter tone.
  const std::u16string_view brush = !options.enabled ? u"MqTextDisabled" : options.muted ? u"MqTextSecondary" : u"MqTextPrimary";
  auto block = winui::XamlReader::load<winui::TextBlock>(
      winUI::oneElement(u"TextBlock", u"Foreground=\"{ThemeResource " + std::u16string(brush) +
                                          u"}\" FontFamily=\"Segoe UI Variable\" TextWrapping=\"Wrap\""));
  // The text is set as a property and kept out of the markup, so quotes, braces or angle brackets
  // in it cannot break the parse.
  block->setText(std::u16string(text));
  block->setValue(winui::TextBlock::FontSizeProperty(), fontSize);
  const double lineHeight = fontSize == 20 ? 28 : fontSize == 12 ? 16 : 20;
  block->setValue(winui::TextBlock::LineHeightProperty(), lineHeight);
  // Makes every line exactly lineHeight tall whatever the font's own metrics: a size 12 text
  // wrapped onto two lines takes 32.
  block->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  if (options.semibold) block->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  return block;
}

std::shared_ptr<winui::StackPanel> settingsTitleBlock(std::u16string_view title, std::u16string_view description,
                                                      double descriptionMaxWidth) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel->children().append(settingsText(title));
  if (!description.empty()) {
    auto text = settingsText(description, {.fontSize = 12, .muted = true});
    if (descriptionMaxWidth > 0) {
      text->setMaxWidth(descriptionMaxWidth);
      // An element that stretches but is capped by MaxWidth is centred in the spare width; Left
      // keeps the description under the start of the title.
      text->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    }
    panel->children().append(text);
  }
  return panel;
}

std::shared_ptr<winui::Grid> settingsRow(std::shared_ptr<winui::UIElement> left,
                                         std::shared_ptr<winui::UIElement> right, double minHeight) {
  auto row = std::make_shared<winui::Grid>();
  // Top and bottom only: the sides come from the card's own 16,0 padding, so separators placed
  // between rows end where the rows do.
  row->setPadding({0, 16, 0, 16});
  row->setMinHeight(minHeight);
  row->setColumnSpacing(24);
  for (const auto width :
       {winui::GridLength{1, winui::GridUnitType::Star}, winui::GridLength{1, winui::GridUnitType::Auto}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    row->columnDefinitions().append(column);
  }
  // Both elements are dereferenced, so neither may be null.
  winui::Grid::setColumn(*left, 0);
  row->children().append(left);
  winui::Grid::setColumn(*right, 1);
  // Alignment exists only on FrameworkElement; another kind of element is still added, just not
  // centred.
  if (auto element = winui::as<winui::FrameworkElement>(right)) {
    element->setVerticalAlignment(winui::VerticalAlignment::Center);
  }
  row->children().append(right);
  return row;
}

std::shared_ptr<winui::Border> settingsCard(std::shared_ptr<winui::UIElement> child) {
  auto card = winui::XamlReader::load<winui::Border>(
      winUI::oneElement(u"Border",
                        u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
                        u"BorderThickness=\"1\" CornerRadius=\"16\" Padding=\"16,0\""));
  card->setChild(std::move(child));
  return card;
}

std::shared_ptr<winui::Border> settingsSeparator() {
  return winui::XamlReader::load<winui::Border>(
      winUI::oneElement(u"Border", u"Background=\"{ThemeResource MqBorder}\" Height=\"1\""));
}

std::shared_ptr<winui::ScrollViewer> settingsPageScroller(std::shared_ptr<winui::StackPanel> content) {
  content->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{40, 40, 40, 40});
  content->setSpacing(24);
  // With horizontal scrolling disabled the content is measured at the viewport's width, which is
  // what lets wrapping texts wrap.
  auto scroller = winui::XamlReader::load<winui::ScrollViewer>(winUI::oneElement(
      u"ScrollViewer", u"HorizontalScrollBarVisibility=\"Disabled\" VerticalScrollBarVisibility=\"Auto\""));
  scroller->setContent(std::move(content));
  return scroller;
}

}  // namespace murmurquill
