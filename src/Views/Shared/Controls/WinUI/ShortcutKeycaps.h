#pragma once
// A keyboard shortcut drawn as key caps joined by "+": each a rounded face over a shadow, with
// (for most sizes) a hairline outline kept a whole number of device pixels wide at every scale.
// UI thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

struct ShortcutKeycap {
  std::u16string label;
  bool pressed = false;  // shown by the extra-large size only
};

enum class KeycapSize : std::int32_t { Inline = 0, Small = 1, Medium = 2, Large = 3, ExtraLarge = 4, Compact = 5 };

// One face's registration on its root's Changed event; dropped on unload, on reload and with
// the subscription.
struct KeycapScaleSubscription {
  std::weak_ptr<winui::XamlRoot> root;
  winui::EventToken token;
  ~KeycapScaleSubscription() { reset(); }
  void reset();
};

std::shared_ptr<winui::ContentControl> shortcutKeycaps(std::u16string_view accessibleName,
                                                       std::span<const ShortcutKeycap> keycaps, KeycapSize size);

}  // namespace murmurquill::winUI
