// The control kit's list and input gallery: a list of hover rows (one hovered, one with a
// leading mark and a detail line), check boxes, radio buttons and switches, progress bars and
// rings, the single-selection list, navigation, menu and inline text buttons and the
// verification code input, all from the kit's real factories, drawn to PNG files in the light,
// dark and high-contrast themes at scales 1 and 2 (gallery-lists-<theme>@<scale>x.png).
//
//   mq_kit_gallery_lists <folder> [package folder]
//
// The package folder (default: the program's own) holds the "assets" the icons read.

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/CodeInput.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace winui = murmurquill::platform::winui;
namespace kit = murmurquill::winUI;

namespace {

std::shared_ptr<winui::StackPanel> line(double spacing = 16) {
  auto r = std::make_shared<winui::StackPanel>();
  r->setOrientation(winui::Orientation::Horizontal);
  r->setSpacing(spacing);
  return r;
}

// No orientation is set, so the panel stacks its children downwards by the StackPanel default;
// line() is the one that has to set it.
std::shared_ptr<winui::StackPanel> column(double spacing = 12) {
  auto c = std::make_shared<winui::StackPanel>();
  c->setSpacing(spacing);
  return c;
}

// Holds what main still needs once the page is built: root becomes the window's content, rowGrids
// gives the row to hover, and code gives the field that receives the typed digits. Controls that
// are only looked at are kept alive by the tree under root.
struct Page {
  std::shared_ptr<winui::Grid> root;
  std::shared_ptr<winui::ListView> rows;
  // Stays empty until the list fills its containers during layout, so it can be read only after
  // the window is activated and the queue has run. Grids are appended in the order they are built,
  // so index 1 is the second row as long as the list fills from the top.
  std::vector<std::shared_ptr<winui::Grid>> rowGrids;
  kit::VerificationCodeInput code;
};

// A null detail means the row has no second line, and leading decides whether it gets a mark in
// front of the title.
struct RowData {
  const char16_t* title;
  const char16_t* time;
  bool leading;
  const char16_t* detail;
};

// The position in this array is the item index in the list. The entry at index 1 is the one with
// both a mark and a detail line, and main hovers that same row, so reordering the entries changes
// what the pictures show.
const RowData rowData[] = {
    {u"Meeting notes for Thursday", u"09:12", false, nullptr},
    {u"Reply to the design review", u"10:47", true, u"Casual tone, 148 words"},
    {u"Shopping list", u"12:03", false, nullptr},
};

// Builds one row from its data. The Copy and Delete buttons and the time are handed to
// hoverActionRow as separate parts, which lets the row show its actions under the pointer.
std::shared_ptr<winui::Grid> buildRow(const RowData& data) {
  auto title = kit::themedTextBlock(data.title, {.fontSize = 14, .brushKey = u"MqTextPrimary"});
  title->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto actions = std::make_shared<winui::StackPanel>();
  actions->setSpacing(4);
  actions->children().append(kit::button(u"Copy", {.kind = kit::ButtonKind::text, .size = kit::ControlSize::small}));
  actions->children().append(kit::button(u"Delete", {.kind = kit::ButtonKind::text, .size = kit::ControlSize::small}));
  auto time = kit::themedTextBlock(data.time, {.fontSize = 12, .brushKey = u"MqTextSecondary"});
  time->setVerticalAlignment(winui::VerticalAlignment::Center);
  time->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  // Both stay null for a row without a mark or a detail line and are passed on that way, so a
  // plain row and a full one share the single hoverActionRow call below.
  std::shared_ptr<winui::FrameworkElement> leading, detail;
  if (data.leading) {
    auto icon = kit::svgIcon(u"Icons/Actions/search.svg", 16, 16, u"MqTextSecondary");
    icon->setVerticalAlignment(winui::VerticalAlignment::Center);
    leading = icon;
  }
  if (data.detail) detail = kit::themedTextBlock(data.detail, {.fontSize = 12, .brushKey = u"MqTextSecondary"});
  auto row = kit::hoverActionRow(title, actions, {16, 8, 16, 8}, leading, detail, time);
  // The first callback answers true every time and the second is empty, so activating a row
  // changes nothing on the page.
  kit::bindRowActivation(
      row, [] { return true; }, [] {});
  return row;
}

// Builds two columns side by side, 40 apart: the left one is fixed at 520 wide, the right one
// takes the width of its content. The list rows are not made here but in the handler below, when
// the list asks for its containers.
Page buildPage() {
  Page page;
  page.root = kit::createPageRootGrid();
  auto outer = line(40);
  outer->setMargin({32, 28, 32, 28});
  page.root->children().append(outer);

  // Left: the list of rows, the code inputs and the buttons.
  auto left = column(14);
  left->setWidth(520);
  outer->children().append(left);
  left->children().append(
      kit::themedTextBlock(u"Recent dictations", {.fontSize = 13, .semibold = true, .brushKey = u"MqTextSecondary"}));
  page.rows = kit::listView(u"Recent dictations");
  page.rows->containerContentChanging.add(
      [&page](const std::shared_ptr<winui::Object>&, winui::ContainerContentChangingEventArgs& args) {
        auto host = kit::listItemHost(args);
        if (!host) return;
        // A container going back for reuse drops its row and returns early, before itemIndex is
        // used to look up any data.
        if (args.inRecycleQueue) {
          host->setContent(winui::Value{});
          return;
        }
        // The index is used without a range check. It holds because the items source gets exactly
        // one entry for each element of rowData, here indices 0 to 2.
        auto row = buildRow(rowData[static_cast<std::size_t>(args.itemIndex)]);
        page.rowGrids.push_back(row);
        host->setContent(row);
        args.handled = true;
      });
  // The items carry only the titles; the time, mark and detail come from rowData through the item
  // index, so both must keep the same order. The source is set after the handler is added, so the
  // handler is in place for the first container.
  std::vector<winui::Value> items;
  for (const auto& r : rowData) items.emplace_back(std::u16string(r.title));
  page.rows->setItemsSource(items);
  left->children().append(page.rows);

  left->children().append(
      kit::themedTextBlock(u"Verification code", {.fontSize = 13, .semibold = true, .brushKey = u"MqTextSecondary"}));
  page.code = kit::verificationCodeInput(u"Code", u"", {});
  left->children().append(page.code.control);
  // Only the control is kept, since nothing types into this input. It starts with three digits and
  // the error look, next to the input above that main fills by typing.
  left->children().append(kit::verificationCodeInput(u"Wrong code", u"904", {.hasError = true}).control);

  left->children().append(kit::themedTextBlock(u"Navigation and inline buttons",
                                               {.fontSize = 13, .semibold = true, .brushKey = u"MqTextSecondary"}));
  auto nav = column(4);
  nav->setWidth(220);
  nav->children().append(kit::navigationButton(u"Search", u"Icons/Actions/search.svg", {.selected = true}).button);
  nav->children().append(kit::navigationButton(u"Add a word", u"Icons/Actions/plus-bold.svg", {}).button);
  nav->children().append(kit::menuItem(u"Ada Lovelace"));
  auto navAndLinks = line(32);
  navAndLinks->children().append(nav);
  auto links = column(10);
  links->children().append(kit::inlineTextButton(u"Forgot your password?", {.tone = kit::InlineTextTone::link}));
  links->children().append(kit::inlineTextButton(u"Not now", {.tone = kit::InlineTextTone::secondary}));
  links->children().append(kit::inlineTextButton(u"Create an account", {.tone = kit::InlineTextTone::strong}));
  links->children().append(
      kit::inlineTextButton(u"Terms of use", {.tone = kit::InlineTextTone::link, .small = true, .underlined = true}));
  links->children().append(kit::inlineIconTextButton(u"Open the guide", u"Icons/Navigation/arrow-down.svg"));
  navAndLinks->children().append(links);
  left->children().append(navAndLinks);

  // Right: selection and progress.
  auto right = column(14);
  outer->children().append(right);
  right->children().append(
      kit::themedTextBlock(u"Selection", {.fontSize = 13, .semibold = true, .brushKey = u"MqTextSecondary"}));
  auto checks = line(24);
  auto checked = kit::checkBox(u"Show timestamps");
  checked->setIsChecked(true);
  checks->children().append(checked);
  checks->children().append(kit::checkBox(u"Play a sound"));
  right->children().append(checks);
  auto radios = line(24);
  auto formal = kit::radioButton(u"Formal", u"tone");
  radios->children().append(formal);
  radios->children().append(kit::radioButton(u"Casual", u"tone"));
  radios->children().append(kit::radioButton(u"Very casual", u"tone"));
  // The three buttons share the group "tone", in which one button at a time can be checked, so the
  // picture shows Formal on and the other two off.
  formal->setIsChecked(true);
  right->children().append(radios);
  auto switches = line(24);
  auto on = kit::toggleSwitch(u"Start at login", u"On", u"Off");
  on->setIsOn(true);
  switches->children().append(on);
  switches->children().append(kit::toggleSwitch(u"Sync clipboard", u"On", u"Off"));
  auto disabled = kit::toggleSwitch(u"Beta updates", u"On", u"Off");
  disabled->setIsEnabled(false);
  switches->children().append(disabled);
  right->children().append(switches);
  auto languages = kit::singleSelectList(u"Language");
  languages->setItemsSource({winui::Value(std::u16string(u"English")), winui::Value(std::u16string(u"Deutsch")),
                             winui::Value(std::u16string(u"Français"))});
  // The index refers to the items, so it is set after them; 1 selects "Deutsch".
  languages->setSelectedIndex(1);
  right->children().append(languages);

  right->children().append(
      kit::themedTextBlock(u"Progress", {.fontSize = 13, .semibold = true, .brushKey = u"MqTextSecondary"}));
  right->children().append(kit::progressBar(u"Downloading", {.themed = true}));
  auto plainBar = kit::progressBar(u"Installing", {.themed = false});
  // The bar above gets no value, while this one stands at 25, a quarter of the usual 0 to 100
  // range.
  plainBar->setValue(25);
  right->children().append(plainBar);
  auto rings = line(16);
  for (auto size : {kit::ControlSize::small, kit::ControlSize::regular, kit::ControlSize::extraLarge})
    rings->children().append(kit::progressRing(u"Loading", size));
  right->children().append(rings);
  return page;
}

}  // namespace

