#pragma once
// What the windows of a UI thread show changes only through that thread's work: a property's
// effective value, the visual tree's shape, the focus, a timer's tick (animations, carets,
// tooltips) or a completion that fills an element's pixels (an image decoded, a page's picture).
// Each of those moves the thread's visual revision, so a window host draws again only when the
// revision moved since its last drawing, and work that changes nothing on the screen (a service's
// answer, a watchdog's probe) costs no layout or drawing.
//
// Code that changes what an element draws without a property (its own members read by `draw`)
// calls `invalidateVisuals` on the element's thread.

#include <cstdint>

namespace murmurquill::platform::winui {

// The calling thread's revision; starts at 1.
std::uint64_t visualRevision() noexcept;
void invalidateVisuals() noexcept;

}  // namespace murmurquill::platform::winui
