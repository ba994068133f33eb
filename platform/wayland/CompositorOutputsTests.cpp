/*
 * Feeds hand-written replies to the parser and compares whole output lists, then tries the socket
 * query where nothing can answer. No running compositor is needed. The expected values keep two
 * outcomes apart: an empty list for JSON without a usable output, and nullopt for text that is not
 * JSON.
 */
#include "platform/wayland/CompositorOutputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill::platform::wayland {
namespace {

// What the compositor's GET_OUTPUTS reply tells: the active outputs' rectangles in the layout and
// which one has the focus; whatever is not a usable output is left out rather than guessed at.
TEST(SwayOutputsTest, ActiveOutputsWithUsableRectanglesAndTheFocusedOne) {
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::vector<CompositorOutput>> outputs;
  };
  // Each unusable entry breaks one rule: width 0, no "rect", a right edge at 32000 + 1000 = 33000
  // past 32767, and an x given as a string.
  const Case cases[] = {
      {"two outputs side by side, the second focused",
       R"([{"name":"HEADLESS-1","active":true,"focused":false,"rect":{"x":0,"y":0,"width":1280,"height":800}},)"
       R"({"name":"HEADLESS-2","active":true,"focused":true,"rect":{"x":1280,"y":0,"width":1024,"height":768}}])",
       std::vector<CompositorOutput>{{0, 0, 1280, 800, false}, {1280, 0, 1024, 768, true}}},
      {"an inactive output is no monitor",
       R"([{"active":false,"rect":{"x":0,"y":0,"width":800,"height":600}},)"
       R"({"active":true,"rect":{"x":0,"y":0,"width":640,"height":480}}])",
       std::vector<CompositorOutput>{{0, 0, 640, 480, false}}},
      {"no size, no rectangle, a rectangle past the X limit, numbers as text",
       R"([{"active":true,"rect":{"x":0,"y":0,"width":0,"height":600}},{"active":true},)"
       R"({"active":true,"rect":{"x":32000,"y":0,"width":1000,"height":600}},)"
       R"({"active":true,"rect":{"x":"0","y":0,"width":800,"height":600}}])",
       std::vector<CompositorOutput>{}},
      {"not an array", R"({"error":"unknown"})", std::vector<CompositorOutput>{}},
      {"no JSON", "i3-ipc\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseSwayOutputs(c.reply), c.outputs);
  }
}

// An empty path is refused before a socket is made, and a missing one fails at connect, so neither
// call should use up its 100 ms.
TEST(SwayOutputsTest, NoCompositorAtTheSocketGivesNothing) {
  EXPECT_FALSE(swayOutputs("", std::chrono::milliseconds(100)));
  EXPECT_FALSE(swayOutputs("/nonexistent/sway-ipc.sock", std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace murmurquill::platform::wayland
