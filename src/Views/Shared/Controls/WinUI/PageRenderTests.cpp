/*
 * Checks `PageRender` and its setters with both real controls and bare `Event<int>` objects, which
 * let a test raise an event by hand. The handlers append what they hear to a vector, so silence
 * during a render or after `close` shows as an empty vector.
 */
#include "Views/Shared/Controls/WinUI/PageRender.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

// `section` compares records with `==`, which the defaulted operator supplies member by member.
struct Header {
  std::u16string title;
  bool busy = false;
  friend bool operator==(const Header&, const Header&) = default;
};

class PageRenderTest : public KitFixture {
 protected:
  PageRender render;
  std::vector<bool> commands;  // what the toggle sent as commands
};

TEST_F(PageRenderTest, ValueWrittenWhileRenderingNeverEchoesAsACommand) {
  auto toggle = std::make_shared<winui::CheckBox>();
  show(toggle);
  render.on(toggle->checked, [&](const auto&, auto&) { commands.push_back(true); });
  {
    auto scope = render.rendering();
    showChecked(*toggle, true);
  }
  // The scope has already ended here, so an event that the write had merely queued would now reach
  // an unguarded handler and fail the test.
  ui.queue().runUntilIdle();
  EXPECT_TRUE(commands.empty());
  // The render left the box checked, so it must be cleared first for the next line to be a change.
  // Only `checked` is subscribed, hence one command and not two.
  toggle->setIsChecked(false);
  toggle->setIsChecked(true);  // the user's change, outside a render
  EXPECT_EQ(commands, (std::vector<bool>{true}));
}

TEST_F(PageRenderTest, RenderThatThrowsLeavesThePageListening) {
  winui::Event<int> changed;
  std::vector<int> heard;
  render.on(changed, [&](int v) { heard.push_back(v); });
  try {
    auto scope = render.rendering();
    // Unwinding destroys `scope` before the catch block is entered, which is what lets the handler
    // hear the 4 below.
    throw std::runtime_error("a render failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(render.isRendering());
  changed.invoke(4);
  EXPECT_EQ(heard, (std::vector<int>{4}));
}

TEST_F(PageRenderTest, HandlerErrorBecomesAHandlerFailureNotAnException) {
  winui::Event<int> changed;
  render.on(changed, [&](int) { throw std::runtime_error("command refused"); });
  EXPECT_NO_THROW(changed.invoke(1));
  EXPECT_EQ(winui::takeHandlerFailures().size(), 1u);
}

TEST_F(PageRenderTest, CloseRevokesEveryHandlerAndLaterOnesAreNotAdded) {
  winui::Event<int> changed;
  std::vector<int> heard;
  render.on(changed, [&](int v) { heard.push_back(v); });
  // This handler is in no event and has no revoker, so `close` can reach it only through the
  // closed flag it shares. The negated value would tell its entries from the others'.
  auto copied = render.handler<int>([&](int v) { heard.push_back(-v); });
  render.close();
  render.on(changed, [&](int v) { heard.push_back(v); });
  changed.invoke(1);
  copied(2);  // a copy held elsewhere (a dialog's own event) is silent too
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(changed.empty());
}

TEST_F(PageRenderTest, SectionRendersOnlyWhenItDiffersAndKeepsTheOldOneAfterAThrow) {
  std::optional<Header> shown;
  int renders = 0;
  auto draw = [&](const Header&) { ++renders; };
  EXPECT_TRUE(render.section(shown, Header{u"A", false}, draw));
  EXPECT_FALSE(render.section(shown, Header{u"A", false}, draw));
  EXPECT_EQ(renders, 1);
  // The throw comes before `shown` is assigned, so "A" remains the section on record.
  EXPECT_THROW(render.section(shown, Header{u"B", true}, [](const Header&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(shown, (Header{u"A", false}));
  // The same "B" record is drawn now because it still differs from "A". The count is 2, as the
  // throwing render never touched it.
  EXPECT_TRUE(render.section(shown, Header{u"B", true}, draw));
  EXPECT_EQ(renders, 2);
}

TEST_F(PageRenderTest, SettersWriteOnlyWhatDiffers) {
  auto block = std::make_shared<winui::TextBlock>(u"Title");
  auto toggle = std::make_shared<winui::CheckBox>();
  show(block);
  show(toggle);
  struct Case {
    std::string_view name;
    bool wrote;
    bool expected;
  };
  // The setters run while this array is being built, from top to bottom, so the rows depend on
  // their order: "collapsed" is a change only because the block was visible in the row before, and
  // "name same" needs "name set" ahead of it. The loop only compares the recorded results.
  const Case cases[] = {
      {"same text", showText(*block, u"Title"), false},
      {"new text", showText(*block, u"Other"), true},
      {"visible already", showVisible(*block, true), false},
      {"collapsed", showVisible(*block, false), true},
      {"enabled already", showEnabled(*toggle, true), false},
      {"disabled", showEnabled(*toggle, false), true},
      {"unchecked already", showChecked(*toggle, false), false},
      {"opacity already", showOpacity(*block, 1.0), false},
      {"name set", showAccessibleName(*toggle, u"Keep"), true},
      {"name same", showAccessibleName(*toggle, u"Keep"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.wrote, c.expected);
  }
  EXPECT_EQ(block->text(), u"Other");
}

}  // namespace
}  // namespace murmurquill::winUI
