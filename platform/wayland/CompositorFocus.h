#pragma once
// When the compositor's keyboard focus moves from one of its windows to another, for what of ours
// follows a click that XWayland never hears: a click into a native Wayland window reaches only
// that window's program, so the X display tells nothing of it, and a menu of one of our (X)
// windows would stay open under the user's work. What the compositor does tell, where it offers
// its toplevel list (the foreign-toplevel protocol of wlroots compositors), is which window it
// activated; a click into another window than the one in front moves that.
//
// Contract:
//  1. `CompositorFocusWatch::start` watches the desktop's toplevels (WaylandDesktop.h, 4) and calls
//     `moved` on the compositor's event thread, outside every lock, each time the activated
//     toplevel becomes another one or none; not for a title that changed, a window opened behind
//     or one closed that was not in front. Nothing (and `why`) where the compositor offers no
//     toplevel list.
//  2. The destructor stops the calls; `moved` is not called after it returned.
//  3. `ActivationChanges` is the rule of 1 on its own: fed the activated toplevel after each
//     report, it says whether that is a move.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/WaylandDesktop.h"

namespace murmurquill::platform::wayland {

class ActivationChanges {
 public:
  // The first report sets where the focus is and is no move.
  bool moved(std::optional<std::uint64_t> activated);

 private:
  bool known_ = false;
  std::optional<std::uint64_t> last_;
};

class CompositorFocusWatch {
 public:
  static std::unique_ptr<CompositorFocusWatch> start(std::shared_ptr<WaylandDesktop> desktop,
                                                     std::function<void()> moved, std::string* why = nullptr);
  ~CompositorFocusWatch();
  CompositorFocusWatch(const CompositorFocusWatch&) = delete;
  CompositorFocusWatch& operator=(const CompositorFocusWatch&) = delete;

  struct Shared;
  CompositorFocusWatch(std::shared_ptr<WaylandDesktop> desktop, std::shared_ptr<Shared> shared, std::uint64_t watcher);

 private:
  std::shared_ptr<WaylandDesktop> desktop_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t watcher_ = 0;
};

}  // namespace murmurquill::platform::wayland
