#pragma once
// Context menus of the main window with their own material: a blurred system backdrop cut to the
// menu's rounded shape, a composition shadow, a tinted surface with a hairline stroke, a faint
// noise texture and the items. Also the icon set of menu rows and the destructive menu item.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/SystemBackdrop.h"

namespace murmurquill::menuMaterial {

namespace winui = ::murmurquill::platform::winui;

// The Direct2D Gaussian blur effect.
inline constexpr winui::Guid gaussianBlurEffectId{
    0x1FEB6D69, 0x2FE6, 0x4AC9, {0x8C, 0x58, 0x1D, 0x7F, 0x93, 0xE7, 0xA6, 0xA5}};

// One Gaussian blur of the content behind a window, described to a compositor's effect factory:
// standard deviation 60 × scale, balanced optimisation, hard border; the named property
// "BlurAmount" maps directly to the deviation. Interop calls answer results and never throw.
class BackdropBlur : public winui::Object, public winui::IGraphicsEffect, public winui::IGraphicsEffectD2D1Interop {
 public:
  MQ_WINUI_TYPE()
  BackdropBlur(std::shared_ptr<winui::IGraphicsEffectSource> source, float scale);
  float blurAmount() const noexcept { return blurAmount_; }

  // IGraphicsEffectD2D1Interop
  platform::hresult getEffectId(winui::Guid* id) override;
  platform::hresult getNamedPropertyMapping(const char16_t* name, std::uint32_t* index,
                                            winui::GraphicsEffectPropertyMapping* mapping) override;
  platform::hresult getPropertyCount(std::uint32_t* count) override;
  platform::hresult getProperty(std::uint32_t index, std::shared_ptr<winui::PropertyValue>* value) override;
  platform::hresult getSource(std::uint32_t index, std::shared_ptr<winui::IGraphicsEffectSource>* source) override;
  platform::hresult getSourceCount(std::uint32_t* count) override;
  // IGraphicsEffect: the name is always "MenuBlur"; setting it is accepted and changes nothing.
  platform::hresult getName(std::u16string* name) override;
  platform::hresult setName(std::u16string_view name) override;

 private:
  std::shared_ptr<winui::IGraphicsEffectSource> source_;
  float blurAmount_;
};

// The blur over `source` when it is an effect source (else over nothing), at the window's scale.
std::shared_ptr<winui::IGraphicsEffect> makeBackdropBlur(const std::shared_ptr<winui::Object>& source, float scale);

}  // namespace murmurquill::menuMaterial

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

enum class MenuIconKind : std::int32_t {
  none = 0,
  gift = 1,
  gear = 2,
  discord = 3,
  message = 4,
  signOut = 5,
  external = 6,
  warning = 7,
  messageQuestion = 8,
};

struct MenuEntry {
  std::u16string id;
  std::u16string label;
  MenuIconKind icon = MenuIconKind::none;
  bool enabled = true;
  bool checked = false;
  bool checkable = false;
  bool separator = false;
  bool header = false;
  std::vector<MenuEntry> children{};
  MenuIconKind trailingIcon = MenuIconKind::none;
};

struct MenuOptions {
  double width = 240;
  winui::FlyoutPlacementMode placement = winui::FlyoutPlacementMode::TopEdgeAlignedLeft;
  double gap = 2;
};

// The menu's system backdrop: the content behind the window, blurred by 60 × the window's scale
// and shown only inside the menu's rounded surface (1 pixel in, corner radius 7, in device
// pixels). None in high contrast. Each thread gets the system dispatcher queue it needs once.
class MenuBackdrop : public winui::SystemBackdrop {
 public:
  MQ_WINUI_TYPE()
  MenuBackdrop();
  // The menu's size in device-independent pixels; rebuilds the mask.
  void resize(double width, double height);

  const std::shared_ptr<winui::systemComposition::Compositor>& compositor() const noexcept { return compositor_; }
  const std::shared_ptr<winui::CompositionMaskBrush>& maskBrush() const noexcept { return maskBrush_; }
  float scale() const noexcept { return scale_; }
  double width() const noexcept { return width_; }
  double height() const noexcept { return height_; }

 protected:
  platform::hresult onTargetConnected(winui::ICompositionSupportsSystemBackdrop& target,
                                      const std::shared_ptr<winui::XamlRoot>& root) override;
  platform::hresult onTargetDisconnected(winui::ICompositionSupportsSystemBackdrop& target) override;
  platform::hresult onDefaultSystemBackdropConfigurationChanged(winui::ICompositionSupportsSystemBackdrop& target,
                                                                const std::shared_ptr<winui::XamlRoot>& root) override;

 private:
  void apply(winui::ICompositionSupportsSystemBackdrop& target, const std::shared_ptr<winui::XamlRoot>& root);
  std::shared_ptr<winui::systemComposition::Compositor> compositor_;
  std::shared_ptr<winui::CompositionMaskBrush> maskBrush_;
  float scale_ = 1.0f;
  double width_ = 0, height_ = 0;
};

// The XAML text of the menu presenter's style (the layers of the material).
extern const std::u16string_view menuPresenterStyle;

// Paints the shadow and the noise into the presenter template's layers grid ("MqMenuLayers").
void applyMenuLayers(const std::shared_ptr<winui::Grid>& layers);

// Depth-first search by element name: the root first, then its visual children in order. An
// element of that name that is not a T gives nothing for its subtree.
template <class T>
std::shared_ptr<T> findNamed(const std::shared_ptr<winui::DependencyObject>& root, std::u16string_view name) {
  if (auto element = std::dynamic_pointer_cast<winui::FrameworkElement>(root); element && element->name() == name)
    return std::dynamic_pointer_cast<T>(root);
  auto ui = std::dynamic_pointer_cast<winui::UIElement>(root);
  if (!ui) return nullptr;
  for (const auto& child : ui->visualChildren())
    if (auto found = findNamed<T>(child, name)) return found;
  return nullptr;
}

// A menu of the entries with the menu material, placed `options.gap` from its target.
std::shared_ptr<winui::MenuFlyout> contextMenu(std::span<const MenuEntry> entries, const MenuOptions& options);

// The row icon of a kind (null for none): SVG icons 16 × 16 from "Icons/…", the bitmap of the
// discord kind from the package folder as a file URI.
std::shared_ptr<winui::IconElement> accountMenuIcon(MenuIconKind kind);

// An item of 32 pixels with an SVG icon; destructive ones take the "destructive-menu" colours.
struct MenuItemOptions {
  bool destructive = false;  // the "destructive-menu" colours
};
std::shared_ptr<winui::MenuFlyoutItem> destructiveMenuItem(std::u16string_view text, std::u16string_view iconPath,
                                                           MenuItemOptions options);

}  // namespace murmurquill::winUI
