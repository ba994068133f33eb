#pragma once
// Cairo shapes that both the element renderer and the system compositor's drawing paint: a
// rounded rectangle path and a drop shadow, so that a shadow looks the same whichever tree
// holds it.

#include "platform/winui/Values.h"

// Cairo's own declaration, so that this header does not bring in cairo.h.
typedef struct _cairo cairo_t;

namespace murmurquill::platform::winui {

class DropShadow;

// Adds a closed rounded rectangle to the path; each radius is limited to half the shorter side.
// Nothing for an empty box.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, CornerRadius c);

// The shadow of a `width` × `height` box at the user-space origin: the shadow's mask shape (or
// the box) in alpha, blurred, moved by its offset and filled with its colour. `scale` is device
// pixels per user unit; the blur is made at device resolution.
void paintDropShadow(cairo_t* cr, double scale, double width, double height, const DropShadow& shadow);

}  // namespace murmurquill::platform::winui
