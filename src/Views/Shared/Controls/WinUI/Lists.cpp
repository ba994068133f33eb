/*
 * Builds list views whose rows draw their own hover and press feedback, and adds arrow-key
 * selection to a list. hoverActionRow lays out a row with its highlight as the lowest child and
 * passes it to revealRowActions, whose four handlers share one RevealState. bindRowActivation
 * comes after that, because it reads the finished row's padding and its column and row counts, and
 * slips its press layer in just above the highlight.
 */
#include "Views/Shared/Controls/WinUI/Lists.h"

#include <algorithm>
#include <optional>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "platform/winui/Event.h"
#include "platform/winui/Input.h"
#include "platform/winui/Media.h"
#include "platform/winui/Style.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// Each item starts as an empty, stretching host, which listItemHost later finds so that a row can
// be placed in it. The host itself is no tab stop.
constexpr std::u16string_view kItemHostTemplate =
    u"<DataTemplate xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
    u"<ContentControl HorizontalContentAlignment=\"Stretch\" VerticalContentAlignment=\"Stretch\" "
    u"IsTabStop=\"False\"/></DataTemplate>";

// Without padding, margin or minimum height the container adds no space of its own, so the row
// alone decides its height and reaches the edges.
constexpr std::u16string_view kItemContainerStyle =
    u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"ListViewItem\">"
    u"<Setter Property=\"HorizontalContentAlignment\" Value=\"Stretch\"/>"
    u"<Setter Property=\"Padding\" Value=\"0\"/>"
    u"<Setter Property=\"Margin\" Value=\"0\"/>"
    u"<Setter Property=\"MinHeight\" Value=\"0\"/>"
    u"<Setter Property=\"IsTabStop\" Value=\"False\"/></Style>";

// As a margin this undoes a row's padding: padding 12 gives margin -12, so a background layer
// covers the whole row and not just its content area.
winui::Thickness negated(winui::Thickness t) { return {-t.left, -t.top, -t.right, -t.bottom}; }

// What one row's handlers share. The row is weak because its handlers own this state; a shared
// pointer would make the row keep itself alive.
struct RevealState {
  bool pointerInside = false;
  std::weak_ptr<winui::Grid> row;
  std::shared_ptr<winui::StackPanel> actions;
  std::shared_ptr<winui::Border> highlight;
  // Null when the row has nothing to swap with the actions.
  std::shared_ptr<winui::FrameworkElement> trailing;
};

// Works out visibility afresh from the pointer flag and the current focus, so the handlers need
// not track which element had focus before.
void updateReveal(RevealState& state) {
  auto row = state.row.lock();
  if (!row) return;
  auto root = row->xamlRoot();
  // Outside a window there is no focus to ask for, and the opacities stay as they are.
  if (!root) return;
  auto focused = winui::FocusManager::getFocusedElement(*root);
  const auto control = std::dynamic_pointer_cast<winui::Control>(focused);
  // Focus gained by a click does not count, otherwise the actions would stay visible after the
  // pointer has left.
  const bool keyboard = control && control->focusState() == winui::FocusState::Keyboard;
  bool inside = false;
  // Climbs from the focused element through its parents; meeting the row means that focus is on it
  // or inside it.
  for (auto e = focused; e && !inside; e = e->visualParent()) inside = e == row;
  const bool visible = state.pointerInside || (keyboard && inside);
  state.actions->setOpacity(visible ? 1 : 0);
  // Trailing content and actions can share a cell, so one fades out as the other appears. Opacity
  // keeps both in the layout, and the column width does not jump.
  if (state.trailing) state.trailing->setOpacity(visible ? 0 : 1);
  state.highlight->setOpacity(visible ? 1 : 0);
}

// The tap belongs to the row when it meets the row before any control on its way up.
bool shouldActivate(const std::function<bool()>& canActivate, const std::shared_ptr<winui::Object>& row,
                    const std::shared_ptr<winui::Object>& source) {
  if (!canActivate()) return false;
  for (auto e = std::dynamic_pointer_cast<winui::UIElement>(source); e; e = e->visualParent()) {
    if (e == row) return true;
    // A tap on plain text climbs on to the row and counts, while a tap on a button inside the row
    // ends here and stays with the button.
    if (std::dynamic_pointer_cast<winui::Control>(e)) return false;
  }
  return false;
}

}  // namespace

std::shared_ptr<winui::ListView> listView(std::u16string_view accessibleName) {
  auto list = std::make_shared<winui::ListView>();
  setAccessibleName(*list, accessibleName);
  list->setSelectionMode(winui::ListViewSelectionMode::None);
  list->setValue(winui::ListView::ShowsScrollingPlaceholdersProperty(), false);
  list->setIsItemClickEnabled(false);
  list->setPadding({});
  list->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  list->setItemTemplate(winui::XamlReader::load<winui::DataTemplate>(kItemHostTemplate));
  list->setItemContainerStyle(winui::XamlReader::load<winui::Style>(kItemContainerStyle));
  auto transparent = winui::XamlReader::load<winui::SolidColorBrush>(
      oneElement(u"SolidColorBrush", u"Color=\"{Binding Color, Source={ThemeResource MqTransparent}}\""));
  // Overridden in this list's own resources, so the platform's hover and press fills do not show
  // along with the row's own layers, and other lists are unaffected.
  for (const char16_t* key : {u"ListViewItemBackgroundPointerOver", u"ListViewItemBackgroundPressed"})
    list->resources()->insert(key, winui::Value(transparent));
  return list;
}

