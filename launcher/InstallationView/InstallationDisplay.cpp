/*
 * Turns installation state into plain values for a window to draw. Nothing is kept between calls:
 * results depend on the arguments, including the text-measuring callback the layout is given.
 * deriveInstallationDisplay has to come before layoutInstallationView, because the button widths
 * are measured from the texts it picks. The bar's rectangle comes from the layout, while
 * progressSpan and marqueeSpan say which part of its width is filled.
 */
#include "launcher/InstallationView/InstallationDisplay.h"

#include <algorithm>

namespace murmurquill::launcher {

namespace {

std::u16string text(const InstallationTexts& texts, std::size_t index) { return std::u16string(texts[index]); }

}  // namespace

// Works in layers, each overriding the one before: defaults, the stage, an unsupported
// architecture, then update mode. An update that is installing, for example, first gets status
// text 7 and ends with text 3, but keeps detail text 27.
InstallationDisplay deriveInstallationDisplay(const InstallationSnapshot& snapshot, const InstallationTexts& texts) {
  namespace st = installationStage;
  InstallationDisplay d;
  d.title = text(texts, 1);
  d.status = text(texts, 2);
  d.primaryText = text(texts, 21);
  d.secondaryText = text(texts, 22);
  // Stages that set no progress of their own, such as verifying and opening, keep the marquee.
  d.progress = -1;
  d.final = isFinalInstallationStage(snapshot.stage);
  d.brand = text(texts, 0);
  d.downloadText = text(texts, 25);
  d.closeText = text(texts, d.final ? 22 : 23);
  d.finished = snapshot.stage == st::succeeded || snapshot.finished;
  d.foregroundProcessId = snapshot.foregroundProcessId;

  switch (snapshot.stage) {
    case st::downloading:
      d.status = text(texts, 5);
      // With no known total the marquee stays, and the division below is not reached with zero.
      if (snapshot.totalBytes != 0) {
        // A count past the total (a server that sent more than it announced) stays a full bar.
        const std::uint64_t done = std::min(snapshot.completedBytes, snapshot.totalBytes);
        // Rounds down, so 199 of 200 bytes shows 99 and 100 appears only when all bytes are there.
        d.progress = static_cast<std::int32_t>(done * 100 / snapshot.totalBytes);
      }
      break;
    case st::verifying:
      d.status = text(texts, 6);
      break;
    case st::installing:
      d.status = text(texts, 7);
      d.detail = text(texts, 27);
      break;
    case st::opening:
      d.status = text(texts, 8);
      break;
    case st::succeeded:
      d.status = text(texts, 9);
      d.detail = text(texts, 10);
      d.progress = 100;
      break;
    case st::failed:
      d.status = text(texts, 11);
      if (snapshot.failureKind == "manifest_failed") {
        d.detail = text(texts, 12);
      } else if (snapshot.failureKind == "download_failed") {
        d.detail = text(texts, 13);
      } else if (snapshot.failureKind == "verification_failed") {
        d.detail = text(texts, 14);
      } else {
        d.detail = text(texts, 15);
      }
      d.offerFullInstaller = snapshot.failureKind == "download_failed";
      d.progress = 0;
      d.showPrimary = true;
      break;
    case st::cancelled:
      d.status = text(texts, 17);
      d.progress = 0;
      d.showPrimary = true;
      break;
    case st::error:
      d.status = text(texts, 18);
      d.detail = text(texts, 19);
      d.progress = 0;
      d.showPrimary = true;
      break;
    case st::alreadyInstalled:
      d.status = text(texts, 20);
      d.primaryText = text(texts, 24);
      d.progress = 100;
      d.showPrimary = true;
      break;
    case st::installed:
      d.status = text(texts, 9);
      d.detail = text(texts, 16);
      d.primaryText = text(texts, 24);
      d.progress = 100;
      d.showPrimary = true;
      break;
    case st::updateFailed:
      d.status = text(texts, 4);
      d.detail = text(texts, 15);
      // Here text 24 goes on the secondary button; the two installed stages put it on the primary
      // one.
      d.secondaryText = text(texts, 24);
      d.progress = 0;
      d.showPrimary = true;
      break;
    default:
      break;
  }
  // Tested after the switch so that it holds whatever the stage. For a failed stage it replaces
  // detail text 15 and takes back the primary button.
  if (snapshot.failureKind == "unsupported_architecture") {
    d.detail = text(texts, 26);
    d.showPrimary = false;
  }
  if (snapshot.updateMode) {
    d.title = text(texts, 0);
    if (snapshot.stage == st::preparing || snapshot.stage == st::installing) d.status = text(texts, 3);
    d.closeText = text(texts, 22);
  }
  return d;
}

InstallationPalette installationPalette(const InstallationTheme& theme) {
  // High contrast is tested first and so wins over dark. The values follow the field order of
  // InstallationPalette, with windowText serving as both text colours.
  if (theme.highContrast) {
    const auto& s = theme.system;
    return {s.window, s.windowText, s.windowText, s.highlight, s.buttonFace};
  }
  if (theme.dark) return {0x181818, 0xFFFFFF, 0xA1A1A6, 0xFFFFFF, 0x424242};
  return {0xF8F8F6, 0x1E1E1E, 0x515154, 0x1B1F24, 0xE2E8EA};
}

// Picks a base palette by theme and kind, adjusts it for the close glyph and for high contrast,
// and only then chooses by state what is returned.
ButtonColours installationButtonColours(InstallationButton kind, const InstallationTheme& theme,
                                        const ButtonState& state) {
  struct Palette {
    Colour background, text, fill, hoverFill, border, focus, disabledText;
  };
  const bool primary = kind == InstallationButton::primary;
  Palette p{};
  if (theme.highContrast) {
    const auto& s = theme.system;
    p = {s.window, s.windowText, s.buttonFace, s.highlight, s.windowText, s.windowText, s.grayText};
  } else if (theme.dark) {
    p = primary ? Palette{0x181818, 0x1B1F24, 0xFFFFFF, 0xD4D4D4, 0x2A2A2A, 0x175491, 0xA1A1A6}
                : Palette{0x181818, 0xFFFFFF, 0x181818, 0x2A2A2A, 0x343434, 0x175491, 0xA1A1A6};
  } else {
    p = primary ? Palette{0xF8F8F6, 0xFFFFFF, 0x1B1F24, 0x3C3C3C, 0xF9F9F7, 0x80BDFF, 0x515154}
                : Palette{0xF8F8F6, 0x1E1E1E, 0xFFFFFF, 0xF2F2F2, 0xDFDFDD, 0x80BDFF, 0x515154};
  }
  // A pressed button counts as hovered even when the hot flag is not set.
  const bool hot = state.hot || state.pressed;
  if (kind == InstallationButton::closeGlyph) {
    // At rest the glyph has no visible shape. Hovering makes it red in the normal themes, and
    // pressing gives a shade that depends on the theme.
    p.fill = p.background;
    if (theme.highContrast) {
      p.hoverFill = theme.system.highlight;
    } else if (!state.pressed) {
      p.hoverFill = 0xE81123;
    } else {
      p.hoverFill = theme.dark ? 0x94141F : 0xEE6E78;
    }
    if (hot) p.text = theme.highContrast ? theme.system.highlightText : 0xFFFFFF;
  }

  // A hovered button is filled with the highlight colour in high contrast; its text takes the
  // highlight's own text colour there, as the window text would be unreadable on it.
  if (theme.highContrast && hot && state.enabled) p.text = theme.system.highlightText;

  ButtonColours c;
  c.background = p.background;
  c.focus = p.focus;
  // The enabled state decides last, so a hover text colour set above never shows on a disabled
  // button.
  c.text = state.enabled ? p.text : p.disabledText;
  if (kind == InstallationButton::secondary || kind == InstallationButton::primary) {
    c.fill = hot && state.enabled ? p.hoverFill : p.fill;
    c.border = p.border;
  } else {
    // The download button and the glyph blend into the window until hovered. When disabled and
    // hovered they take the resting fill, which for the glyph is the background again.
    c.fill = !hot ? p.background : (state.enabled ? p.hoverFill : p.fill);
    c.border = p.background;
    c.squareCorners = kind == InstallationButton::closeGlyph;
  }
  return c;
}

std::int32_t dipToPixels(std::int32_t dips, std::uint32_t dpi) {
  // The product is formed in 64 bits, as two 32-bit factors could overflow.
  const std::int64_t scaled = static_cast<std::int64_t>(dips) * dpi;
  // Adding 48, half of 96, rounds halves away from zero: 15 DIPs at 144 dpi are 22.5 and give 23,
  // and -15 gives -23.
  return static_cast<std::int32_t>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

InstallationLayout layoutInstallationView(const InstallationDisplay& display, std::int32_t width, std::int32_t height,
                                          std::uint32_t dpi, const ButtonTextWidth& textWidth) {
  const auto px = [dpi](std::int32_t dips) { return dipToPixels(dips, dpi); };
  InstallationLayout l;
  l.dpi = dpi;
  l.width = width;
  l.height = height;
  l.closeGlyph = {width - px(48), 0, px(48), px(48)};
  l.icon = {px(140), px(72), px(44), px(44)};
  l.brand = {px(200), px(74), px(240), px(44)};
  l.status = {px(48), px(156), width - px(96), px(32)};
  l.detail = {px(48), px(196), width - px(96), px(48)};
  l.progress = {px(48), px(256), width - px(96), px(4)};
  // The measured text plus 15 DIPs of padding on each side.
  const auto buttonWidth = [&](const std::u16string& text) { return textWidth(text, dpi) + 2 * px(15); };
  const std::int32_t top = height - px(60);
  const std::int32_t secondaryWidth = buttonWidth(display.secondaryText);
  // The buttons are placed from the right edge inwards. In a 560-pixel window at 96 dpi, a
  // 60-pixel text gives width 90 and x = 560 - 48 - 90 = 422.
  l.secondary = {width - px(48) - secondaryWidth, top, secondaryWidth, px(36)};
  const std::int32_t primaryWidth = buttonWidth(display.primaryText);
  // Placed from the secondary button, so that one must be set first. It gets a rectangle even when
  // the display hides it.
  l.primary = {l.secondary.x - px(12) - primaryWidth, top, primaryWidth, px(36)};
  l.download = {px(44), top, buttonWidth(display.downloadText), px(36)};
  return l;
}

InstallationHit installationHitTest(std::int32_t x, std::int32_t y, std::int32_t width, std::uint32_t dpi) {
  const std::int32_t band = dipToPixels(48, dpi);
  // The band is as high as the close glyph is wide, so the same number cuts the glyph off: at
  // width 560 and 96 dpi, x = 511 still drags and x = 512 does not.
  return y >= 0 && y < band && x < width - band ? InstallationHit::caption : InstallationHit::client;
}

BarSpan marqueeSpan(std::int32_t width, std::uint64_t tickMs) {
  // A bar without width would make the modulus below zero.
  if (width <= 0) return {};
  const std::int64_t w = width;
  // The leading edge moves one pixel every 8 ms over the width plus a quarter, so the block can
  // leave the bar fully. A 400-pixel bar repeats after 500 steps, or 4 s.
  const std::int64_t d = static_cast<std::int64_t>((tickMs / 8) % static_cast<std::uint64_t>(w / 4 + w));
  // The tail follows a quarter of the width behind, and both ends are cut to the bar: at width
  // 400, step 450 gives 350 to 400.
  return {static_cast<std::int32_t>(std::max<std::int64_t>(d - w / 4, 0)),
          static_cast<std::int32_t>(std::min<std::int64_t>(d, w))};
}

BarSpan progressSpan(std::int32_t width, std::int32_t position) {
  // The marquee's -1 becomes 0 here, an empty bar.
  const std::int32_t p = std::clamp(position, 0, 100);
  return {0, static_cast<std::int32_t>(static_cast<std::int64_t>(std::max(width, 0)) * p / 100)};
}

}  // namespace murmurquill::launcher
