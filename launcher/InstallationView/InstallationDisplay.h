#pragma once
// What the installation window shows for one snapshot, its colours and where everything sits.
// All of it is computed from plain values so that tests and the painter see exactly what the
// window shows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/InstallationView/InstallationService.h"
#include "launcher/InstallationView/InstallationTexts.h"

namespace murmurquill::launcher {

struct InstallationDisplay {
  std::u16string title;
  std::u16string status;
  std::u16string detail;  // hidden when empty
  std::u16string primaryText;
  std::u16string secondaryText;
  std::int32_t progress = -1;  // 0..100, or -1 for the marquee
  bool showPrimary = false;
  bool final = false;  // secondary button shown and enabled; closing destroys the window
  bool offerFullInstaller = false;
  std::u16string brand;
  std::u16string downloadText;
  std::u16string closeText;  // the close glyph's accessible name
  bool finished = false;     // the window is to close now
  std::uint32_t foregroundProcessId = 0;
  friend bool operator==(const InstallationDisplay&, const InstallationDisplay&) = default;
};

InstallationDisplay deriveInstallationDisplay(const InstallationSnapshot& snapshot, const InstallationTexts& texts);

// #RRGGBB as 0xRRGGBB.
using Colour = std::uint32_t;

// The system colours a high-contrast theme gives (the dark high-contrast scheme by default).
struct SystemColours {
  Colour window = 0x000000;
  Colour windowText = 0xFFFFFF;
  Colour highlight = 0x1AEBFF;
  Colour highlightText = 0x000000;
  Colour buttonFace = 0x000000;
  Colour grayText = 0x3FF23F;
  friend bool operator==(const SystemColours&, const SystemColours&) = default;
};

struct InstallationTheme {
  bool dark = false;
  bool highContrast = false;
  SystemColours system;
  friend bool operator==(const InstallationTheme&, const InstallationTheme&) = default;
};

struct InstallationPalette {
  Colour background = 0;
  Colour text = 0;
  Colour secondaryText = 0;
  Colour bar = 0;
  Colour track = 0;
};
InstallationPalette installationPalette(const InstallationTheme& theme);

enum class InstallationButton : std::int32_t { secondary = 0, primary = 1, download = 2, closeGlyph = 3 };

struct ButtonState {
  bool hot = false;      // hovered (CDIS_HOT)
  bool pressed = false;  // CDIS_SELECTED
  bool enabled = true;
};

struct ButtonColours {
  Colour background = 0;
  Colour text = 0;
  Colour fill = 0;    // what the button's shape is filled with in this state
  Colour border = 0;  // the pen
  Colour focus = 0;
  bool squareCorners = false;
};
ButtonColours installationButtonColours(InstallationButton kind, const InstallationTheme& theme,
                                        const ButtonState& state);

// Rectangles in device pixels.
struct PixelRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool contains(std::int32_t px, std::int32_t py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// One DIP at `dpi` (MulDiv rounding).
std::int32_t dipToPixels(std::int32_t dips, std::uint32_t dpi);

inline constexpr std::int32_t installationWindowWidthDips = 560;
inline constexpr std::int32_t installationWindowHeightDips = 372;

struct InstallationLayout {
  std::uint32_t dpi = 96;
  std::int32_t width = 0, height = 0;  // the client area
  PixelRect closeGlyph, icon, brand, status, detail, progress, primary, secondary, download;
  friend bool operator==(const InstallationLayout&, const InstallationLayout&) = default;
};

// Width in pixels of a single line of text in the body font at `dpi`.
using ButtonTextWidth = std::function<std::int32_t(std::u16string_view text, std::uint32_t dpi)>;

InstallationLayout layoutInstallationView(const InstallationDisplay& display, std::int32_t width, std::int32_t height,
                                          std::uint32_t dpi, const ButtonTextWidth& textWidth);

enum class InstallationHit { client, caption };
// A point of the client area (pixels): the caption band drags the window, except over the glyph.
InstallationHit installationHitTest(std::int32_t x, std::int32_t y, std::int32_t width, std::uint32_t dpi);

// The filled part [begin, end) of the marquee of a bar `width` pixels wide at `tickMs`.
struct BarSpan {
  std::int32_t begin = 0, end = 0;
  friend bool operator==(const BarSpan&, const BarSpan&) = default;
};
BarSpan marqueeSpan(std::int32_t width, std::uint64_t tickMs);
BarSpan progressSpan(std::int32_t width, std::int32_t position);

}  // namespace murmurquill::launcher