namespace {

// Picks a start and a direction from the key, then takes the first enabled row from there. With
// five items and row 1 selected, Down starts at 2 and moves on to 3 if 2 is disabled; End starts
// at 4 and searches backwards.
void moveSelection(winui::ListView& list, winui::KeyRoutedEventArgs& key) {
  const auto count = static_cast<std::int32_t>(list.items().size());
  const auto current = list.selectedIndex();
  std::int32_t from = 0;
  std::int32_t step = 1;
  switch (key.key) {
    case winui::VirtualKey::Down:
      // With no selection the index is -1, so Down begins at 0; Up has its own case and begins at
      // the last row.
      from = current + 1;
      break;
    case winui::VirtualKey::Up:
      from = current < 0 ? count - 1 : current - 1;
      step = -1;
      break;
    case winui::VirtualKey::Home:
      break;
    case winui::VirtualKey::End:
      from = count - 1;
      step = -1;
      break;
    default:
      return;
  }
  for (auto i = from; i >= 0 && i < count; i += step) {
    auto row = list.containerFromIndex(i);
    // An item without a container is passed over just like a disabled one.
    if (!row || !row->isEnabled()) continue;
    // Marked only once a target is found, so a key that leads nowhere, as in an empty list,
    // remains unhandled. Home on the first row still counts as handled and scrolls, without
    // setting the selection again.
    key.handled = true;
    if (i != current) list.setSelectedIndex(i);
    list.scrollIntoView(list.items()[static_cast<std::size_t>(i)]);
    return;
  }
}

}  // namespace

void selectWithArrowKeys(const std::shared_ptr<winui::ListView>& list) {
  // The item containers from listView are not tab stops, so the list itself has to take the
  // keyboard focus.
  list->setValue(winui::Control::IsTabStopProperty(), true);
  std::weak_ptr<winui::ListView> weak = list;
  list->addHandler(winui::UIElement::KeyDownEvent(),
                   [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
                     auto& key = static_cast<winui::KeyRoutedEventArgs&>(a);
                     if (auto list = weak.lock(); list && !key.handled) moveSelection(*list, key);
                   });
}

// Gives null when there is no container yet or its template root is not a ContentControl, so
// callers must check the result.
std::shared_ptr<winui::ContentControl> listItemHost(const winui::ContainerContentChangingEventArgs& args) {
  if (!args.itemContainer) return nullptr;
  return std::dynamic_pointer_cast<winui::ContentControl>(args.itemContainer->contentTemplateRoot());
}

std::shared_ptr<winui::StackPanel> paddedStackPanel() {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setMargin({8, 8, 8, 8});
  return panel;
}

void addGridColumn(winui::Grid& grid, winui::GridUnitType unit) {
  auto column = std::make_shared<winui::ColumnDefinition>();
  // For a Star column the 1 is its share of the free width; for an Auto column it has no effect.
  column->setWidth({1, unit});
  grid.columnDefinitions().append(column);
}

std::shared_ptr<winui::Grid> hoverActionRow(const std::shared_ptr<winui::FrameworkElement>& content,
                                            const std::shared_ptr<winui::StackPanel>& actions, winui::Thickness padding,
                                            const std::shared_ptr<winui::FrameworkElement>& leading,
                                            const std::shared_ptr<winui::FrameworkElement>& detail,
                                            const std::shared_ptr<winui::FrameworkElement>& trailing) {
  // A Grid without any background gets no pointer events over its empty areas, so the row carries
  // a brush.
  auto row = winui::XamlReader::load<winui::Grid>(oneElement(u"Grid", u"Background=\"{ThemeResource MqTransparent}\""));
  row->setPadding(padding);
  row->setColumnSpacing(16);
  if (leading) addGridColumn(*row, winui::GridUnitType::Auto);
  addGridColumn(*row, winui::GridUnitType::Star);
  addGridColumn(*row, winui::GridUnitType::Auto);

  auto highlight = winui::XamlReader::load<winui::Border>(oneElement(
      u"Border", u"Background=\"{ThemeResource MqRecordingHover}\" Opacity=\"0\" IsHitTestVisible=\"False\""));
  highlight->setMargin(negated(padding));
  // With leading content the columns are leading, content and actions, numbered 0 to 2; without
  // it, content is 0 and actions 1. The highlight spans them all.
  winui::Grid::setColumnSpan(*highlight, leading ? 3 : 2);
  // Children are drawn in order, so the highlight must go in first to lie beneath the rest.
  row->children().append(highlight);
  if (leading) row->children().append(leading);
  const std::int32_t first = leading ? 1 : 0;
  winui::Grid::setColumn(*content, first);
  row->children().append(content);
  actions->setOrientation(winui::Orientation::Horizontal);
  actions->setVerticalAlignment(winui::VerticalAlignment::Center);
  winui::Grid::setColumn(*actions, first + 1);
  row->children().append(actions);
  if (detail) {
    // Only a row with detail gets two grid rows. The detail sits under content and actions, and
    // the highlight is stretched over both rows.
    row->rowDefinitions().append(std::make_shared<winui::RowDefinition>());
    row->rowDefinitions().append(std::make_shared<winui::RowDefinition>());
    row->setRowSpacing(6);
    winui::Grid::setRowSpan(*highlight, 2);
    winui::Grid::setRow(*detail, 1);
    winui::Grid::setColumn(*detail, first);
    winui::Grid::setColumnSpan(*detail, 2);
    row->children().append(detail);
  }
  if (trailing) {
    winui::Grid::setColumn(*trailing, winui::Grid::getColumn(*actions));
    row->children().append(trailing);
  }
  revealRowActions(row, actions, highlight, trailing);
  return row;
}

