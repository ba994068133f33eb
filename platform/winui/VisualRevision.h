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
//
// The layout revision moves with the visual revision except where a change shows only in the
// drawing: a property marked as rendered only (an opacity, a transform's offset, as animations
// move them; what readers are told of an element) and a timer's tick itself (what the tick changes moves it as usual). A layout pass
// over a root whose size, scale and content are as at its last pass, with the layout revision
// where that pass left it, changes nothing and is skipped (Layout.h): an animation that slides or
// fades costs a drawing per frame, not a layout of the whole window.

#include <chrono>
#include <cstdint>

namespace murmurquill::platform::winui {

// The frames of a 60 Hz screen: a window host draws a window at most once a frame, and a running
// animation moves on at most once a frame (on the k / 60 s grid from its begin, 100 ns units
// rounded down, so every 50 ms is a frame).
inline constexpr std::int64_t displayFramesPerSecond = 60;
inline constexpr std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>> displayFrameInterval{
    10'000'000 / displayFramesPerSecond};

// The calling thread's revision; starts at 1.
std::uint64_t visualRevision() noexcept;
void invalidateVisuals() noexcept;
// The calling thread's layout revision; starts at 1.
std::uint64_t layoutRevision() noexcept;
// Moves the visual revision alone: what changed is drawn again, nothing is laid out again.
void invalidateRendering() noexcept;

}  // namespace murmurquill::platform::winui
