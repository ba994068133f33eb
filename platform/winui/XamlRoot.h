#pragma once
// The root of one window's element tree: its content, size and scale. Elements reach it through
// `UIElement::xamlRoot()` once they are in the window's tree.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/winui/Event.h"
#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

class UIElement;
class Window;
class Popup;
class TextMetrics;

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

class XamlRoot : public Object {
 public:
  MQ_WINUI_TYPE()
  XamlRoot();

  std::shared_ptr<UIElement> content() const { return content_.lock(); }
  std::shared_ptr<Window> window() const { return window_.lock(); }
  Size size() const noexcept { return size_; }
  double rasterizationScale() const noexcept { return scale_; }

  // Whether the window that hosts this root is shown (false while it is hidden, for example in the
  // tray, and for a root without a window). Changed is raised when it flips.
  bool isHostVisible() const;
  // Whether that window is minimised (see Window::isMinimized); Changed is raised when it flips.
  bool isHostMinimized() const;

  // The window host reports a new size or scale; raises Changed when either differs.
  void setSize(Size size);
  void setRasterizationScale(double scale);

  Event<const std::shared_ptr<XamlRoot>&> changed;

  // Runs a layout pass over the window's tree (Layout.h).
  void updateLayout();

  // The element that has focus in this window's tree, or null.
  std::shared_ptr<UIElement> focusedElement() const { return focused_.lock(); }

  // Popups shown on this root from outside its tree (dialogs, tooltips, their smoke layers),
  // open ones only, in the order they opened: later ones lie on top.
  const std::vector<std::shared_ptr<Popup>>& hostedPopups() const noexcept { return hosted_; }

  // What the pointer input of this window remembers between events (Input.h).
  struct PointerState {
    std::vector<std::weak_ptr<UIElement>> over;  // the elements under the pointer, innermost first
    std::weak_ptr<UIElement> pressed;            // where the last press landed
    bool inside = false;
    // Where the last move put the pointer (window coordinates, while `inside`): the elements under
    // it are found there again when the tree changes under a resting pointer (Input.h).
    double x = 0, y = 0;
    bool crossing = false;              // the crossings of a changed tree are being told
    std::weak_ptr<UIElement> captured;  // the element holding the pointer's capture (PointerCapture.h)
    std::uint32_t capturedPointer = 0;
  };
  PointerState& pointerState() noexcept { return pointer_; }

  // What the last layout pass began from (Layout.cpp): the thread's layout revision, the size,
  // the scale and the content then.
  struct LaidOut {
    std::uint64_t revision = 0;
    Size size;
    double scale = 0;
    const UIElement* content = nullptr;
    const void* metrics = nullptr;
  };
  LaidOut& laidOut() noexcept { return laidOut_; }

  // The text metrics this root's drawings measure with (the renderer's, once it was drawn; null
  // before). A layout pass started outside a drawing (an element brought into view, a popup
  // placed) on a thread without metrics of its own measures with these too, so the next drawing
  // finds the lines as that pass broke them and need not lay the window out again.
  const std::shared_ptr<const TextMetrics>& drawingTextMetrics() const noexcept { return drawingMetrics_; }
  void setDrawingTextMetrics(std::shared_ptr<const TextMetrics> metrics) { drawingMetrics_ = std::move(metrics); }

 private:
  friend class Window;
  friend class AppWindow;
  friend class UIElement;
  void raiseChanged();
  friend class Popup;
  std::vector<std::shared_ptr<Popup>> hosted_;
  LaidOut laidOut_;
  std::shared_ptr<const TextMetrics> drawingMetrics_;
  PointerState pointer_;
  std::weak_ptr<UIElement> focused_;
  std::weak_ptr<UIElement> content_;
  std::weak_ptr<Window> window_;
  Size size_{};
  double scale_ = 1.0;
};

}  // namespace murmurquill::platform::winui
