/*
 * Checks the key cap row by its element structure and by resolved theme colours, then moves the
 * window's display scale to check the border arithmetic. Parts are found by the names the builder
 * gives them, and the caps have to be shown first, since their scale handlers are registered on
 * Loaded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using winui::testing::argbOf;

using KeycapTest = KitFixture;

std::shared_ptr<winui::StackPanel> rowOfKeys(const std::shared_ptr<winui::ContentControl>& c) {
  return winui::as<winui::StackPanel>(c->content().object());
}

// Three keys and two plus signs make five children, so the keys sit at the even indices 0, 2 and
// 4. Shift, at index 2, is pressed in both sizes, but its face changes colour in the extra-large
// one alone.
TEST_F(KeycapTest, KeysAreJoinedByPlusAndOnlyTheExtraLargePressedKeyLooksPressed) {
  const std::vector<ShortcutKeycap> none;
  EXPECT_EQ(rowOfKeys(shortcutKeycaps(u"None", none, KeycapSize::Small))->children().size(), 0u);
  const std::vector<ShortcutKeycap> keys{{u"Ctrl", false}, {u"Shift", true}, {u"Space", false}};
  auto large = shortcutKeycaps(u"Dictate", keys, KeycapSize::ExtraLarge);
  show(large);
  auto row = rowOfKeys(large);
  ASSERT_EQ(row->children().size(), 5u);
  EXPECT_EQ(winui::as<winui::TextBlock>(row->children().at(1))->text(), u"+");
  auto faceOf = [&](std::size_t i) { return findTemplatePart<winui::Border>(row->children().at(i), u"MqKeycapFace"); };
  EXPECT_EQ(argbOf(faceOf(2)->getValue(winui::Border::BackgroundProperty())), 0xFF2D66D9u);
  EXPECT_EQ(argbOf(faceOf(0)->getValue(winui::Border::BackgroundProperty())), 0xFFF8F8F6u);
  EXPECT_EQ(winui::AutomationProperties::getName(*large), u"Dictate");
  auto small = shortcutKeycaps(u"Dictate", keys, KeycapSize::Small);
  show(small);
  EXPECT_EQ(argbOf(findTemplatePart<winui::Border>(rowOfKeys(small)->children().at(2), u"MqKeycapFace")
                       ->getValue(winui::Border::BackgroundProperty())),
            0xFFFFFFFFu)
      << "pressed is ignored by other sizes";
}

TEST_F(KeycapTest, OutlinesAndBordersSnapToWholeDevicePixelsAndFollowTheScale) {
  const std::vector<ShortcutKeycap> keys{{u"Alt", false}};
  auto outlined = shortcutKeycaps(u"Alt", keys, KeycapSize::Medium);
  auto plain = shortcutKeycaps(u"Alt", keys, KeycapSize::Inline);
  show(outlined);
  show(plain);
  auto outline = findTemplatePart<winui::Border>(rowOfKeys(outlined)->children().at(0), u"MqKeycapOutline");
  auto face = findTemplatePart<winui::Border>(rowOfKeys(plain)->children().at(0), u"MqKeycapFace");
  struct Case {
    double scale, outline, face;
  };
  // At 1.5 the outline works out as floor(0.75) = 0 pixels, is raised to 1 and comes to 1 / 1.5
  // units. At 2 the two columns part: one pixel for the outline, two for the face border.
  for (const auto& c : {Case{1, 1, 1}, Case{1.25, 0.8, 0.8}, Case{1.5, 1 / 1.5, 1 / 1.5}, Case{2, 0.5, 1}}) {
    SCOPED_TRACE(c.scale);
    window->xamlRoot()->setRasterizationScale(c.scale);
    EXPECT_NEAR(outline->borderThickness().left, c.outline, 1e-9);
    EXPECT_NEAR(outline->margin().top, -(c.outline - 0.5), 1e-9);
    EXPECT_NEAR(outline->get<winui::CornerRadius>(winui::Border::CornerRadiusProperty()).topLeft, 8 + c.outline - 0.5,
                1e-9);
    EXPECT_NEAR(face->borderThickness().left, c.face, 1e-9);
    EXPECT_NEAR(face->height(), 20 + 2 * c.face, 1e-9);
  }
  // Clearing the tree unloads the faces. The outline then keeps the 0.5 from scale 2; a handler
  // still registered would set it to 1.
  root->children().clear();
  window->xamlRoot()->setRasterizationScale(1);
  EXPECT_NEAR(outline->borderThickness().left, 0.5, 1e-9) << "no handler is left on the root after unload";
}

}  // namespace
}  // namespace murmurquill::winUI