// Sets up an application on this thread, builds the page, brings it into its typed and hovered
// state and draws it for each theme and scale. Returns the parser's exit code if it gave one, 0
// after a full run and 1 when an exception was caught.
int main(int argc, char** argv) {
  const auto arguments =
      murmurquill::platform::parseProgramArguments(argc, argv,
                                                   {.program = "mq_kit_gallery_lists",
                                                    .usage = "usage: mq_kit_gallery_lists <folder> [package folder]\n",
                                                    .minPlain = 1,
                                                    .maxPlain = 2});
  // Leaves before any folder is created. Past this point plain holds one or two entries, so
  // plain[0] can be read without a check.
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const std::filesystem::path out = arguments.plain[0];
    std::filesystem::create_directories(out);
    // Declared before the queue, application and window, so it is destroyed after them and the
    // package folder stays in force for as long as they may read icons. Without a second argument
    // it stays empty.
    std::optional<winui::ScopedPackageFolder> package;
    if (arguments.plain.size() > 1) package.emplace(arguments.plain[1]);
    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    kit::installSharedResources(*app);
    // Set before the window exists, so that the first layout already measures text the way the
    // pictures draw it. The setting is shared by the whole process and is cleared again at the
    // end.
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    auto window = winui::Window::create();
    window->appWindow().resize({1100, 760});
    Page page = buildPage();
    window->setContent(page.root);
    window->activate();
    queue.runUntilIdle();
    // Two digits typed into the code input, the focus moved on to the third field.
    page.code.fields[0]->focus(winui::FocusState::Keyboard);
    queue.runUntilIdle();
    // The queue runs after each digit so that the focus has moved before the next one is typed:
    // "4" goes into field 0, "7" into field 1, and the focus rests on field 2.
    for (const char16_t* digit : {u"4", u"7"}) {
      winui::typeText(*window->xamlRoot(), digit);
      queue.runUntilIdle();
    }
    winui::PictureReport report(out, "mq_kit_gallery_lists", std::cout);
    for (const auto& theme : winui::pageThemes) {
      app->setRequestedTheme(theme.theme);
      app->setHighContrast(theme.highContrast);
      queue.runUntilIdle();
      for (double scale : {1.0, 2.0}) {
        // A new scale can shift the layout by its rounding, so the layout is updated before the
        // row's position is read for the pointer.
        window->xamlRoot()->setRasterizationScale(scale);
        window->xamlRoot()->updateLayout();
        // The pointer rests on the second row, which shows its actions and highlight.
        const auto& hovered = *page.rowGrids.at(1);
        // The point (60, 12) lies inside the row and is turned into window coordinates. If fewer
        // than two rows were built, at(1) throws and the program ends with exit code 1.
        winui::pointerMoved(*window->xamlRoot(), winui::transformPoint(hovered, nullptr, {60, 12}));
        report.draw(*window->xamlRoot(), "gallery-lists", scale);
      }
    }
    report.write();
    // The queue is run once more after closing, so that work posted by the close is done while the
    // application and the queue still exist.
    window->close();
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_kit_gallery_lists: " << e.what() << "\n";
    return 1;
  }
}
