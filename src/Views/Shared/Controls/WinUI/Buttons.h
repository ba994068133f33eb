#pragma once
// The application's buttons: one factory with eight looks and eight sizes, and its variants.
// The look is a kind dictionary made the button's own resources, so the platform's button
// template reads the kind's brushes in every state. UI thread only; each call returns a new
// button the caller owns.

#include <cstdint>
#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"

namespace murmurquill::winUI {

enum class ButtonKind : std::int32_t {
  standard = 0,
  accent = 1,
  destructive = 2,
  text = 3,
  link = 4,
  selected = 5,
  icon = 6,
  primary = 7,
};

// The kit's factories take records like this one, filled by name so a call says what it changes:
// `button(u"Save", {.kind = ButtonKind::accent, .loading = busy})`.
struct ButtonOptions {
  ButtonKind kind = ButtonKind::standard;
  ControlSize size = ControlSize::regular;
  bool enabled = true;
  bool loading = false;
  bool underlined = false;
};

std::shared_ptr<winui::Button> button(std::u16string_view label, ButtonOptions options);

// Loads the named dictionary as the button's resources and styles the button with its
// `MqIconButtonStyle`; throws hresult_invalid_argument "Generated icon resources require
// MqIconButtonStyle" when the dictionary has none.
void applyIconButtonResources(winui::Button& button, std::u16string_view name);

std::shared_ptr<winui::Button> actionButton(std::u16string_view label, ButtonOptions options);
// The large icon button with the plus icon (the ring while loading).
struct SizedButtonOptions {
  bool enabled = true;
  bool loading = false;
};
std::shared_ptr<winui::Button> sizedButton(std::u16string_view label, SizedButtonOptions options);
std::shared_ptr<winui::Button> plainButton(std::u16string_view label, ButtonOptions options);
std::shared_ptr<winui::Button> textButton(std::u16string_view label);
std::shared_ptr<winui::Button> dropdownButton(std::u16string_view label);
std::shared_ptr<winui::Button> hotkeyButton(std::u16string_view label);
// The round 28-pixel step buttons of a carousel: `disc` the standard kind on the carousel disc,
// `selected` the selected kind without a disc.
enum class CarouselButtonLook : std::int32_t { disc = 0, selected = 1 };
std::shared_ptr<winui::Button> carouselButton(std::u16string_view label, CarouselButtonLook look);
std::shared_ptr<winui::Button> backButton(std::u16string_view label);
std::shared_ptr<winui::Button> iconBackButton(std::u16string_view label);

// The dictionary name of a kind ("standard" … "primary").
std::u16string_view buttonKindName(ButtonKind kind);

}  // namespace murmurquill::winUI
