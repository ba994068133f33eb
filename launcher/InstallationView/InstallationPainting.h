#pragma once
// Paints the installation window as it stands (display, layout, theme) with Cairo and Pango,
// in the renderer's font mapping, and checks the picture as the page checker checks pages:
// clipped text, overlap, controls outside the window, contrast, unnamed buttons, small targets.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/InstallationView/InstallationDisplay.h"
#include "platform/winui/PageCheck.h"

namespace murmurquill::launcher {

// The body face: "Segoe UI Variable Text" where installed, else "Segoe UI".
std::u16string installationBodyFace();
// Width in pixels of one line of `text` in the body font (14 DIP) at `dpi`.
std::int32_t installationBodyTextWidth(std::u16string_view text, std::uint32_t dpi);

struct InstallationPicture {
  InstallationDisplay display;
  InstallationLayout layout;
  InstallationTheme theme;
  std::uint64_t tickMs = 0;  // the marquee's position
  std::optional<InstallationButton> focused;
  std::optional<InstallationButton> hot;
};

// Writes the window's pixels to a PNG; throws std::runtime_error when it cannot be written.
void paintInstallationPng(const InstallationPicture& picture, const std::filesystem::path& path);

// Premultiplied ARGB words, row by row, for tests.
struct InstallationPixels {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(std::int32_t x, std::int32_t y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};
InstallationPixels paintInstallationPixels(const InstallationPicture& picture);

std::vector<platform::winui::PageDefect> checkInstallationPicture(const InstallationPicture& picture);

// WCAG contrast ratio of two colours.
double contrastRatio(Colour a, Colour b);

}  // namespace murmurquill::launcher
