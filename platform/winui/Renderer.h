#pragma once
// Draws a window's laid-out tree, or one element's subtree, into a PNG with Cairo and Pango:
// backgrounds, rounded borders, text, SVG and bitmap images, shapes and paths, opacity, the
// rotation of element visuals (spinners), and open popups on top.
//
// Rendering lays the tree out first with the Pango text metrics (the families the machine
// lacks fall back to DejaVu Sans), at the window's size and the given scale, and restores the
// thread's metrics afterwards.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/winui/Layout.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class UIElement;

// Text measured by Pango with fontconfig's fonts.
class PangoTextMetrics : public TextMetrics {
 public:
  PangoTextMetrics();
  ~PangoTextMetrics() override;
  double width(std::u16string_view text, const TextStyle& style) const override;
  double lineHeight(const TextStyle& style) const override;
  double ascent(const TextStyle& style) const override;
  double styledWidth(std::u16string_view text, const std::vector<StyledSpan>& spans) const override;
  double styledCaretX(std::u16string_view text, const std::vector<StyledSpan>& spans, std::size_t index) const override;
  // One layout of the line, its clusters read in order (bidirectional runs as drawn).
  std::vector<double> caretPositions(std::u16string_view text, const TextStyle& style) const override;
  // How many times Pango laid a text out to answer (what is remembered is not laid out again).
  std::uint64_t layoutsMade() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The family Pango draws for a family the markup names ("Segoe UI Variable" → a sans face).
std::string fontFamilyForPango(std::u16string_view family);

struct RenderOptions {
  double scale = 1.0;  // device pixels per layout pixel; the root's rasterization scale is set to it
};

// Lays the window out and writes it to `path` (device size = window size × scale). Throws
// hresult_error when the file cannot be written.
void renderToPng(XamlRoot& root, const std::filesystem::path& path, const RenderOptions& options = {});

// Pixels of the last render of the calling thread, for tests: premultiplied ARGB words.
struct RenderedImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
RenderedImage renderToImage(XamlRoot& root, const RenderOptions& options = {});

// One element's subtree as it is laid out now, drawn from its own top-left corner: a picture of
// its actual size × scale (an element not laid out gives an empty one). The tree is not laid out
// again, so what it shows is what the window shows. Popups it opened are not included.
RenderedImage renderElementToImage(const UIElement& element, const RenderOptions& options = {});

class WriteableBitmap;
// The same picture as a bitmap an Image can show (the render-to-bitmap of the UI layer).
std::shared_ptr<WriteableBitmap> renderElementToBitmap(const UIElement& element, const RenderOptions& options = {});

}  // namespace murmurquill::platform::winui
