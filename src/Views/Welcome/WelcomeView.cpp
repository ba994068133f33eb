#include "Views/Welcome/WelcomeView.h"

#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// A drawn stand-in for the welcome animation: sound waves turning into lines of text.
std::shared_ptr<winui::Border> illustration(std::u16string_view accessibleName) {
  auto card = winui::XamlReader::load<winui::Border>(
      u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Background=\"{ThemeResource MqFillSubtle}\" BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\" "
      u"CornerRadius=\"24\" Width=\"748\" Height=\"400\"/>");
  card->setName(u"WelcomeIllustration");
  winUI::setAccessibleName(*card, accessibleName);
  auto row = std::make_shared<winui::StackPanel>();
  row->setOrientation(winui::Orientation::Horizontal);
  row->setSpacing(10);
  row->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  row->setVerticalAlignment(winui::VerticalAlignment::Center);
  const double waves[] = {40, 90, 140, 70, 120, 50, 100};
  for (double height : waves) {
    auto bar = winui::XamlReader::load<winui::Border>(
        u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
        u"Background=\"{ThemeResource MqIllustrationAccent}\" CornerRadius=\"6\" Width=\"12\"/>");
    bar->setHeight(height);
    bar->setVerticalAlignment(winui::VerticalAlignment::Center);
    row->children().append(bar);
  }
  auto lines = std::make_shared<winui::StackPanel>();
  lines->setSpacing(14);
  lines->setMargin({40, 0, 0, 0});
  lines->setVerticalAlignment(winui::VerticalAlignment::Center);
  for (double width : {220.0, 260.0, 180.0}) {
    auto line = winui::XamlReader::load<winui::Border>(
        u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
        u"Background=\"{ThemeResource MqTextSecondary}\" CornerRadius=\"5\" Height=\"10\"/>");
    line->setWidth(width);
    line->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    lines->children().append(line);
  }
  row->children().append(lines);
  card->setChild(row);
  return card;
}

}  // namespace

WelcomeView::WelcomeView(ContinueCommand onContinue, std::uint64_t contentCommand)
    : onContinue_(std::move(onContinue)), contentCommand_(contentCommand) {}

std::shared_ptr<WelcomeView> WelcomeView::create(const WelcomeUiState& state, ContinueCommand onContinue,
                                                 std::uint64_t contentCommand) {
  std::shared_ptr<WelcomeView> view(new WelcomeView(std::move(onContinue), contentCommand));
  view->build(state);
  return view;
}

void WelcomeView::build(const WelcomeUiState& state) {
  root_ = winUI::createPageRootGrid();
  root_->setName(u"WelcomePage");
  auto content = std::make_shared<winui::Grid>();
  content->setMaxWidth(1080);
  content->setMaxHeight(720);
  root_->children().append(content);
  auto column = std::make_shared<winui::StackPanel>();
  column->setWidth(748);
  column->setSpacing(32);
  column->setMargin({0, 96, 0, 0});
  column->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  auto lockup = winUI::createBrandLockup(state.productName, 44, 32, 16);
  lockup->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  column->children().append(lockup);
  column->children().append(illustration(state.illustrationAccessibleName));
  continue_ =
      winUI::button(state.continueLabel, {.kind = winUI::ButtonKind::accent, .size = winUI::ControlSize::regular});
  continue_->setName(u"WelcomeContinue");
  continue_->setWidth(436);
  continue_->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  std::weak_ptr<WelcomeView> weak = weak_from_this();
  continue_->click.add([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    auto view = weak.lock();
    if (!view || view->closed_ || !view->onContinue_) return;
    view->onContinue_(view->contentCommand_);
  });
  column->children().append(continue_);
  content->children().append(column);
}

void WelcomeView::close() {
  if (closed_) return;
  closed_ = true;
  onContinue_ = nullptr;
  root_->children().clear();
}

}  // namespace murmurquill
