/*
 * Builds a row of key caps from a table of sizes, each cap a Grid that layers a shadow, a face
 * and, for some sizes, a separate outline. Colours come from theme resources in parsed markup,
 * while measurements are set in code from the table. Border widths depend on the display scale,
 * which is known once a face is in a window, so each face computes them on Loaded and again
 * whenever its root reports a change. Each face's registration is dropped on unload and renewed on
 * the next load.
 */
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"

#include <algorithm>
#include <cmath>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/Event.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// The measurements of one key cap size, in layout units. With outline set, the hairline is drawn
// by a second Border over the face and the face has no border of its own.
struct SizeRow {
  double faceHeight, faceMinWidth;
  winui::Thickness facePadding;
  bool outline;
  double textSize;
  std::int32_t textWeight;
  double plusSize;  // 0: the default size
  std::int32_t plusWeight;
  double spacing;
  winui::Thickness rowPadding;
  // How far the shadow is shifted down, and so how much of it shows below the face.
  double shadow;
};

SizeRow rowOf(KeycapSize size) {
  switch (size) {
    case KeycapSize::Inline:
      // The face height of 22 holds until the face is loaded; scaleUpdate then sets 20 plus two
      // borders, which is 22 again at scale 1.
      return {22, 0, {8, 0, 8, 0}, false, 12, 400, 0, 400, 4, {0, 0, 0, 2}, 1};
    case KeycapSize::Small:
      return {24, 0, {8, 0, 8, 2}, true, 12, 400, 18, 600, 4, {0, 0, 0, 2}, 1};
    case KeycapSize::Medium:
      return {28, 0, {8, 0, 8, 2}, true, 14, 400, 18, 600, 4, {0, 0, 0, 2}, 1};
    case KeycapSize::Large:
      return {36, 0, {8, 0, 8, 2}, true, 14, 400, 28, 600, 4, {0, 0, 0, 2}, 1};
    case KeycapSize::ExtraLarge:
      return {52, 38, {14, 0, 14, 0}, false, 14, 600, 14, 400, 8, {20, 20, 20, 20}, 2};
    // Serves Compact as well as values outside the enumeration.
    default:
      return {22, 0, {8, 0, 8, 2}, true, 14, 400, 0, 400, 4, {0, 0, 0, 2}, 1};
  }
}

constexpr std::u16string_view ns = u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ";

// The tag and attributes are pasted in unescaped, so they have to be well-formed markup. Parsing
// is what lets a ThemeResource reference follow the theme; a brush set from code would stay fixed.
template <class T>
std::shared_ptr<T> parse(std::u16string_view tag, std::u16string_view attributes) {
  return winui::XamlReader::load<T>(u"<" + std::u16string(tag) + u" " + std::u16string(ns) +
                                    std::u16string(attributes) + u"/>");
}

// Picks a border of p whole device pixels, at least one, and converts it back to layout units as
// t. At scale 2 an outline gets floor(2 * 0.5) = 1 pixel, so t is 0.5, while a plain face border
// gets 2 pixels, so t is 1. At 1.25 both get 1 pixel, so t is 0.8. Does nothing if the face is
// gone or not in a window yet.
void scaleUpdate(const std::weak_ptr<winui::Border>& weakFace, KeycapSize size, bool outline,
                 const std::weak_ptr<winui::Border>& weakOutline) {
  auto face = weakFace.lock();
  if (!face) return;
  auto root = face->xamlRoot();
  if (!root) return;
  const double scale = root->rasterizationScale();
  const double p = std::max(1.0, std::floor(scale * (outline ? 0.5 : 1.0)));
  const double t = p / scale;
  if (outline) {
    if (auto o = weakOutline.lock()) {
      o->setValue(winui::Border::BorderThicknessProperty(), winui::Thickness{t, t, t, t});
      // The outline grows outwards by t - 0.5, which keeps its inner edge half a unit inside the
      // face at every scale. With t = 1 the margin is -0.5 and the radius 8.5; with t = 0.5 the
      // margin is 0 and the radius 8.
      o->setMargin({-(t - 0.5), -(t - 0.5), -(t - 0.5), -(t - 0.5)});
      const double r = 8 + t - 0.5;
      o->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{r, r, r, r});
    }
  } else {
    face->setValue(winui::Border::BorderThicknessProperty(), winui::Thickness{t, t, t, t});
  }
  if (size == KeycapSize::Inline) face->setHeight(20 + 2 * t);
}

}  // namespace

