#include "Views/Welcome/WelcomeView.h"

#include <gtest/gtest.h>

#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n";
}

namespace murmurquill {
namespace {

class WelcomeViewTest : public winUI::testing::KitFixture {};

TEST_F(WelcomeViewTest, ContinuePassesTheCommandNumberTheScreenWasMadeWithAndNothingAfterClose) {
  std::vector<std::uint64_t> continued;
  auto view = WelcomeView::create(
      {u"Product", u"An illustration", u"Continue"}, [&](std::uint64_t command) { continued.push_back(command); }, 7);
  show(view->root());
  view->continueButton()->invoke();
  EXPECT_EQ(continued, std::vector<std::uint64_t>{7});
  const auto button = view->continueButton();
  view->close();
  button->invoke();
  EXPECT_EQ(continued.size(), 1u) << "a closed screen moves nothing on";
  EXPECT_EQ(view->root()->children().size(), 0u);
}

}  // namespace
}  // namespace murmurquill
