/*
 * Runs the welcome screen against scripted web pages and a queue whose clock the tests move by
 * hand. Messages, failed navigations and elapsed time are fed in, then the cover, the animation
 * and the Continue callback are checked. The fixture records each page the runtime asks for, so a
 * test can speak as the newest one or prove that none was made.
 */
#include "Views/Welcome/WelcomeView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebView.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

class WelcomeViewTest : public winUI::testing::KitFixture {
 protected:
  // Declared before `runtime`, whose factory appends to it: members are destroyed in reverse
  // order, so the list outlives the factory.
  std::vector<std::shared_ptr<platform::webview::ScriptedWebPage>> pages;
  platform::webview::ScopedWebViewRuntime runtime{
      [this](const std::u16string&) -> std::shared_ptr<platform::webview::IWebViewPage> {
        pages.push_back(std::make_shared<platform::webview::ScriptedWebPage>());
        return pages.back();
      }};
  std::shared_ptr<WelcomeView> make() {
    auto view = WelcomeView::create(
        {u"Product", u"An illustration", u"Continue"}, [](std::uint64_t) {}, 1);
    show(view->root());
    return view;
  }
  // Needs a page to exist already. The text is JSON, so a plain string carries its own quotes, and
  // draining the queue lets the view react before the next check.
  void pageSays(const char16_t* json) {
    pages.back()->context()->postMessageFrom(u"about:blank", json);
    ui.queue().runUntilIdle();
  }
};

TEST_F(WelcomeViewTest, TheCoverHidesTheScreenUntilTheAnimationIsReady) {
  auto view = make();
  EXPECT_EQ(view->cover()->visibility(), platform::winui::Visibility::Visible);
  EXPECT_EQ(view->animation()->root()->width(), 748);
  EXPECT_EQ(view->animation()->root()->height(), 400);
  pageSays(u"\"ready\"");
  EXPECT_EQ(view->cover()->visibility(), platform::winui::Visibility::Collapsed);
  pageSays(u"\"complete\"");
  EXPECT_EQ(view->cover()->visibility(), platform::winui::Visibility::Collapsed);
  view->close();
}

TEST_F(WelcomeViewTest, AnAnimationThatNeverLoadsStillUncoversTheButton) {
  auto view = make();
  // Reports a failed navigation; the cover must go without the clock being moved.
  pages.back()->context()->completeNavigation(false);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view->animation()->isDegraded());
  EXPECT_EQ(view->cover()->visibility(), platform::winui::Visibility::Collapsed);
  view->close();
  // Silent until the deadline: the screen is uncovered at the latest then.
  auto silent = make();
  ui.queue().advanceBy(
      std::chrono::duration_cast<platform::winui::TimeSpan>(std::chrono::seconds(AnimationView::deadlineSeconds)));
  EXPECT_EQ(silent->cover()->visibility(), platform::winui::Visibility::Collapsed);
  silent->close();
}

TEST_F(WelcomeViewTest, ClosingWhileTheAnimationStartsStopsIt) {
  // Set before the view is made, so that `close` arrives while the web view's start is still
  // pending.
  runtime.script().holdEnsureCore = true;
  auto view = make();
  // `close` resets the view's own pointer, so the checks below need this copy.
  auto animation = view->animation();
  view->close();
  runtime.releaseHeld();
  ui.queue().advanceBy(std::chrono::duration_cast<platform::winui::TimeSpan>(std::chrono::minutes(5)));
  EXPECT_TRUE(pages.empty()) << "nothing loads once closed";
  EXPECT_FALSE(animation->isDegraded());
  EXPECT_TRUE(animation->webView()->isClosed());
}

TEST_F(WelcomeViewTest, ContinuePassesTheCommandNumberTheScreenWasMadeWithAndNothingAfterClose) {
  std::vector<std::uint64_t> continued;
  auto view = WelcomeView::create(
      {u"Product", u"An illustration", u"Continue"}, [&](std::uint64_t command) { continued.push_back(command); }, 7);
  show(view->root());
  view->continueButton()->invoke();
  EXPECT_EQ(continued, std::vector<std::uint64_t>{7});
  // The button outlives `close` here, so the second `invoke` is a late click and the count must
  // stay at 1.
  const auto button = view->continueButton();
  view->close();
  button->invoke();
  EXPECT_EQ(continued.size(), 1u) << "a closed screen moves nothing on";
  EXPECT_EQ(view->root()->children().size(), 0u);
}

}  // namespace
}  // namespace murmurquill
