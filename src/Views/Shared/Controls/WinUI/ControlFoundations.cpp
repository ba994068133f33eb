/*
 * Supplies the sizing, naming, template lookup and cursor helpers that control factories apply to
 * the controls they make. Heights come from one switch, which applyControlSize reads. Template
 * parts are found by a search on name alone, and the first hit is then cast to the requested type.
 * That search walks the visual tree, so immediateBackground waits for Loaded before it looks for
 * the parts.
 */
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"

#include "platform/winui/VisualTreeHelper.h"

namespace murmurquill::winUI {

double controlHeight(ControlSize size) {
  switch (size) {
    case ControlSize::large:
      return 36;
    case ControlSize::extraLarge:
      return 40;
    case ControlSize::small:
      return 24;
    case ControlSize::medium:
      return 30;
    case ControlSize::wideLarge:
      return 40;
    // These sizes share the default, so a number cast to ControlSize from outside the enum also
    // gets 32.
    case ControlSize::pill:
    case ControlSize::regular:
    case ControlSize::wideRegular:
    default:
      return 32;
  }
}

void applyControlSize(winui::Control& control, ControlSize size) {
  const double h = controlHeight(size);
  // Both are set because MinHeight wins over Height in layout: a style with a minimum of 32 would
  // otherwise hold a small control above its 24.
  control.setMinHeight(h);
  control.setHeight(h);
  // The other sizes leave font size and corners alone, so values from a style or an earlier call
  // stay.
  if (size == ControlSize::small) {
    control.setFontSize(12);
    control.setCornerRadius({8, 8, 8, 8});
  }
  control.setHorizontalAlignment(winui::HorizontalAlignment::Left);
}

void setAccessibleName(winui::DependencyObject& element, std::u16string_view text) {
  element.setValue(winui::AutomationProperties::NameProperty(), std::u16string(text));
}

namespace {
// The first element named `name` in pre-order, whatever its type; null when none.
std::shared_ptr<winui::DependencyObject> firstNamed(const std::shared_ptr<winui::DependencyObject>& root,
                                                    std::u16string_view name) {
  if (!root) return nullptr;
  // Testing the root before its children makes the search pre-order. An element that is no
  // FrameworkElement cannot match, but its children are still searched.
  if (auto fe = winui::as<winui::FrameworkElement>(root); fe && fe->name() == name) return root;
  const auto count = winui::VisualTreeHelper::getChildrenCount(*root);
  for (std::size_t i = 0; i < count; ++i)
    if (auto found = firstNamed(winui::VisualTreeHelper::getChild(*root, i), name)) return found;
  return nullptr;
}
}  // namespace

template <class T>
std::shared_ptr<T> findTemplatePart(const std::shared_ptr<winui::DependencyObject>& root, std::u16string_view name) {
  return winui::as<T>(firstNamed(root, name));
}

// The template's body is visible only in this file, so callers elsewhere link against these
// instantiations. Another T needs its own line here.
template std::shared_ptr<winui::Border> findTemplatePart<winui::Border>(const std::shared_ptr<winui::DependencyObject>&,
                                                                        std::u16string_view);
template std::shared_ptr<winui::Button> findTemplatePart<winui::Button>(const std::shared_ptr<winui::DependencyObject>&,
                                                                        std::u16string_view);
template std::shared_ptr<winui::ContentPresenter> findTemplatePart<winui::ContentPresenter>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
template std::shared_ptr<winui::Grid> findTemplatePart<winui::Grid>(const std::shared_ptr<winui::DependencyObject>&,
                                                                    std::u16string_view);
template std::shared_ptr<winui::ImageIcon> findTemplatePart<winui::ImageIcon>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
template std::shared_ptr<winui::Popup> findTemplatePart<winui::Popup>(const std::shared_ptr<winui::DependencyObject>&,
                                                                      std::u16string_view);

void immediateBackground(winui::Control& control) {
  // The handler captures nothing and works from the sender, so it does not keep the control alive.
  control.loaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    auto root = winui::as<winui::DependencyObject>(sender);
    // Each part is optional: a template without it is left as it is.
    if (auto presenter = findTemplatePart<winui::ContentPresenter>(root, u"ContentPresenter"))
      presenter->setValue(winui::ContentPresenter::BackgroundTransitionProperty(), nullptr);
    if (auto grid = findTemplatePart<winui::Grid>(root, u"RootGrid"))
      grid->setValue(winui::Grid::BackgroundTransitionProperty(), nullptr);
  });
}

void setPointerCursor(winui::UIElement& element, winui::InputSystemCursorShape shape) {
  element.setProtectedCursor(shape);
}

}  // namespace murmurquill::winUI
