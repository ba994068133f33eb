/*
 * Builds pieces of the General section from the shared title block and row helpers. The two row
 * functions pair a title block with a control on the other side and return the grid that
 * settingsRow makes of them, while the third fills a panel the caller already has. Nothing is kept
 * between calls. The buttons, texts and containers passed in are restyled in place and become
 * children of the new layout, so they must not be null or already sit under another parent.
 */
#include "Views/Settings/General/GeneralSettingsBlocks.h"

#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {

namespace winui = platform::winui;

std::shared_ptr<winui::Grid> settingsValueRow(std::u16string_view title, std::u16string_view description,
                                              std::shared_ptr<winui::Button> button,
                                              std::shared_ptr<winui::TextBlock> value) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Horizontal);
  panel->setSpacing(12);
  // Narrower than a settings window's 420: in the main window's page area a long microphone
  // name would leave the title and description no room.
  value->setMaxWidth(240);
  // With the width cap this keeps the value on one line: a text wider than 240 ends in an ellipsis
  // instead of making the row taller.
  value->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  value->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  value->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel->children().append(std::move(value));
  button->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel->children().append(std::move(button));
  return settingsRow(settingsTitleBlock(title, description, 0), panel, 64);
}

std::shared_ptr<winui::Grid> hotkeyFeatureRow(std::u16string_view title, std::u16string_view description,
                                              std::shared_ptr<winui::UIElement> featureContainer) {
  auto header = settingsTitleBlock(title, description, 360);
  header->setVerticalAlignment(winui::VerticalAlignment::Top);
  // A second reference, because the next line moves the parameter into the row and the alignment
  // below still needs the element.
  auto container = featureContainer;
  auto row = settingsRow(header, std::move(featureContainer), 96);
  row->setColumnSpacing(32);
  // Vertical alignment belongs to FrameworkElement, while the parameter is only a UIElement; a
  // container of another type keeps the alignment it has.
  if (auto element = winui::as<winui::FrameworkElement>(container)) {
    element->setVerticalAlignment(winui::VerticalAlignment::Top);
  }
  return row;
}

void learningStatusLine(winui::StackPanel& panel, std::shared_ptr<winui::TextBlock> text) {
  panel.setOrientation(winui::Orientation::Horizontal);
  panel.setSpacing(8);
  auto icon = winUI::svgIcon(u"Icons/Status/magic-star.svg", 12, 12, u"MqLearnedIcon");
  icon->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel.children().append(icon);
  // The text is styled through the pointer first, since the append below moves it away.
  winUI::setTextForeground(*text, u"MqTextSecondary");
  text->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel.children().append(std::move(text));
}

}  // namespace murmurquill
