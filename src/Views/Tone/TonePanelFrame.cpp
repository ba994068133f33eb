/*
 * Builds the frame of the Tone page's side panels in two steps. `dialogHeading` clears the
 * dialog's own title and close button and appends a heading row to the caller's stack;
 * `ruleDialogBody` then sets that stack above a scroller, makes the two the dialog's content and
 * returns the empty body for the caller to fill. The body's height limit is recalculated from the
 * window by `panelMaxHeight` until the grid is unloaded. Callbacks hold the dialog and the grid
 * weakly, so neither is kept alive by its own handlers.
 */
#include "Views/Tone/TonePanelFrame.h"

#include <algorithm>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "Views/Tone/ToneHelpers.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::tonepage {
namespace {
namespace winui = platform::winui;
}

std::shared_ptr<winui::Button> panelIconButton(std::u16string_view label, std::u16string_view iconPath) {
  auto button = winUI::actionButton(label, {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::medium});
  button->setContent(winUI::svgIcon(iconPath, 20, 20, u"MqTextMuted"));
  // The content is an icon without text, so assistive technology needs the label set as a name of
  // its own.
  winUI::setAccessibleName(*button, label);
  winUI::setTooltip(*button, label, winUI::TooltipAppearance::Standard);
  return button;
}

std::shared_ptr<winui::Button> dialogHeading(ElementHandlers& handlers, winui::ContentDialog& dialog, winui::StackPanel& content,
                                             std::u16string_view title, std::u16string_view closeLabel,
                                             const std::shared_ptr<winui::FrameworkElement>& leading,
                                             const std::shared_ptr<winui::TextBlock>& subtitle) {
  dialog.setTitle(winui::Value());
  dialog.setCloseButtonText(u"");
  // A dialog that is already loaded skips this, so building the heading again while it shows does
  // not merge the dictionary a second time.
  if (!dialog.isLoaded()) {
    dialog.resources()->mergedDictionaries().push_back(winUI::sharedResourceDictionary(u"tone-panel"));
  }
  auto heading = themedText(title, 20);
  heading->setValue(winui::TextBlock::FontWeightProperty(), std::int32_t{600});
  auto texts = spacedStack(4);
  texts->children().append(heading);
  if (subtitle) texts->children().append(subtitle);

  auto grid = std::make_shared<winui::Grid>();
  auto automatic = std::make_shared<winui::ColumnDefinition>();
  automatic->setWidth(winui::GridLength{1, winui::GridUnitType::Auto});
  auto rest = std::make_shared<winui::ColumnDefinition>();
  rest->setWidth(winui::GridLength{1, winui::GridUnitType::Star});
  grid->columnDefinitions().append(automatic);
  grid->columnDefinitions().append(rest);
  // Column spacing applies even beside an empty column, so without a leading element it would push
  // the title 12 to the right.
  grid->setColumnSpacing(leading ? 12 : 0);
  if (leading) {
    winui::Grid::setColumn(*leading, 0);
    grid->children().append(leading);
  }
  winui::Grid::setColumn(*texts, 1);
  grid->children().append(texts);

  auto close = panelIconButton(closeLabel, u"Icons/Actions/close.svg");
  close->setWidth(32);
  close->setHeight(32);
  // Keeps the button level with the title when a subtitle makes the row taller.
  close->setVerticalAlignment(winui::VerticalAlignment::Top);
  // The handler belongs to a button inside the dialog, so a strong pointer would form a cycle.
  // `shared_from_this` requires the dialog to be owned by a `shared_ptr` already.
  std::weak_ptr<winui::ContentDialog> weak = std::static_pointer_cast<winui::ContentDialog>(dialog.shared_from_this());
  handlers.on(*close, close->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (auto shown = weak.lock()) shown->hide();
  });
  auto row = twoColumnRow(grid, close);
  row->setColumnSpacing(0);
  // Appends, so the heading is at the top only if `content` is still empty at this point.
  content.children().append(row);
  return close;
}

// A 300-high window gives 204 and an 800-high one gives 640 rather than 704. The floor of 1 keeps
// the limit positive in windows of 97 or less.
double panelMaxHeight(double rootHeight) { return std::clamp(rootHeight - 96, 1.0, 640.0); }

std::shared_ptr<winui::StackPanel> ruleDialogBody(ElementHandlers& handlers, winui::ContentDialog& dialog,
                                                  const std::shared_ptr<winui::StackPanel>& content) {
  auto grid = std::make_shared<winui::Grid>();
  grid->setRowSpacing(16);
  auto top = std::make_shared<winui::RowDefinition>();
  top->setHeight(winui::GridLength{1, winui::GridUnitType::Auto});
  auto rest = std::make_shared<winui::RowDefinition>();
  // The star row gets what the heading leaves of the limited height. That bound is what makes the
  // scroller scroll, while the heading in the automatic row stays in view.
  rest->setHeight(winui::GridLength{1, winui::GridUnitType::Star});
  grid->rowDefinitions().append(top);
  grid->rowDefinitions().append(rest);
  winui::Grid::setRow(*content, 0);
  grid->children().append(content);

  auto body = spacedStack(8);
  auto scroller = winui::XamlReader::load<winui::ScrollViewer>(
      u"<ScrollViewer xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"HorizontalScrollBarVisibility=\"Disabled\" VerticalScrollBarVisibility=\"Auto\"/>");
  scroller->setContent(body);
  winui::Grid::setRow(*scroller, 1);
  grid->children().append(scroller);
  dialog.setContent(grid);

  std::weak_ptr<winui::Grid> weakGrid = grid;
  const auto follow = [weakGrid](winui::XamlRoot& root) {
    if (auto shown = weakGrid.lock()) shown->setMaxHeight(panelMaxHeight(root.size().height));
  };
  // Without a XAML root no limit is set and no resize is followed, so the dialog should have its
  // root before this is called.
  if (auto root = dialog.xamlRoot()) {
    // The event reports later changes only, so the current size is applied here first.
    follow(*root);
    // The subscription goes with the grid: once it is unloaded the window's changes no longer
    // reach it.
    auto revoker = std::make_shared<winui::EventRevoker>(
        root->changed.addRevocable([follow](const std::shared_ptr<winui::XamlRoot>& changed) {
          if (changed) follow(*changed);
        }));
    // The handler shares ownership of the revoker, which keeps it available after this function
    // returns.
    handlers.on(*grid, grid->unloaded,
                [revoker](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { revoker->revoke(); });
  }
  return body;
}

}  // namespace murmurquill::tonepage
