#pragma once
// What an element draws itself with. The renderer (Renderer.h) walks the laid-out tree and, for
// each element, sets up its place (offset, transforms, clips, opacity) and calls the element's
// `UIElement::draw` with this context, in the element's own coordinates; the element says what it
// shows (its box, its text, its picture, its outline) and the renderer's Cairo code does the rest.
// Children are drawn after their parent, so a draw paints only the element itself.
//
// Colours come from brushes: a solid brush paints with its colour and opacity; no brush, a fully
// transparent one or a brush of another kind paints nothing.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/winui/Layout.h"
#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class Brush;
struct DecodedImage;
struct PathGeometry;

// How a shape's figure is painted: filled, then its outline stroked (round caps).
struct ShapePaint {
  std::shared_ptr<Brush> fill;
  std::shared_ptr<Brush> stroke;
  double strokeThickness = 0;
};

class DrawingContext {
 public:
  virtual ~DrawingContext() = default;

  // Device pixels per layout pixel of the picture being drawn.
  virtual double scale() const = 0;

  // A box of `size` at the origin with corners of `radius`: the background, then the border of
  // `thickness` (each side a band when the sides differ).
  virtual void drawBox(Size size, const std::shared_ptr<Brush>& background, const std::shared_ptr<Brush>& border,
                       Thickness thickness, CornerRadius radius) = 0;
  // The lines of a laid-out text, each centred in its line height, from the padding's corner.
  virtual void drawTextLines(const TextLayout& layout, const TextStyle& style, const std::shared_ptr<Brush>& foreground,
                             Thickness padding, bool underline) = 0;
  // A picture fitted into `size` (Fill: stretched on both axes; Uniform: in proportion, centred).
  virtual void drawPicture(const DecodedImage& picture, Size size, Stretch stretch) = 0;
  // A PNG file fitted likewise; nothing when it does not read as one.
  virtual void drawPngFile(const std::filesystem::path& file, Size size, Stretch stretch) = 0;
  // A picture stretched over `size` by the nine-grid `insets` (layout units): its corners at
  // their size (all shrunk by one factor where two would overlap), its edges stretched along them and
  // its centre both ways. The picture is cut where the insets fall on it at `designSize` (layout
  // units; empty: its pixel size), scaled to its actual pixels.
  virtual void drawNineGridPicture(const DecodedImage& picture, Size size, Thickness insets, Size designSize) = 0;
  // A PNG file drawn likewise; nothing when it does not read as one.
  virtual void drawNineGridPngFile(const std::filesystem::path& file, Size size, Thickness insets,
                                   Size designSize) = 0;
  // Shapes: a parsed path, an ellipse inside `size` (inset by half the stroke so the stroke stays
  // inside), a rectangle of `size` with round corners of `radius`.
  virtual void drawPath(const PathGeometry& geometry, const ShapePaint& paint) = 0;
  virtual void drawEllipse(Size size, const ShapePaint& paint) = 0;
  virtual void drawRectangle(Size size, double radius, const ShapePaint& paint) = 0;
  // Rectangles at their places, filled (a text selection's line boxes, a caret).
  virtual void fillRectangles(const std::vector<Rect>& rects, const std::shared_ptr<Brush>& fill) = 0;
};

}  // namespace murmurquill::platform::winui
