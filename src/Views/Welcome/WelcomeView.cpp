/*
 * Lays out the brand lockup, the animation and the Continue button in one column and puts a cover
 * over them. The view observes its own animation, and the ready or the degraded call collapses
 * that cover. A click on Continue hands the stored command number to the callback. `close` ends
 * all of this, but the view keeps its root, button and cover objects.
 */
#include "Views/Welcome/WelcomeView.h"

#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/EntryVisuals/AnimationView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

}  // namespace

WelcomeView::WelcomeView(ContinueCommand onContinue, std::uint64_t contentCommand)
    : onContinue_(std::move(onContinue)), contentCommand_(contentCommand) {}

std::shared_ptr<WelcomeView> WelcomeView::create(const WelcomeUiState& state, ContinueCommand onContinue,
                                                 std::uint64_t contentCommand) {
  // `build` takes `shared_from_this`, which throws until a `shared_ptr` owns the view, so it can't
  // run from the constructor.
  std::shared_ptr<WelcomeView> view(new WelcomeView(std::move(onContinue), contentCommand));
  view->build(state);
  return view;
}

void WelcomeView::build(const WelcomeUiState& state) {
  auto scope = render_.rendering();
  root_ = winUI::createPageRootGrid();
  root_->setName(u"WelcomePage");
  auto content = std::make_shared<winui::Grid>();
  content->setMaxWidth(1080);
  content->setMaxHeight(720);
  root_->children().append(content);
  auto column = std::make_shared<winui::StackPanel>();
  // At the full content width of 1080 the centred column leaves (1080 - 748) / 2 = 166 on each
  // side.
  column->setWidth(748);
  column->setSpacing(32);
  column->setMargin({0, 96, 0, 0});
  column->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  auto lockup = winUI::createBrandLockup(state.productName, 44, 32, 16);
  lockup->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  column->children().append(lockup);
  animation_ = AnimationView::create(std::u16string(AnimationView::welcomePage), state.illustrationAccessibleName,
                                     std::weak_ptr<IAnimationObserver>(shared_from_this()));
  animation_->root()->setWidth(748);
  animation_->root()->setHeight(400);
  animation_->root()->setName(u"WelcomeIllustration");
  column->children().append(animation_->root());
  continue_ =
      winUI::button(state.continueLabel, {.kind = winUI::ButtonKind::accent, .size = winUI::ControlSize::regular});
  continue_->setName(u"WelcomeContinue");
  continue_->setWidth(436);
  continue_->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  // The view owns the button, so a strong pointer in the click handler would form a cycle and keep
  // both alive.
  std::weak_ptr<WelcomeView> weak = weak_from_this();
  render_.on(continue_->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    auto view = weak.lock();
    if (!view || view->render_.isClosed() || !view->onContinue_) return;
    view->onContinue_(view->contentCommand_);
  });
  column->children().append(continue_);
  content->children().append(column);
  // The cover keeps the lockup, the animation and the button hidden together until the page
  // is ready (or gave up), so the screen never shows an empty browser area.
  cover_ = winUI::createPageRootGrid();
  cover_->setName(u"WelcomeCover");
  // Appended after the column and into the same grid cell, so it is drawn on top.
  content->children().append(cover_);
}

void WelcomeView::onAnimationReady() {
  if (cover_) cover_->setVisibility(winui::Visibility::Collapsed);
}

void WelcomeView::onAnimationDegraded() {
  if (cover_) cover_->setVisibility(winui::Visibility::Collapsed);
}

void WelcomeView::close() {
  // A second call stops here, before it touches anything already released.
  if (render_.isClosed()) return;
  render_.close();
  onContinue_ = nullptr;
  if (animation_) animation_->close();
  animation_.reset();
  // The root itself stays valid for callers that still hold it, only emptied.
  root_->children().clear();
}

}  // namespace murmurquill
