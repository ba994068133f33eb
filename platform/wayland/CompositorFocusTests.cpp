#include "platform/wayland/CompositorFocus.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace murmurquill::platform::wayland {
namespace {

// The compositor reports its toplevels after every change; only a report whose activated window
// differs from the one before is a move of the focus (a title changed, a window opened behind or
// closed behind are not), and the first report only says where the focus is.
TEST(ActivationChangesTest, OnlyAnotherActivatedWindowIsAMove) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::uint64_t>> reports;
    std::vector<bool> moves;
  };
  const Case cases[] = {
      {"the first report", {1}, {false}},
      {"the first report with nothing in front", {std::nullopt}, {false}},
      {"the same window again (a title changed)", {1, 1, 1}, {false, false, false}},
      {"another window", {1, 2}, {false, true}},
      {"to none, then to a window", {1, std::nullopt, 3}, {false, true, true}},
      {"none twice", {1, std::nullopt, std::nullopt}, {false, true, false}},
      {"back to the first", {1, 2, 1}, {false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ActivationChanges changes;
    std::vector<bool> moves;
    for (const auto& report : c.reports) moves.push_back(changes.moved(report));
    EXPECT_EQ(moves, c.moves);
  }
}

TEST(CompositorFocusWatchTest, NoCompositorIsSaidPlainly) {
  std::string why;
  EXPECT_EQ(CompositorFocusWatch::start(nullptr, [] {}, &why), nullptr);
  EXPECT_EQ(why, "no compositor answers");
}

}  // namespace
}  // namespace murmurquill::platform::wayland
