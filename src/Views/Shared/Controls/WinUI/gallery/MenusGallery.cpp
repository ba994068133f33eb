/*
 * Draws a page with an open menu, its sub-menu and a toast into the caller's report, for each page
 * theme at scales 1 and 2. The page, the menu and the toast are built once; each pass then sets
 * theme and scale, reopens the menu, shows the toast and draws. The caller's queue is run between
 * these steps, because opening and sliding in finish only when it runs and its time advances.
 * Theme and contrast belong to the shared application, so they are saved first and put back at the
 * end.
 */
#include "Views/Shared/Controls/WinUI/gallery/MenusGallery.h"

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/core/Clock.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI::gallery {

namespace {

namespace winui = ::murmurquill::platform::winui;

// The brush key is joined into the markup so that the colour is a theme resource and follows theme
// changes; it must be a plain resource key. The text is set afterwards as a property, so it may
// hold characters that markup would need escaped.
std::shared_ptr<winui::TextBlock> galleryText(const char16_t* text, double size, const char16_t* brush) {
  auto t = winui::XamlReader::load<winui::TextBlock>(
      std::u16string(
          u"<TextBlock xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" Foreground=\"{ThemeResource ") +
      brush + u"}\" TextWrapping=\"Wrap\"/>");
  t->setText(text);
  t->setValue(winui::TextBlock::FontSizeProperty(), size);
  return t;
}

// The order is the order in the menu, and drawMenusGallery counts on the separator and "Sign out"
// being the last two entries.
std::vector<MenuEntry> accountEntries() {
  MenuEntry header;
  header.label = u"ada.lovelace@example.com";
  header.header = true;
  MenuEntry settings;
  settings.id = u"settings";
  settings.label = u"Settings";
  settings.icon = MenuIconKind::gear;
  MenuEntry startup;
  startup.id = u"startup";
  startup.label = u"Start with the computer";
  startup.checkable = true;
  startup.checked = true;
  MenuEntry help;
  help.label = u"Help and feedback";
  help.icon = MenuIconKind::messageQuestion;
  MenuEntry feedback;
  feedback.id = u"feedback";
  feedback.label = u"Send feedback";
  feedback.icon = MenuIconKind::message;
  MenuEntry guide;
  guide.id = u"guide";
  guide.label = u"Open the user guide in the browser";
  guide.icon = MenuIconKind::external;
  MenuEntry community;
  community.id = u"community";
  community.label = u"Community";
  community.icon = MenuIconKind::gift;
  community.trailingIcon = MenuIconKind::external;
  // The entries are copied into the list, so they must be complete by this line; a later change to
  // feedback, guide or community would not reach the menu.
  help.children = {feedback, guide, community};
  MenuEntry separator;
  separator.separator = true;
  MenuEntry signOut;
  signOut.id = u"signOut";
  signOut.label = u"Sign out";
  signOut.icon = MenuIconKind::signOut;
  return {header, settings, startup, help, separator, signOut};
}

struct Page {
  std::shared_ptr<winui::Grid> root;
  std::shared_ptr<winui::Button> menuTarget;
};

Page buildPage() {
  Page page;
  page.root = createPageRootGrid();
  auto host = pageContentHost(PageLayout::Standard);
  page.root->children().append(host);
  auto scroller = std::make_shared<winui::ScrollViewer>();
  auto column = std::make_shared<winui::StackPanel>();
  column->setSpacing(14);
  column->setMargin({24, 28, 24, 28});
  column->children().append(galleryText(u"Menus, messages and the page host", 20, u"MqTextPrimary"));
  column->children().append(galleryText(
      u"This column is capped at 804 pixels and centred by the page host; the menu below opens at its button "
      u"with the menu material, a sub-menu and a destructive item.",
      14, u"MqTextSecondary"));
  column->children().append(
      inlineMessage(u"The shortcut is already used by another application.", InlineMessageKind::warning));
  column->children().append(inlineMessage(u"The code has expired. Ask for a new one.", InlineMessageKind::error));
  page.menuTarget = button(u"Account", {});
  page.menuTarget->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  column->children().append(page.menuTarget);
  scroller->setContent(std::static_pointer_cast<winui::Object>(column));
  host->setContent(std::static_pointer_cast<winui::Object>(scroller));
  return page;
}

// Hides the menu first, so that showAt opens it afresh even if it is still open from the previous
// pass. The queue runs before the sub-menus are opened, so their parent is up by then, and again
// so they are in place for the picture. Items of other kinds fail the cast and are skipped.
void openMenu(const std::shared_ptr<winui::MenuFlyout>& menu, const std::shared_ptr<winui::Button>& target,
              winui::DispatcherQueueTestControl& queue) {
  menu->hide();
  menu->showAt(target);
  queue.runUntilIdle();
  for (const auto& item : menu->items())
    if (auto sub = std::dynamic_pointer_cast<winui::MenuFlyoutSubItem>(item)) sub->openSubMenu();
  queue.runUntilIdle();
}

}  // namespace

// Needs an application with the kit's shared resources installed and a queue whose time the caller
// controls.
void drawMenusGallery(winui::PictureReport& report, winui::Application& app, winui::DispatcherQueueTestControl& queue) {
  const auto theme = app.requestedTheme();
  const bool contrast = app.highContrast();
  auto window = winui::Window::create();
  window->appWindow().resize({960, 660});
  auto page = buildPage();
  window->setContent(page.root);
  window->activate();
  queue.runUntilIdle();

  const auto entries = accountEntries();
  auto menu = contextMenu(entries, {260, winui::FlyoutPlacementMode::BottomEdgeAlignedLeft, 2});
  auto remove = destructiveMenuItem(u"Delete recording", u"Icons/Actions/trash-bold.svg", {.destructive = true});
  // Goes in before the last two items. With one item per entry the menu has six, so the new one
  // lands at index 4, between the help sub-menu and the separator.
  menu->items().insert(menu->items().end() - 2, remove);
  auto toast = MessageToast::create(*page.root);

  for (const auto& t : winui::pageThemes) {
    app.setRequestedTheme(t.theme);
    app.setHighContrast(t.highContrast);
    queue.runUntilIdle();
    for (double scale : {1.0, 2.0}) {
      window->xamlRoot()->setRasterizationScale(scale);
      window->xamlRoot()->updateLayout();
      // Opened again at each scale and theme: the menu takes its target's theme and the material
      // its window's scale when it opens.
      openMenu(menu, page.menuTarget, queue);
      // The end time is an hour ahead, far beyond the 400 milliseconds each pass advances, so the
      // toast does not run out before it is drawn. Its Undo callback is empty.
      toast->show(
          u"Recording deleted. It is gone from this computer.", MessageStatus::success, u"Undo", [] {},
          ::murmurquill::platform::systemTimePoint() + std::chrono::hours(1));
      queue.advanceBy(std::chrono::milliseconds(400));  // the slide-in
      report.draw(*window->xamlRoot(), "gallery-menus", scale);
    }
  }
  // The menu and the toast hang on this window's page, so they are closed before it, and the queue
  // then runs to finish the closing.
  menu->hide();
  toast->close();
  window->close();
  queue.runUntilIdle();
  app.setRequestedTheme(theme);
  app.setHighContrast(contrast);
}

}  // namespace murmurquill::winUI::gallery