void revealRowActions(const std::shared_ptr<winui::Grid>& row, const std::shared_ptr<winui::StackPanel>& actions,
                      const std::shared_ptr<winui::Border>& highlight,
                      const std::shared_ptr<winui::FrameworkElement>& trailing) {
  actions->setOpacity(0);
  // The handlers below hold the only lasting references to this state, so it lives as long as they
  // do.
  auto state = std::make_shared<RevealState>();
  state->row = row;
  state->actions = actions;
  state->highlight = highlight;
  state->trailing = trailing;
  // The pointer's arrival or departure (none: a focus change) and the actions shown again.
  auto on = [state](std::optional<bool> pointerInside) {
    return [state, pointerInside](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        // Tests whether a value is present, not whether it is true: a focus change passes none and
        // leaves the pointer flag alone.
        if (pointerInside) state->pointerInside = *pointerInside;
        updateReveal(*state);
      });
    };
  };
  row->addHandler(winui::UIElement::PointerEnteredEvent(), on(true));
  row->addHandler(winui::UIElement::PointerExitedEvent(), on(false));
  // Focus events bubble, so the row also hears of focus moving among the buttons inside it.
  row->addHandler(winui::UIElement::GotFocusEvent(), on(std::nullopt));
  row->addHandler(winui::UIElement::LostFocusEvent(), on(std::nullopt));
}

void bindRowActivation(const std::shared_ptr<winui::Grid>& row, std::function<bool()> canActivate,
                       std::function<void()> activate) {
  auto overlay = winui::XamlReader::load<winui::Border>(
      oneElement(u"Border",
                 u"Background=\"{ThemeResource ListViewItemBackgroundPressed}\" Visibility=\"Collapsed\" "
                 u"IsHitTestVisible=\"False\""));
  overlay->setMargin(negated(row->padding()));
  winui::Grid::setColumnSpan(*overlay, static_cast<std::int32_t>(row->columnDefinitions().size()));
  // A grid without row definitions still has one implicit row, and a span of 0 is not valid, hence
  // the minimum of 1.
  winui::Grid::setRowSpan(*overlay, std::max<std::int32_t>(1, static_cast<std::int32_t>(row->rowDefinitions().size())));
  // Index 1 is above the highlight and below the content, so the row must already have its first
  // child.
  row->children().insertAt(1, overlay);

  row->addHandler(
      winui::UIElement::PointerPressedEvent(),
      [overlay, canActivate](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs& args) {
        winui::invokeAsHandler([&] {
          const auto& pointer = static_cast<winui::PointerRoutedEventArgs&>(args);
          // The same test as for the tap, so a press on an inner button or on a row that cannot be
          // activated shows no feedback.
          if (shouldActivate(canActivate, sender, args.originalSource) && pointer.properties.isLeftButtonPressed)
            overlay->setVisibility(winui::Visibility::Visible);
        });
      });
  // A press can end in any of these ways; leaving the row while still pressed also clears the
  // layer.
  for (const auto* event : {&winui::UIElement::PointerReleasedEvent(), &winui::UIElement::PointerCaptureLostEvent(),
                            &winui::UIElement::PointerCanceledEvent(), &winui::UIElement::PointerExitedEvent()})
    row->addHandler(*event, [overlay](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] { overlay->setVisibility(winui::Visibility::Collapsed); });
    });
  row->addHandler(winui::UIElement::TappedEvent(),
                  [canActivate, activate](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs& args) {
                    winui::invokeAsHandler([&] {
                      if (!shouldActivate(canActivate, sender, args.originalSource)) return;
                      // Tapped bubbles, so marking it keeps ordinary handlers further up from
                      // acting on the same tap.
                      args.handled = true;
                      activate();
                    });
                  });
}

}  // namespace murmurquill::winUI
