/*
 * Each function creates a control, fills in its starting state and ends by setting the accessible
 * name, so no control leaves without one. Only the themed progress bar is parsed from markup; the
 * rest are built directly and keep the platform's look.
 */
#include "Views/Shared/Controls/WinUI/SelectionControls.h"

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "platform/winui/Style.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

std::shared_ptr<winui::CheckBox> checkBox(std::u16string_view label) {
  auto box = std::make_shared<winui::CheckBox>();
  box->setContent(std::u16string(label));
  setAccessibleName(*box, label);
  return box;
}

std::shared_ptr<winui::RadioButton> radioButton(std::u16string_view label, std::u16string_view groupName) {
  auto radio = std::make_shared<winui::RadioButton>();
  radio->setContent(std::u16string(label));
  radio->setGroupName(std::u16string(groupName));
  setAccessibleName(*radio, label);
  return radio;
}

// The name is kept apart from the on and off texts and is not shown as a header, so a caller
// wanting a visible label places its own.
std::shared_ptr<winui::ToggleSwitch> toggleSwitch(std::u16string_view accessibleName, std::u16string_view onText,
                                                  std::u16string_view offText) {
  auto toggle = std::make_shared<winui::ToggleSwitch>();
  toggle->setValue(winui::ToggleSwitch::OnContentProperty(), std::u16string(onText));
  toggle->setValue(winui::ToggleSwitch::OffContentProperty(), std::u16string(offText));
  setAccessibleName(*toggle, accessibleName);
  return toggle;
}

std::shared_ptr<winui::ProgressBar> progressBar(std::u16string_view label, ProgressBarOptions options) {
  std::shared_ptr<winui::ProgressBar> bar;
  // Written as markup because a `ThemeResource` reference is looked up again when the theme
  // changes, while a brush set from code would keep its colour.
  if (options.themed) {
    bar = winui::XamlReader::load<winui::ProgressBar>(
        oneElement(u"ProgressBar", u"Background=\"{ThemeResource MqBorder}\""));
    std::u16string style = u"<Style ";
    style += presentationXmlns;
    // The leading space separates this attribute from the namespace declaration before it.
    // `BasedOn` keeps the default style's setters, so only the fill colour is replaced.
    style +=
        u" TargetType=\"ProgressBar\" BasedOn=\"{StaticResource DefaultProgressBarStyle}\">"
        u"<Setter Property=\"Foreground\" Value=\"{ThemeResource MqTextPrimary}\"/></Style>";
    bar->setStyle(winui::XamlReader::load<winui::Style>(style));
  } else {
    bar = std::make_shared<winui::ProgressBar>();
  }
  bar->setWidth(320);
  bar->setValue(60);
  setAccessibleName(*bar, label);
  return bar;
}

std::shared_ptr<winui::ProgressRing> progressRing(std::u16string_view label, ControlSize size) {
  auto ring = std::make_shared<winui::ProgressRing>();
  // One value serves both sides, so the ring stays round: size 3, for example, gives 40 by 40.
  const double side = controlHeight(size);
  ring->setWidth(side);
  ring->setHeight(side);
  ring->setIsActive(true);
  setAccessibleName(*ring, label);
  return ring;
}

std::shared_ptr<winui::ListView> singleSelectList(std::u16string_view label) {
  auto list = std::make_shared<winui::ListView>();
  list->setSelectionMode(winui::ListViewSelectionMode::Single);
  list->setWidth(320);
  setAccessibleName(*list, label);
  return list;
}

}  // namespace murmurquill::winUI
