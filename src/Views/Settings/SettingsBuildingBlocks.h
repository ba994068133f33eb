#pragma once
// The builders every Settings section page is laid out with, so the pages share one look: a
// scrolling page, bordered cards, rows with text on the left and a control on the right,
// one-pixel separators and texts on a fixed type ramp. UI thread; each call makes new elements
// that the caller owns.

#include <memory>
#include <string_view>

namespace murmurquill::platform::winui {
class Border;
class Grid;
class ScrollViewer;
class StackPanel;
class TextBlock;
class UIElement;
}  // namespace murmurquill::platform::winui

namespace murmurquill {

// How a settings text looks; name only what differs: `settingsText(title, {.fontSize = 20,
// .semibold = true})`.
struct SettingsTextOptions {
  double fontSize = 14;
  bool semibold = false;
  // The quieter secondary tone, for descriptions and notes.
  bool muted = false;
  // A disabled text is drawn disabled whatever `muted` says.
  bool enabled = true;
};

// Line height 28 at size 20, 16 at size 12, else 20.
std::shared_ptr<platform::winui::TextBlock> settingsText(std::u16string_view text,
                                                         const SettingsTextOptions& options = {});
// A title (14) over an optional muted description (12), at most `descriptionMaxWidth` wide when
// that is above 0.
std::shared_ptr<platform::winui::StackPanel> settingsTitleBlock(std::u16string_view title,
                                                                std::u16string_view description,
                                                                double descriptionMaxWidth);
// `left` takes the remaining width, `right` sits centred in an Auto column.
std::shared_ptr<platform::winui::Grid> settingsRow(std::shared_ptr<platform::winui::UIElement> left,
                                                   std::shared_ptr<platform::winui::UIElement> right, double minHeight);
std::shared_ptr<platform::winui::Border> settingsCard(std::shared_ptr<platform::winui::UIElement> child);
std::shared_ptr<platform::winui::Border> settingsSeparator();
// The page's root: `content` padded by 40 with 24 between its children, scrolling vertically.
std::shared_ptr<platform::winui::ScrollViewer> settingsPageScroller(
    std::shared_ptr<platform::winui::StackPanel> content);

}  // namespace murmurquill