// Can be called repeatedly: once root is cleared, a further call finds nothing to remove. If the
// root has already gone, its handler list went with it.
void KeycapScaleSubscription::reset() {
  if (auto r = root.lock()) r->changed.remove(token);
  root.reset();
  token = {};
}

std::shared_ptr<winui::ContentControl> shortcutKeycaps(std::u16string_view accessibleName,
                                                       std::span<const ShortcutKeycap> keycaps, KeycapSize size) {
  const auto table = rowOf(size);
  auto control =
      parse<winui::ContentControl>(u"ContentControl", u"Foreground='{ThemeResource MqTextPrimary}' IsTabStop='False'");
  // Takes back the 2 units of bottom padding that the rows other than ExtraLarge keep for the
  // shadow, so the shadow does not push the neighbours down.
  control->setMargin({0, 0, 0, -2});
  setAccessibleName(*control, accessibleName);
  auto row = std::make_shared<winui::StackPanel>();
  row->setOrientation(winui::Orientation::Horizontal);
  row->setSpacing(table.spacing);
  row->setValue(winui::StackPanel::PaddingProperty(), table.rowPadding);
  // Rounding is turned off here and on the layers below because it would snap fractional sizes
  // such as 0.8 and undo the pixel arithmetic in scaleUpdate.
  row->setValue(winui::FrameworkElement::UseLayoutRoundingProperty(), false);
  bool first = true;
  for (const auto& key : keycaps) {
    // A plus sign goes before each key but the first, so three keys give five children and an
    // empty span gives an empty row.
    if (!first) {
      auto plus = std::make_shared<winui::TextBlock>(u"+");
      plus->setVerticalAlignment(winui::VerticalAlignment::Center);
      plus->setValue(winui::TextBlock::FontFamilyProperty(), std::u16string(u"Segoe UI Variable"));
      if (table.plusSize > 0) plus->setValue(winui::TextBlock::FontSizeProperty(), table.plusSize);
      plus->setValue(winui::TextBlock::FontWeightProperty(), table.plusWeight);
      row->children().append(plus);
    }
    first = false;
    const bool pressed = size == KeycapSize::ExtraLarge && key.pressed;
    std::u16string faceBrush = u"MqSurface", borderBrush = u"MqKeycapBorder";
    if (size == KeycapSize::Inline) faceBrush = u"MqPageBackground";
    // Face and border share one brush here, so the border does not show against the face.
    if (size == KeycapSize::ExtraLarge) faceBrush = borderBrush = pressed ? u"MqKeycapPressed" : u"MqPageBackground";
    auto face = parse<winui::Border>(u"Border", u"Background='{ThemeResource " + faceBrush +
                                                    u"}' BorderBrush='{ThemeResource " + borderBrush +
                                                    u"}' BorderThickness='1' CornerRadius='8'");
    face->setName(u"MqKeycapFace");
    face->setValue(winui::FrameworkElement::UseLayoutRoundingProperty(), false);
    // The background runs under the border to its outer edge, so the border is drawn over the
    // face's own colour.
    face->setValue(winui::Border::BackgroundSizingProperty(), winui::BackgroundSizing::OuterBorderEdge);
    // Clears the thickness of 1 from the markup, which would otherwise show beside the outline;
    // scaleUpdate leaves the face's thickness alone for these sizes.
    if (table.outline) face->setValue(winui::Border::BorderThicknessProperty(), winui::Thickness{});
    auto text = parse<winui::TextBlock>(u"TextBlock", pressed ? u"Foreground='{ThemeResource MqKeycapOnPressed}'"
                                                              : u"Foreground='{ThemeResource MqTextPrimary}'");
    const double lineHeight = table.textSize == 12 ? 16 : 20;
    text->setText(key.label);
    text->setVerticalAlignment(winui::VerticalAlignment::Center);
    text->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    text->setValue(winui::TextBlock::FontSizeProperty(), table.textSize);
    text->setValue(winui::TextBlock::FontFamilyProperty(), std::u16string(u"Segoe UI Variable"));
    // The face has a fixed height, so text that grew with the system's text size setting would not
    // fit.
    text->setValue(winui::TextBlock::IsTextScaleFactorEnabledProperty(), false);
    text->setValue(winui::FrameworkElement::UseLayoutRoundingProperty(), false);
    text->setValue(winui::TextBlock::LineHeightProperty(), lineHeight);
    text->setHeight(lineHeight);
    // Makes the line box exactly lineHeight tall, whatever the font's own metrics, so labels sit
    // at the same height on each cap.
    text->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
    text->setValue(winui::TextBlock::FontWeightProperty(), table.textWeight);
    face->setHeight(table.faceHeight);
    face->setMinWidth(table.faceMinWidth);
    face->setValue(winui::Border::PaddingProperty(), table.facePadding);
    face->setChild(text);
    auto layers = std::make_shared<winui::Grid>();
    layers->setValue(winui::FrameworkElement::UseLayoutRoundingProperty(), false);
    std::shared_ptr<winui::Border> outline;
    if (table.outline) {
      outline = parse<winui::Border>(
          u"Border",
          u"BorderBrush='{ThemeResource MqKeycapBorder}' IsHitTestVisible='False' UseLayoutRounding='False'");
      outline->setName(u"MqKeycapOutline");
    }
    // Shared by this face's two handlers, and destroyed with them, which also removes the
    // registration.
    auto subscription = std::make_shared<KeycapScaleSubscription>();
    // The face stores the handlers that use these pointers, so a strong one would keep the face
    // alive through itself.
    std::weak_ptr<winui::Border> weakFace = face;
    std::weak_ptr<winui::Border> weakOutline = outline;
    const bool hasOutline = table.outline;
    face->loaded.add([subscription, weakFace, size, hasOutline, weakOutline](
                         const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        // Loaded can come again without an Unloaded in between, and a second registration would
        // lose the token of the first.
        subscription->reset();
        scaleUpdate(weakFace, size, hasOutline, weakOutline);
        auto element = winui::as<winui::UIElement>(sender);
        if (auto root = element ? element->xamlRoot() : nullptr) {
          // The scale is applied once above because Changed reports later changes only. This
          // handler belongs to the root and captures weak pointers, so the window does not keep
          // removed key caps alive.
          subscription->token =
              root->changed.add([weakFace, size, hasOutline, weakOutline](const std::shared_ptr<winui::XamlRoot>&) {
                winui::invokeAsHandler([&] { scaleUpdate(weakFace, size, hasOutline, weakOutline); });
              });
          subscription->root = root;
        }
      });
    });
    face->unloaded.add([subscription](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] { subscription->reset(); });
    });
    auto shadow = parse<winui::Border>(
        u"Border",
        u"Background='{ThemeResource MqKeycapBorder}' CornerRadius='8' IsHitTestVisible='False' UseLayoutRounding='False'");
    shadow->setName(u"MqKeycapShadow");
    // Equal and opposite margins move the shadow down without changing its height: with 1, its top
    // drops by 1 and its bottom sticks out by 1.
    shadow->setMargin({0, table.shadow, 0, -table.shadow});
    // The layers share one Grid cell and paint in this order, so the outline has to come last to
    // lie over the face.
    layers->children().append(shadow);
    layers->children().append(face);
    if (outline) layers->children().append(outline);
    row->children().append(layers);
  }
  control->setContent(row);
  return control;
}

}  // namespace murmurquill::winUI
