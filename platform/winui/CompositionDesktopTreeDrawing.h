#pragma once
// Draws a native window's system composition (CompositionDesktopTree.h) with Cairo, in the
// window's pixels: each visual at its offset and size (its own plus its share of the parent's),
// hidden ones skipped, clipped to its rounded-rectangle clip, a sprite's drop shadow beneath
// its brush, then its children bottom first.
//
// 1. What lies behind the window is not ours to sample: host backdrop brushes, and effects
//    whose sources are host backdrops, paint `DesktopTreeDrawing::behind`, the colour the caller
//    says is there (a blur of one colour is that colour). Brushes it cannot paint draw nothing.
// 2. Content the tree does not hold (the layer a browser draws into) comes from `content`,
//    asked for every container: a picture drawn at the container's origin, after the
//    container's own brush and before its children.

#include <cstdint>
#include <functional>

#include "platform/winui/CompositionDesktopTree.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::winui::systemComposition {

struct DesktopTreeDrawing {
  std::uint32_t behind = 0;  // ARGB
  // True: the picture is of the window as seen over what is behind it, which fills it first;
  // false: transparent wherever the tree draws nothing.
  bool overBehind = false;
  // Null, or a picture that stays alive until the drawing returns.
  std::function<const DecodedImage*(const ContainerVisual&)> content;
  // Where a content picture's top-left lies in its container: a picture cut to the part of the
  // layer that shows anything is drawn where that part lies.
  int contentX = 0, contentY = 0;
};

// The window's picture, `width` × `height` pixels (at least 1 each).
DecodedImage drawDesktopWindowTarget(const DesktopWindowTarget& target, int width, int height,
                                     const DesktopTreeDrawing& drawing);

// The rectangle of the window's `part` (window pixels, cut to the window) as the whole picture
// would show it there; empty for a part outside the window.
DecodedImage drawDesktopWindowTargetPart(const DesktopWindowTarget& target, int width, int height, PixelRect part,
                                         const DesktopTreeDrawing& drawing);

// A rectangle of the window outside which the drawing leaves every pixel transparent (it may be
// larger than what is drawn, never smaller), cut to the window; empty when nothing is drawn.
// Meant for a drawing that does not fill the window over what is behind it first.
PixelRect desktopWindowTargetExtent(const DesktopWindowTarget& target, int width, int height,
                                    const DesktopTreeDrawing& drawing);

}  // namespace murmurquill::platform::winui::systemComposition
