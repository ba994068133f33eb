// The control kit's gallery: one page built from the kit's real factories (buttons of every
// kind and size, loading and icon buttons, text inputs, an open combo box; a text box scrolled
// to the end of a long paste: gallery-long-text-*.png; boxes scrolled by pixels, a selection,
// right-to-left text and combining marks: gallery-scrolled-text-*.png), drawn to PNG files
// in the light, dark and high-contrast themes at scales 1 and 2, each checked by the page checker
// (PictureReport.h).
//
//   mq_kit_gallery <folder> [package folder]
//
// The package folder (default: the program's own) holds the "assets" the icons read.

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/FilterChip.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/KitComboBox.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "Views/Shared/Controls/WinUI/gallery/MenusGallery.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlReader.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace winui = murmurquill::platform::winui;
namespace kit = murmurquill::winUI;

namespace {

std::shared_ptr<winui::StackPanel> row(double spacing = 12) {
  auto r = std::make_shared<winui::StackPanel>();
  r->setOrientation(winui::Orientation::Horizontal);
  r->setSpacing(spacing);
  return r;
}

std::shared_ptr<winui::TextBlock> heading(const char16_t* text) {
  auto t = winui::XamlReader::load<winui::TextBlock>(
      u"<TextBlock xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Foreground=\"{ThemeResource MqTextSecondary}\" FontSize=\"13\" FontWeight=\"SemiBold\"/>");
  t->setText(text);
  return t;
}

struct Shown {
  std::shared_ptr<winui::ComboBox> combo;
  std::shared_ptr<winui::Button> tooltipTarget;
  std::vector<kit::FilterChip> chips;
};

std::shared_ptr<winui::Grid> buildPage(Shown& shown) {
  auto& combo = shown.combo;
  auto page = kit::createPageRootGrid();
  auto column = std::make_shared<winui::StackPanel>();
  column->setSpacing(14);
  column->setMargin({32, 28, 32, 28});
  page->children().append(column);
  column->children().append(kit::createBrandLockup(u"MurmurQuill", 32, 20, 8));

  column->children().append(heading(u"Buttons by kind"));
  auto kinds = row();
  const char16_t* names[] = {u"Standard", u"Accent",   u"Destructive", u"Text",
                             u"Link",     u"Selected", u"Icon",        u"Primary"};
  for (int k = 0; k < 8; ++k)
    kinds->children().append(kit::button(names[k], {.kind = static_cast<kit::ButtonKind>(k)}));
  column->children().append(kinds);

  column->children().append(heading(u"Sizes"));
  auto sizes = row();
  const char16_t* sizeNames[] = {u"Pill",  u"Large",  u"Regular",    u"Extra large",
                                 u"Small", u"Medium", u"Wide large", u"Wide regular"};
  for (int s = 0; s < 8; ++s)
    sizes->children().append(
        kit::button(sizeNames[s], {.kind = kit::ButtonKind::accent, .size = static_cast<kit::ControlSize>(s)}));
  column->children().append(sizes);

  column->children().append(heading(u"States and content"));
  auto states = row();
  states->children().append(kit::button(u"Disabled", {.kind = kit::ButtonKind::accent, .enabled = false}));
  states->children().append(kit::button(u"Saving", {.kind = kit::ButtonKind::primary, .loading = true}));
  auto withIcon = kit::button(u"Search", {});
  kit::setButtonIconContent(*withIcon, u"Search", u"Icons/Actions/search.svg", {.iconSize = 16});
  states->children().append(withIcon);
  states->children().append(kit::sizedButton(u"Add", {}));
  states->children().append(
      kit::actionButton(u"Add", {.kind = kit::ButtonKind::icon, .size = kit::ControlSize::medium}));
  states->children().append(kit::backButton(u"Back"));
  states->children().append(kit::carouselButton(u"Next", kit::CarouselButtonLook::disc));
  states->children().append(kit::button(u"Terms", {.kind = kit::ButtonKind::link, .underlined = true}));
  column->children().append(states);

  column->children().append(heading(u"Text inputs"));
  auto inputs = row();
  inputs->children().append(kit::textBox(u"Email", u"you@example.com", {}));
  inputs->children().append(kit::passwordBox(u"Password", u"Password", {.showError = true}));
  column->children().append(inputs);
  auto inputs2 = row();
  inputs2->children().append(
      kit::searchBox(kit::textBox(u"Search", u"Search words", {.size = kit::ControlSize::extraLarge})));
  combo = kit::comboBox(u"Language", kit::ControlSize::regular, kit::ComboBoxItemsLayout::Stack, 0);
  for (const char16_t* item : {u"English", u"Deutsch", u"Français", u"Español"})
    combo->appendItem(std::u16string(item));
  combo->setSelectedIndex(0);
  inputs2->children().append(combo);
  column->children().append(inputs2);

  column->children().append(heading(u"Key caps"));
  auto caps = row(24);
  const std::vector<kit::ShortcutKeycap> keys{{u"Ctrl", false}, {u"Shift", true}, {u"Space", false}};
  for (auto size :
       {kit::KeycapSize::Inline, kit::KeycapSize::Small, kit::KeycapSize::Large, kit::KeycapSize::ExtraLarge}) {
    // Each row keeps its own height (a stretched row would stretch its shadows with it).
    auto keycaps = kit::shortcutKeycaps(u"Dictate", keys, size);
    keycaps->setVerticalAlignment(winui::VerticalAlignment::Center);
    caps->children().append(keycaps);
  }
  column->children().append(caps);

  column->children().append(heading(u"Surfaces, filter chips and a tooltip"));
  auto surfaces = row(24);
  for (const auto& [key, blur, offset] : {std::tuple{u"MqShadowLg", 24.0, 8.0}, std::tuple{u"MqShadowMd", 6.0, 2.0}}) {
    auto text = kit::themedTextBlock(key, {.fontSize = 14, .semibold = true, .brushKey = u"MqTextPrimary"});
    text->setMargin({20, 18, 20, 18});
    auto card = kit::shadowSurface(text, 16, blur, offset, key);
    card->setVerticalAlignment(winui::VerticalAlignment::Top);
    surfaces->children().append(card);
  }
  shown.chips.emplace_back(u"Icons/Actions/search.svg", kit::FilterChip::Options{});
  shown.chips.emplace_back(u"", kit::FilterChip::Options{.accentPrefix = true});
  shown.chips.emplace_back(u"", kit::FilterChip::Options{});
  const char16_t* labels[] = {u"All words", u"Added", u"Learned"};
  for (std::size_t i = 0; i < shown.chips.size(); ++i) {
    kit::applyFilterChipStyle(shown.chips[i], labels[i], i == 0);
    shown.chips[i].surface->setVerticalAlignment(winui::VerticalAlignment::Top);
    surfaces->children().append(shown.chips[i].surface);
  }
  shown.tooltipTarget = kit::button(u"+", {.kind = kit::ButtonKind::icon});
  shown.tooltipTarget->setMargin({40, 40, 0, 0});
  shown.tooltipTarget->setVerticalAlignment(winui::VerticalAlignment::Top);
  surfaces->children().append(shown.tooltipTarget);
  column->children().append(surfaces);
  return page;
}

// A one-line box holding a long paste (two million units) with the caret at its end, focused:
// the box shows the end of the text and its caret, in every theme and at both scales.
void drawLongTextScene(winui::PictureReport& report, winui::Application& app,
                       murmurquill::platform::winui::DispatcherQueueTestControl& queue) {
  auto window = winui::Window::create();
  window->appWindow().resize({520, 150});
  auto page = std::make_shared<winui::StackPanel>();
  page->setSpacing(8);
  page->setMargin({24, 24, 24, 24});
  page->children().append(heading(u"A long paste, caret at its end"));
  auto box = kit::textBox(u"Pasted text", u"Paste here", {});
  box->setWidth(420);
  std::u16string text;
  const std::u16string words = u"dictate the words you mean ";
  while (text.size() < 2'000'000) text += words;
  text += u"and this is where the text ends.";
  box->setText(text);
  page->children().append(box);
  window->setContent(page);
  window->activate();
  queue.runUntilIdle();
  box->focus(winui::FocusState::Keyboard);
  box->select(static_cast<std::int32_t>(text.size()), 0);
  queue.runUntilIdle();
  for (const auto& theme : winui::pageThemes) {
    app.setRequestedTheme(theme.theme);
    app.setHighContrast(theme.highContrast);
    queue.runUntilIdle();
    for (double scale : {1.0, 2.0}) report.draw(*window->xamlRoot(), "gallery-long-text", scale);
  }
  window->close();
  queue.runUntilIdle();
}

// One-line boxes scrolled by pixels, in every theme and at both scales: a focused box with a
// selection in the middle of a long line (the scroll stops between glyphs), a right-to-left line
// shown from its start (on its right), and a line of combining marks shown to its end.
void drawScrolledTextScene(winui::PictureReport& report, winui::Application& app,
                           murmurquill::platform::winui::DispatcherQueueTestControl& queue) {
  auto window = winui::Window::create();
  window->appWindow().resize({520, 330});
  auto page = std::make_shared<winui::StackPanel>();
  page->setSpacing(8);
  page->setMargin({24, 24, 24, 24});
  page->children().append(heading(u"Text boxes scrolled sideways"));
  const auto repeated = [](std::u16string_view piece, std::size_t times) {
    std::u16string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const auto addBox = [&](std::u16string_view header, std::u16string text) {
    auto box = kit::textBox(std::u16string(header), u"", {});
    box->setWidth(420);
    box->setText(std::move(text));
    page->children().append(box);
    return box;
  };
  const std::u16string words = repeated(u"dictate the words you mean, ", 12);
  auto selected = addBox(u"A selection in the middle", words);
  auto hebrew = addBox(u"Right to left, from its start", repeated(u"שלום עולם ", 20));
  const std::u16string marks = repeated(u"café ", 40);
  auto combining = addBox(u"Combining marks, to the end", marks);
  window->setContent(page);
  window->activate();
  queue.runUntilIdle();
  combining->select(static_cast<std::int32_t>(marks.size()), 0);
  hebrew->select(0, 0);
  selected->focus(winui::FocusState::Keyboard);
  // A caret far right, then a selection back over a few words: the text scrolled to show them.
  selected->select(static_cast<std::int32_t>(words.size() - 40), 0);
  queue.runUntilIdle();
  selected->select(static_cast<std::int32_t>(words.size() / 2), 23);
  queue.runUntilIdle();
  for (const auto& theme : winui::pageThemes) {
    app.setRequestedTheme(theme.theme);
    app.setHighContrast(theme.highContrast);
    queue.runUntilIdle();
    for (double scale : {1.0, 2.0}) report.draw(*window->xamlRoot(), "gallery-scrolled-text", scale);
  }
  window->close();
  queue.runUntilIdle();
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments =
      murmurquill::platform::parseProgramArguments(argc, argv,
                                                   {.program = "mq_kit_gallery",
                                                    .usage = "usage: mq_kit_gallery <folder> [package folder]\n",
                                                    .minPlain = 1,
                                                    .maxPlain = 2});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const std::filesystem::path out = arguments.plain[0];
    std::filesystem::create_directories(out);
    std::optional<winui::ScopedPackageFolder> package;
    if (arguments.plain.size() > 1) package.emplace(arguments.plain[1]);
    auto controller = murmurquill::platform::winui::DispatcherQueueController::createOnCurrentThread(
        murmurquill::platform::winui::DispatcherQueueTime::manual);
    murmurquill::platform::winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    kit::installSharedResources(*app);
    // Every pass measures text as the pictures draw it, so nothing moves between passes.
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    winui::PictureReport report(out, "mq_kit_gallery", std::cout);
    auto window = winui::Window::create();
    window->appWindow().resize({1100, 720});
    Shown shown;
    window->setContent(buildPage(shown));
    window->activate();
    queue.runUntilIdle();
    shown.combo->setIsDropDownOpen(true);
    queue.runUntilIdle();
    auto tooltip = kit::iconButtonTooltip(shown.tooltipTarget, u"Add a word", {.showArrow = true});
    winui::pointerMoved(*window->xamlRoot(), {0, 0});
    {
      window->xamlRoot()->updateLayout();
      const auto at = winui::transformPoint(*shown.tooltipTarget, nullptr, {});
      winui::pointerMoved(*window->xamlRoot(), {at.x + 4, at.y + 4});
    }
    queue.runUntilIdle();
    for (const auto& theme : winui::pageThemes) {
      app->setRequestedTheme(theme.theme);
      app->setHighContrast(theme.highContrast);
      queue.runUntilIdle();

      for (double scale : {1.0, 2.0}) {
        // The label closes when its button moves (as a new scale moves it by its rounding), so it
        // is opened again once the page sits at the scale it is drawn at. It lies outside the
        // page's tree and takes the page's theme when it opens.
        window->xamlRoot()->setRasterizationScale(scale);
        tooltip->setIsOpen(false);
        tooltip->setRequestedTheme(shown.tooltipTarget->actualTheme());
        tooltip->setIsOpen(true);
        report.draw(*window->xamlRoot(), "gallery", scale);
      }
      // The same page under a confirmation dialog with a destructive default button.
      kit::DialogOptions options;
      options.primaryKind = kit::ButtonKind::destructive;
      options.defaultButton = winui::ContentDialogButton::Primary;
      options.confirmationLayout = true;
      auto dialog =
          kit::contentDialog(window->xamlRoot(), u"Delete this note?",
                             u"The note and its recording are removed from this computer. This cannot be undone.",
                             u"Delete", u"Cancel", options);
      tooltip->setIsOpen(false);
      dialog->showAsync();
      queue.runUntilIdle();
      for (double scale : {1.0, 2.0}) report.draw(*window->xamlRoot(), "gallery-dialog", scale);
      dialog->hide();
      queue.runUntilIdle();
      queue.advanceBy(std::chrono::seconds(1));  // its closing transition
    }
    kit::gallery::drawMenusGallery(report, *app, queue);
    drawLongTextScene(report, *app, queue);
    drawScrolledTextScene(report, *app, queue);
    report.write();
    window->close();
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_kit_gallery: " << e.what() << "\n";
    return 1;
  }
}
