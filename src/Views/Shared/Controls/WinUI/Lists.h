#pragma once
// The pages' long lists and their rows. `listView` is a virtualising, scrolling host without
// selection, item clicks, item padding, minimum height or tab stops of its own: every visual
// reaction belongs to the rows, which pages put into each container's content host
// (`listItemHost`) when the container is prepared. Rows reveal their action buttons while the
// pointer is over them or keyboard focus is inside them (`hoverActionRow`, `revealRowActions`),
// and open on a tap that lands on no control inside them (`bindRowActivation`). UI thread only;
// the rows' subscriptions live with the rows and are never revoked.

#include <functional>
#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/ListView.h"

namespace murmurquill::winUI {

std::shared_ptr<winui::ListView> listView(std::u16string_view accessibleName);
// The ContentControl at the root of the prepared container's content template, or null.
std::shared_ptr<winui::ContentControl> listItemHost(const winui::ContainerContentChangingEventArgs& args);
// A vertical panel with a margin of 8 on every side.
std::shared_ptr<winui::StackPanel> paddedStackPanel();

// For a list that selects (single selection) and whose rows are not tab stops: the list becomes
// one tab stop, and Up, Down, Home and End move the selection to the previous, next, first or
// last enabled row (disabled rows are passed over), bringing it into view. With nothing selected
// Down starts at the first enabled row and Up at the last. A key with no enabled row to go to
// is left unhandled.
void selectWithArrowKeys(const std::shared_ptr<winui::ListView>& list);

// Appends a column of width 1 in `unit` (Auto or Star).
void addGridColumn(winui::Grid& grid, winui::GridUnitType unit);

// The row grid: [leading] content actions, a highlight under them, an optional detail line below
// the content and actions and an optional trailing element in the actions' cell (shown while
// the actions are hidden). Leading, detail and trailing may be null.
std::shared_ptr<winui::Grid> hoverActionRow(const std::shared_ptr<winui::FrameworkElement>& content,
                                            const std::shared_ptr<winui::StackPanel>& actions, winui::Thickness padding,
                                            const std::shared_ptr<winui::FrameworkElement>& leading,
                                            const std::shared_ptr<winui::FrameworkElement>& detail,
                                            const std::shared_ptr<winui::FrameworkElement>& trailing);

// Hides the actions (by opacity, so they keep their place and their tab stops) until the pointer
// is over the row or keyboard focus is inside it; the highlight shows and the trailing element
// (null allowed) hides at the same time. The row must already hold the three elements.
void revealRowActions(const std::shared_ptr<winui::Grid>& row, const std::shared_ptr<winui::StackPanel>& actions,
                      const std::shared_ptr<winui::Border>& highlight,
                      const std::shared_ptr<winui::FrameworkElement>& trailing);

// A pressed shade while a qualifying left press is down, and `activate` on a qualifying tap: one
// that lands on the row itself or on an element inside it that is not (inside) a control, while
// `canActivate` (asked at every press and tap) says yes. The row needs a column definition and a
// child, else the platform's error reaches the caller before anything is subscribed.
void bindRowActivation(const std::shared_ptr<winui::Grid>& row, std::function<bool()> canActivate,
                       std::function<void()> activate);

}  // namespace murmurquill::winUI
