/*
 * Builds a combo box from a short XAML text, sizes it, and corrects its drop-down each time it
 * opens. The opened handler does no measuring itself: it queues a DropDownCorrection at low
 * priority, which runs later and works on the laid-out popup. Handler and correction share nothing
 * but a weak pointer to the box and the two options copied at creation.
 */
#include "Views/Shared/Controls/WinUI/KitComboBox.h"

#include <algorithm>

#include "platform/winui/Event.h"
#include "platform/winui/Layout.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::winUI {

namespace {

struct DropDownCorrection {
  std::weak_ptr<winui::ComboBox> box;
  bool stack = false;
  double dropDownWidth = 0;

  void operator()() const {
    winui::invokeAsHandler([this] { run(); });
  }

  void run() const {
    auto b = box.lock();
    // The correction runs later than the opening, so the box may be gone or closed again by now.
    if (!b || !b->isDropDownOpen()) return;
    // The margin, heights and positions read below are current only after a layout pass.
    b->updateLayout();
    if (stack) {
      if (auto panel = b->itemsPanelRoot())
        if (auto parent = std::dynamic_pointer_cast<winui::FrameworkElement>(panel->visualParent())) {
          const auto m = parent->margin();
          // Negative margins cancel the parent's: 4 above and below becomes -4 and -4. The value
          // is set, not added, so reopening does not accumulate it.
          panel->setMargin({0, -m.top, 0, -m.bottom});
        }
    }
    if (!b->isEditable() && !(dropDownWidth > 0)) return;
    auto popup = findTemplatePart<winui::Popup>(b, u"Popup");
    if (!popup) return;
    if (dropDownWidth > 0)
      if (auto child = popup->child())
        if (auto border = findTemplatePart<winui::Border>(child, u"PopupBorder")) border->setWidth(dropDownWidth);
    if (!b->isEditable()) return;
    // No selection is index -1, which falls back to the first item.
    const auto index = std::max(b->selectedIndex(), 0);
    auto container = winui::as<winui::FrameworkElement>(b->containerFromIndex(index));
    if (!container || !(container->actualHeight() > 0)) return;
    const auto centre = container->transformToVisual(b).transformPoint({0, container->actualHeight() / 2});
    // Positive moves down. A box 40 high with the item's centre at 100 gives 20 - 100 = -80.
    double shift = b->actualHeight() / 2 - centre.y;
    auto child = winui::as<winui::FrameworkElement>(popup->child());
    auto root = b->xamlRoot();
    if (!child || !root) return;
    const double top = static_cast<float>(child->transformToVisual(nullptr).transformPoint({0, 0}).y);
    const double below = static_cast<float>(root->size().height) - top - static_cast<float>(child->actualHeight());
    const double low = -top;
    // With top 50 and 200 free below, the shift stays within -50 to 200. If the drop-down is too
    // tall to fit, both limits become -top and its top edge meets the window's.
    const double high = std::max(below, -top);
    shift = shift > high ? high : std::max(shift, low);
    popup->setValue(winui::Popup::VerticalOffsetProperty(),
                    popup->get<double>(winui::Popup::VerticalOffsetProperty()) + shift);
  }
};

}  // namespace

std::shared_ptr<winui::ComboBox> comboBox(std::u16string_view accessibleName, ControlSize size,
                                          ComboBoxItemsLayout layout, double dropDownWidth) {
  auto box = winui::XamlReader::load<winui::ComboBox>(
      u"<ComboBox xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"TextBoxStyle=\"{StaticResource MqComboBoxEditorStyle}\"/>");
  const bool stack = layout == ComboBoxItemsLayout::Stack;
  if (stack) {
    box->setValue(winui::ComboBox::ItemsPanelProperty(),
                  winui::XamlReader::load<winui::ItemsPanelTemplate>(
                      u"<ItemsPanelTemplate xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
                      u"<StackPanel/></ItemsPanelTemplate>"));
    box->resources()->insert(u"ComboBoxDropdownBorderThickness", winui::Thickness{1, 0, 1, 0});
  }
  applyControlSize(*box, size);
  // Half the height beyond 32 goes to each side: a height of 40 gives 4, so the padding is 9 above
  // and 11 below.
  const double d = (controlHeight(size) - 32) / 2;
  box->setPadding({12, 5 + d, 0, 7 + d});
  box->resources()->insert(u"ComboBoxEditableTextPadding", winui::Thickness{11, 5 + d, 38, 6 + d});
  box->setWidth(320);
  setAccessibleName(*box, accessibleName);
  // The box stores this handler, so a shared pointer in it would keep the box alive for good.
  std::weak_ptr<winui::ComboBox> weak = box;
  box->dropDownOpened.add([weak, stack, dropDownWidth](const std::shared_ptr<winui::Object>&) {
    auto b = weak.lock();
    if (!b) return;
    // Editability is read at opening because the caller sets it after this function returns.
    if (!stack && !(dropDownWidth > 0) && !b->isEditable()) return;
    b->dispatcherQueue().tryEnqueue(::murmurquill::platform::winui::DispatcherQueuePriority::Low,
                                    DropDownCorrection{weak, stack, dropDownWidth});
  });
  return box;
}

}  // namespace murmurquill::winUI
